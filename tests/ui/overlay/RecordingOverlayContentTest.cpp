/*
 * Checks what the recording overlay shows, without a window: icon, spinner, level meter, main text
 * and duration for each mode, then the rules for shortening a transcript, writing a duration and
 * sizing the bars. Most tests pair an idle recorder with a mode and read the resulting content,
 * changing the recorder's live values where the text depends on them. The static helpers and the
 * waveform are checked through tables of named rows, and SCOPED_TRACE puts the row's name in a
 * failure message.
 */
#include "ui/overlay/RecordingInputWaveform.h"
#include "ui/overlay/RecordingOverlayContent.h"

#include "ui/overlay/OverlayTestSupport.h"
#include "support/TestSupport.h"

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;
using Mode = RecordingOverlayContent::Mode;

namespace {

// White at an opacity from 0 (transparent) to 1 (opaque).
QColor white(float opacity)
{
    return QColor::fromRgbF(1, 1, 1, opacity);
}

// `count` copies of `piece`.
QString repeated(const QString& piece, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

} // namespace

// Walks one table through the modes, with processing appearing twice under different texts. Only
// the recording row has a meter, a duration and left elision, which cuts the start of a long line
// and so keeps its newest words; only the failure row may take two lines.
TEST(RecordingOverlayContent, EachModeHasItsIconSpinnerMeterAndTexts)
{
    struct Row
    {
        const char* name;
        Mode mode;
        QString symbol;
        QColor iconColor;
        bool spinner;
        bool meter;
        QString text;
        int pixelSize;
        QFont::Weight weight;
        QColor textColor;
        int maxLines;
        Qt::TextElideMode elide;
        bool duration;
    };
    const QColor orange(255, 159, 10);
    const Row rows[] = {
        {"starting", Mode::starting(), u"mic.fill"_s, white(0.85f), true, false, u"正在启动录音"_s, 12, QFont::Medium,
         white(0.7f), 1, Qt::ElideRight, false},
        {"recording", Mode::recording(), u"mic.fill"_s, white(0.85f), false, true, u"请开始说话…"_s, 13, QFont::Medium,
         white(0.6f), 1, Qt::ElideLeft, true},
        {"recognizing", Mode::processing(u"正在识别"_s), u"ellipsis.bubble.fill"_s, white(0.85f), true, false,
         u"正在识别"_s, 12, QFont::Normal, white(0.8f), 1, Qt::ElideRight, false},
        {"generating a reply", Mode::processing(u"AI 正在生成回复"_s), u"ellipsis.bubble.fill"_s, white(0.85f), true,
         false, u"AI 正在生成回复"_s, 12, QFont::Normal, white(0.8f), 1, Qt::ElideRight, false},
        {"failure", Mode::failure(u"录音未生成可用音频。"_s), u"exclamationmark.triangle"_s, orange, false, false,
         u"录音未生成可用音频。"_s, 11, QFont::Normal, white(1), 2, Qt::ElideRight, false},
    };
    const std::unique_ptr<AudioRecorder> recorder = makeIdleRecorder();
    // Set once for all rows, though only the recording row expects this text; the others must show
    // their own in spite of it.
    recorder->setLiveTranscriptStatus(u"请开始说话…"_s);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RecordingOverlayContent content(recorder.get(), row.mode);

        EXPECT_EQ(content.icon().symbol, row.symbol);
        EXPECT_EQ(content.icon().color, row.iconColor);
        EXPECT_EQ(content.icon().pixelSize, 13);
        EXPECT_EQ(content.showsSpinner(), row.spinner);
        EXPECT_EQ(content.levelMeter().has_value(), row.meter);
        const RecordingOverlayContent::Text text = content.mainText();
        EXPECT_EQ(text.text, row.text);
        EXPECT_EQ(text.style.pixelSize, row.pixelSize);
        EXPECT_EQ(text.style.weight, row.weight);
        EXPECT_EQ(text.style.color, row.textColor);
        EXPECT_EQ(text.style.maxLines, row.maxLines);
        EXPECT_EQ(text.style.elide, row.elide);
        EXPECT_EQ(text.style.alignment, Qt::AlignLeading);
        // An assertion rather than an expectation, because the optional is dereferenced below; a
        // mismatch ends the whole test, leaving later rows unchecked.
        ASSERT_EQ(content.trailingText().has_value(), row.duration);
        if (row.duration) {
            const RecordingOverlayContent::Text duration = *content.trailingText();
            EXPECT_EQ(duration.text, u"0:00"_s);
            EXPECT_EQ(duration.style.pixelSize, 10);
            EXPECT_EQ(duration.style.weight, QFont::Normal);
            EXPECT_EQ(duration.style.color, white(0.55f));
            EXPECT_EQ(duration.style.alignment, Qt::AlignTrailing);
            EXPECT_TRUE(duration.style.monospacedDigits);
        }
    }
}

// The meter is held by value, so it outlives the temporary content it came from. Its weights are
// symmetric with the peak in the middle, which makes the centre bar the tallest.
TEST(RecordingOverlayContent, LevelMeterReadsTheRecorderWithFiveWeightedBars)
{
    const std::unique_ptr<AudioRecorder> recorder = makeIdleRecorder();
    const std::optional<RecordingInputWaveform> meter =
        RecordingOverlayContent(recorder.get(), Mode::recording()).levelMeter();
    ASSERT_TRUE(meter);
    EXPECT_EQ(meter->level(), recorder->level());
    EXPECT_EQ(meter->weights(), (QList<double>{0.4, 0.75, 1.0, 0.75, 0.4}));
}

TEST(RecordingOverlayContent, TranscriptReplacesTheStatusAtFullOpacity)
{
    const std::unique_ptr<AudioRecorder> recorder = makeIdleRecorder();
    // Built before either live value is set, so this one object has to pick up first the status
    // and then the transcript. The test does not clear the status in between: the transcript has
    // to win over it.
    const RecordingOverlayContent content(recorder.get(), Mode::recording());
    recorder->setLiveTranscriptStatus(u"正在连接实时识别…"_s);

    EXPECT_EQ(content.mainText().text, u"正在连接实时识别…"_s);
    EXPECT_EQ(content.mainText().style.color, white(0.6f));

    recorder->setLiveTranscript(u"今天下午三点开会"_s);
    EXPECT_EQ(content.mainText().text, u"今天下午三点开会"_s) << "the content reads the recorder's current values";
    EXPECT_EQ(content.mainText().style.color, white(1));
    EXPECT_EQ(content.mainText().style.weight, QFont::Medium);
    EXPECT_EQ(content.mainText().style.pixelSize, 13);
}

// Each of the 200 characters is different, so a window shifted by even one would show. Keeping the
// last 80 drops the first 120, which makes the character at index 120 the first one shown.
TEST(RecordingOverlayContent, LongTranscriptShowsItsLastEightyCharacters)
{
    const std::unique_ptr<AudioRecorder> recorder = makeIdleRecorder();
    QString transcript;
    for (int i = 0; i < 200; ++i)
        transcript += QChar(0x4E00 + i); // 200 distinct CJK ideographs
    recorder->setLiveTranscript(transcript);

    const QString shown = RecordingOverlayContent(recorder.get(), Mode::recording()).mainText().text;

    EXPECT_EQ(shown, transcript.right(80));
    EXPECT_EQ(shown.front(), QChar(0x4E00 + 120));
}

// The count is in visible characters, not UTF-16 units or code points. Cutting by units would
// split the samples: 80 accented letters take 160 units, and two flags take four regional
// indicators. A cut inside a sequence would leave a stray joiner, accent or half a surrogate pair
// at the front.
TEST(RecordingOverlayContent, LastCharactersCountsWhatTheUserSees)
{
    const QString family = u"👨\u200D👩\u200D👧"_s;    // one emoji of five code points, eight UTF-16 units
    const QString accented = u"e\u0301"_s;          // e + combining acute accent
    const QString flag = u"🇨🇳"_s;                   // two regional indicators
    const QString hangul = u"\u1100\u1161\u11A8"_s; // one syllable of conjoining jamo
    struct Row
    {
        const char* name;
        QString text;
        int count;
        QString expected;
    };
    // In the row of emoji next to text, the final ideograph uses one of the 80 places, leaving 79
    // for the families before it.
    const Row rows[] = {
        {"empty", QString(), 80, QString()},
        {"shorter than the limit", u"你好"_s, 80, u"你好"_s},
        {"exactly the limit", repeated(u"字"_s, 80), 80, repeated(u"字"_s, 80)},
        {"ASCII", u"abcdef"_s, 3, u"def"_s},
        {"CJK", u"一二三四五六"_s, 4, u"三四五六"_s},
        {"CJK outside the BMP", u"𠀀𠀁𠀂"_s, 2, u"𠀁𠀂"_s},
        {"emoji sequences stay whole", u"ab"_s + family + family, 2, family + family},
        {"emoji next to text", repeated(family, 100) + u"好"_s, 80, repeated(family, 79) + u"好"_s},
        {"combining marks stay with their base", repeated(accented, 90), 80, repeated(accented, 80)},
        {"flags stay whole", flag + flag + flag, 2, flag + flag},
        {"conjoining jamo", u"x"_s + hangul, 1, hangul},
        {"nothing asked", u"abc"_s, 0, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RecordingOverlayContent::lastCharacters(row.text, row.count), row.expected);
    }
}

// Seconds are truncated, then split by 60: 65.9 becomes 65, which reads 1:05. Minutes have no
// upper limit and there is no hours field, so 3600 reads 60:00. Negative and non-finite values
// read as zero.
TEST(RecordingOverlayContent, DurationReadsMinutesAndSeconds)
{
    const double infinity = std::numeric_limits<double>::infinity();
    struct Row
    {
        const char* name;
        double seconds;
        QString expected;
    };
    const Row rows[] = {
        {"zero", 0, u"0:00"_s},
        {"just under a minute is truncated", 59.9, u"0:59"_s},
        {"one minute five", 65.9, u"1:05"_s},
        {"ten minutes", 600, u"10:00"_s},
        {"an hour is not wrapped", 3600, u"60:00"_s},
        {"sixty-one minutes", 61 * 60, u"61:00"_s},
        {"negative counts as zero", -3.5, u"0:00"_s},
        {"not a number", std::nan(""), u"0:00"_s},
        {"infinite", infinity, u"0:00"_s},
        {"negative infinite", -infinity, u"0:00"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RecordingOverlayContent::durationText(row.seconds), row.expected);
    }
    // The temporary recorder lives until the end of this full expression, so the raw pointer stays
    // valid while the duration is read. Storing the content in a variable first would leave it
    // with a dangling pointer.
    EXPECT_EQ(RecordingOverlayContent(makeIdleRecorder().get(), Mode::recording()).durationText(), u"0:00"_s);
}

// A bar is 3 high at rest and gains 21 times level times weight, so the middle bar, of weight 1,
// reaches 24. At half level the outer bars, of weight 0.4, come to 3 + 21 × 0.5 × 0.4 = 7.2.
TEST(RecordingOverlayContent, BarsGrowWithTheClampedLevel)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const QList<qreal> silent{3, 3, 3, 3, 3};
    const QList<qreal> full{11.4, 18.75, 24, 18.75, 11.4};
    struct Row
    {
        const char* name;
        float level;
        QList<qreal> expected;
    };
    // Finite levels are clamped to the range 0 to 1, so 2.5 draws full bars. Infinity is not
    // clamped that way: like NaN, it counts as silence.
    const Row rows[] = {
        {"silence", 0, silent},
        {"full level", 1, full},
        {"half level", 0.5f, {7.2, 10.875, 13.5, 10.875, 7.2}},
        {"above one draws full bars", 2.5f, full},
        {"negative", -0.4f, silent},
        {"not a number", std::nanf(""), silent},
        {"infinite", infinity, silent},
        {"negative infinite", -infinity, silent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<qreal> heights =
            RecordingInputWaveform(row.level, RecordingOverlayContent::levelMeterWeights()).barHeights();
        // Equal sizes are required before the loop indexes both lists. The heights are then
        // compared with a tolerance, since they come from floating-point arithmetic.
        ASSERT_EQ(heights.size(), row.expected.size());
        for (qsizetype i = 0; i < heights.size(); ++i)
            EXPECT_NEAR(heights[i], row.expected[i], 1e-6) << "bar " << i;
    }
}

// Uses the recording mode because that is where text, duration and level come from the recorder.
// With a null one the meter must still exist, at level zero, rather than disappear.
TEST(RecordingOverlayContent, WithoutRecorderEverythingReadsEmpty)
{
    const RecordingOverlayContent content(nullptr, Mode::recording());
    EXPECT_EQ(content.mainText().text, QString());
    EXPECT_EQ(content.durationText(), u"0:00"_s);
    ASSERT_TRUE(content.levelMeter());
    EXPECT_EQ(content.levelMeter()->level(), 0.0f);
}
