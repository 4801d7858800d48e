// The home page on the real store: what each state, hotkey and count shows, what each button calls, the
// level meter, the last result and the sheet of recent results.

#include "app/store/StoreHarness.h"
#include "platform/audio/ScriptedCaptureBackend.h"
#include "ui/shell/ShellTestSupport.h"

#include "domain/recognition/UsageStatistics.h"
#include "domain/settings/HotkeyChoice.h"
#include "platform/audio/AudioRecorder.h"
#include "ui/design/ActivitySpinner.h"
#include "ui/design/AssetImage.h"
#include "ui/design/MacModalCloseButton.h"
#include "ui/design/SymbolLabel.h"
#include "ui/design/TWEmptyState.h"
#include "ui/design/TWSectionHeader.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/pages/home/HistoryView.h"
#include "ui/pages/home/HomePage.h"
#include "ui/pages/home/HomeTopBar.h"
#include "ui/pages/home/HotkeyChip.h"
#include "ui/pages/home/LevelMeter.h"

#include "ui/design/DesignTestSupport.h"
#include "ui/design/MarkupProbe.h"

#include "support/ScopedEnvironmentVariable.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace {

// The page on its own, shown at a size, over a store whose recorder captures a tone when asked.
struct HomeRig
{
    // Declared first so that it is destroyed last: `store` is a plain pointer to what the harness
    // started, and the page is built on that store.
    StoreHarness harness;
    AppStore* store = nullptr;
    std::unique_ptr<HomePage> page;

    // The order is fixed: the scripted backend goes in before the store starts, the pointer to the
    // store is taken next, and the page comes last because it is handed both the store and its
    // recorder.
    explicit HomeRig(QSize size = {1006, 655})
    {
        auto backend = std::make_unique<ScriptedCaptureBackend>();
        backend->devices = {makeDevice(7, u"USB Mic"_s, "usb ", true)};
        backend->script.buffers = toneBuffers(20, 0.5f);
        harness.setAudioBackend(std::move(backend));
        store = &ShellRig::startStyled(harness);
        // Asks for the device list before the page exists, so that the page is built with the one
        // scripted microphone already looked up.
        store->audioRecorder()->refreshInputDevices();
        page = std::make_unique<HomePage>(*store, *store->audioRecorder());
        page->resize(size);
        page->show();
        QCoreApplication::processEvents();
    }

    // Runs before the members are destroyed. The page goes first, so the state change from
    // cancelling cannot reach it, and the cancel then ends a recording that a test left running.
    ~HomeRig()
    {
        page.reset();
        store->cancelRecording();
    }

    // Layouts settle over a few turns: each level's request reaches its parent on the next.
    static void settle()
    {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }

    // The start button only begins a recording with an account set; without one the store asks for
    // a sign-in instead, as the first row of TheButtonsCallTheStore checks.
    void signIn() { store->setAccount(ClientUser{42, u"u-42"_s, u"active"_s, u"小明"_s, std::nullopt}); }

    // Changes one field of a copy of the current settings and stores the whole copy, so the other
    // fields keep their values and the page hears of the change through the store.
    void setHotkey(const HotkeyChoice& hotkey)
    {
        AppSettings settings = store->settings();
        settings.hotkey = hotkey;
        store->setSettings(settings);
    }
};

// The default time is taken anew at each call, so two items made one after the other can differ in
// createdAt even with the same text. Keep the item itself when a later comparison needs equality.
RecognitionHistoryItem historyItem(const QString& text, const QDateTime& at = QDateTime::currentDateTime())
{
    RecognitionHistoryItem item;
    item.text = text;
    item.createdAt = at;
    return item;
}

UsageStatistics statistics(qint64 today, qint64 total, const QList<RecognitionHistoryItem>& recent = {})
{
    UsageStatistics value;
    value.todayCharacters = today;
    value.totalCharacters = total;
    value.recentResults = recent;
    return value;
}

// Lists what the user would see, in a fixed order: spinner, cancel, stop, start. Buttons appear by
// their text, so comparing the list checks the wording as well as the visibility. While recording
// it gives 取消 and 停止并识别. isVisibleTo() asks relative to the page, so the answer does not depend on
// the page itself being on screen.
QStringList visibleControls(const HomePage& page)
{
    QStringList controls;
    if (page.spinner()->isVisibleTo(&page))
        controls << u"spinner"_s;
    for (const QPushButton* button : {page.cancelButton(), page.stopButton(), page.startButton()}) {
        if (button->isVisibleTo(&page))
            controls << button->text();
    }
    return controls;
}

} // namespace

// One page goes through all the rows in turn, so each row also proves that the controls of the row
// before were taken back: after recording, which shows cancel and stop, recognizing must hide stop
// and bring in the spinner.
TEST(HomePage, EachStateShowsItsTitleColourAndControls)
{
    struct Row
    {
        const char* name;
        RecordingState state;
        QString title;
        QColor color;
        // In the order of visibleControls(), compared as a whole: an extra control fails the row
        // just as a missing one does.
        QStringList controls;
    };
    const QStringList start = {u"开始说话"_s};
    const QStringList busy = {u"spinner"_s, u"取消"_s};
    const Row rows[] = {
        {"idle", RecordingState::idle(), u"就绪"_s, TWTokens::secondaryText, start},
        {"requesting permission", RecordingState::requestingPermission(), u"正在请求麦克风权限…"_s,
         TWTokens::secondaryText, busy},
        {"recording", RecordingState::recording(), u"正在录音"_s, TWTokens::brandBlue, {u"取消"_s, u"停止并识别"_s}},
        {"recognizing", RecordingState::recognizing(), u"正在识别"_s, TWTokens::brandBlue, busy},
        {"generating a reply", RecordingState::generatingReply(), u"AI 正在生成回复"_s, TWTokens::brandBlue, busy},
        {"cancelled", RecordingState::cancelled(), u"已取消"_s, TWTokens::secondaryText, start},
        {"success", RecordingState::success(u"你好"_s), u"识别完成"_s, TWTokens::success, start},
        {"failure", RecordingState::failure(u"麦克风没有声音输入"_s), u"麦克风没有声音输入"_s, TWTokens::danger, start},
    };
    HomeRig rig;
    // Taken once, before any state change. The loop compares the pointer to catch a label that was
    // replaced rather than given new text.
    WrappingLabel* title = rig.page->stateTitleLabel();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Sets the state by hand, without a recording behind it. No event is processed before the
        // checks, so the page has to update within this call.
        rig.store->setRecordingState(row.state);
        EXPECT_EQ(rig.page->stateTitleLabel(), title) << "updated in place";
        EXPECT_EQ(title->text(), row.title);
        EXPECT_EQ(title->palette().color(QPalette::WindowText), row.color);
        EXPECT_EQ(visibleControls(*rig.page), row.controls);
    }
    EXPECT_EQ(rig.page->startButton()->icon().isNull(), false) << "the microphone symbol";
}

// The hotkey appears twice on the page, as does its hint. Both chips must show the same label, and
// the top bar's hint is the panel's hint with 唤起： in front.
TEST(HomePage, TheHintsAndChipsFollowTheHotkey)
{
    struct Row
    {
        const char* name;
        HotkeyChoice hotkey;
        // The stored label in this desktop's names.
        QString label;
        QString hint;
    };
    // The first two rows rely on the order of presets(). The stored symbols turn into names joined
    // by plus signs: ⌃⌥Q becomes Ctrl+Alt+Q, and this works for a choice that is not in the
    // presets too.
    const Row rows[] = {
        {"right Command", HotkeyChoice::presets().at(0), u"右 Super"_s,
         u"短按开始，再短按结束并输入；在聊天窗口长按，松开后由 AI 生成回复"_s},
        {"⌃⌥J", HotkeyChoice::presets().at(1), u"Ctrl+Alt+J"_s,
         u"按住快捷键录音，短按松开输入原话；长按松开生成 AI 回复"_s},
        {"a chord outside the presets", HotkeyChoice{12, u"⌃⌥Q"_s, true, true, false, false}, u"Ctrl+Alt+Q"_s,
         u"按住快捷键录音，短按松开输入原话；长按松开生成 AI 回复"_s},
    };
    // Wide enough for the full top bar. On a narrow page the bar turns compact and hides the hint
    // that the loop reads.
    HomeRig rig({1800, 700});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.setHotkey(row.hotkey);
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.page->topBar()->chip()->text(), row.label);
        EXPECT_EQ(rig.page->hotkeyChip()->text(), row.label);
        EXPECT_EQ(rig.page->topBar()->hintLabel()->text(), u"唤起："_s + row.hint);
        EXPECT_EQ(rig.page->gestureHintLabel()->text(), row.hint);
        EXPECT_FALSE(rig.page->topBar()->isCompact());
        EXPECT_TRUE(rig.page->topBar()->hintLabel()->isVisible());
    }
}

// In a Wayland session the hotkey is heard through XWayland, only while an X11 window is in front: neither the top
// bar nor the state panel says any application.
TEST(HomePage, AWaylandSessionSaysWhereTheHotkeyIsHeard)
{
    struct Row
    {
        const char* name;
        // nullopt stands for a variable that is not set, which is a different case from one that
        // is set to some other session.
        std::optional<QByteArray> sessionType;
        std::optional<QByteArray> waylandDisplay;
        QString lead;
    };
    // Either variable is enough to count as Wayland: the last row has only a display name and
    // still gets the X11 wording, while a session that names nothing is treated like X11.
    const Row rows[] = {
        {"an X11 session", "x11", std::nullopt, u"在任何应用按"_s},
        {"no session named", std::nullopt, std::nullopt, u"在任何应用按"_s},
        {"a Wayland session", "wayland", std::nullopt, u"在 X11 窗口中按"_s},
        {"a Wayland display without a session type", std::nullopt, "wayland-0", u"在 X11 窗口中按"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both variables are in place before the rig is built, so the page sees them from the
        // start. The rig is declared after them and is therefore destroyed while they still hold.
        const ScopedEnvironmentVariable sessionType("XDG_SESSION_TYPE", row.sessionType);
        const ScopedEnvironmentVariable waylandDisplay("WAYLAND_DISPLAY", row.waylandDisplay);
        HomeRig rig({1800, 700});
        EXPECT_EQ(rig.page->topBar()->leadLabel()->text(), row.lead);
        EXPECT_EQ(rig.page->hotkeyLeadLabel()->text(), row.lead);
        EXPECT_EQ(rig.page->hotkeyChip()->text(), u"右 Super"_s);
        EXPECT_EQ(rig.page->topBar()->hintLabel()->text(),
                  u"唤起：短按开始，再短按结束并输入；在聊天窗口长按，松开后由 AI 生成回复"_s);
    }
}

TEST(HomePage, TheCountsAreWholeNumbersWithoutGrouping)
{
    // The second row has a total of 12345678901, which is beyond what 32 bits can hold, so a count
    // narrowed on its way to the label would show up. Its today count would read 1,234,567 if
    // digits were grouped.
    struct Row
    {
        qint64 today, total;
        QString todayText, totalText;
    };
    const Row rows[] = {
        {0, 987, u"今日：0字"_s, u"累计：987字"_s},
        {1234567, 12345678901, u"今日：1234567字"_s, u"累计：12345678901字"_s},
    };
    HomeRig rig;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.totalText.toStdString());
        rig.store->setStatistics(statistics(row.today, row.total));
        EXPECT_EQ(rig.page->topBar()->todayLabel()->text(), row.todayText);
        EXPECT_EQ(rig.page->topBar()->totalLabel()->text(), row.totalText);
    }
}

// The same page goes wide, narrow and wide again, so the last row checks that the compact form is
// undone and not just entered.
TEST(HomePage, ANarrowPageDropsTheHintButKeepsTheButtonAndTheCounts)
{
    struct Row
    {
        const char* name;
        int width;
        bool compact;
    };
    const Row rows[] = {{"wide", 1800, false}, {"the smallest window's page", 806, true}, {"wide again", 1800, false}};
    HomeRig rig({1800, 700});
    rig.store->setStatistics(statistics(12, 987654));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.page->resize(row.width, 700);
        // The bar decides on its form from the width its layout gives it, which takes a few event
        // loop turns after the resize.
        rig.settle();
        const HomeTopBar& bar = *rig.page->topBar();
        EXPECT_EQ(bar.isCompact(), row.compact);
        EXPECT_EQ(bar.hintLabel()->isVisible(), !row.compact);
        // The casts give the list one element type, since it mixes a button with labels.
        for (const QWidget* kept :
             {static_cast<const QWidget*>(bar.historyButton()), static_cast<const QWidget*>(bar.todayLabel()),
              static_cast<const QWidget*>(bar.totalLabel())}) {
            EXPECT_TRUE(kept->isVisible());
            // Maps the point just past the widget's right edge into the bar. A value equal to the
            // bar's width still fits; one more pixel would be cut off.
            EXPECT_LE(kept->mapTo(&bar, QPoint(kept->width(), 0)).x(), bar.width());
            // Being visible is not enough: a widget squeezed below its size hint would cut its
            // text.
            EXPECT_GE(kept->width(), kept->sizeHint().width());
        }
    }
}

// Heights are symmetric about bar 6, so bars 5 and 7 agree, as do 0 and 12. The level moves the
// middle most: going from 0 to 1 without recording adds 20.8 to bar 6 (9.36 to 30.16) but only
// 1.28 to bar 0 (8 to 9.28). Recording at the same level lifts bar 6 further, to 72.89.
TEST(HomePage, TheMeterBarsFollowTheLevelAndTheRecorder)
{
    struct Row
    {
        int bar;
        float level;
        bool recording;
        double height;
    };
    const Row rows[] = {
        {5, 0, false, 8.28},  {6, 0, false, 9.36}, {7, 0, false, 8.28},  {0, 0, false, 8},    {12, 0, false, 8},
        {6, 1, false, 30.16}, {0, 1, false, 9.28}, {12, 1, false, 9.28}, {6, 1, true, 72.89}, {3, 1, true, 51.77},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "bar " << row.bar << " level " << row.level << " recording "
                                        << row.recording);
        // The expected heights are written to two decimals, so the tolerance is half of the last
        // digit.
        EXPECT_NEAR(LevelMeter::barHeight(row.bar, row.level, row.recording), row.height, 0.005);
    }
    // Bars 0, 3, 6, 9 and 12 are 10 px wide and the other eight are 8 px.
    for (int bar = 0; bar < LevelMeter::barCount; ++bar)
        EXPECT_EQ(LevelMeter::barWidth(bar), bar % 3 == 0 ? 10 : 8) << bar;
    // Five wide bars, eight narrow ones and twelve gaps of 8 px: 50 + 64 + 96 = 210.
    EXPECT_EQ(LevelMeter::rowWidth(), 5 * 10 + 8 * 8 + 12 * 8);
}

// Sets the state and the recorder apart on purpose: first a recording state with no recorder
// running, then a real recording started from the button.
TEST(HomePage, TheMeterShowsTheRecorderRunningNotTheStateAndItsLevel)
{
    HomeRig rig;
    LevelMeter& meter = *rig.page->meter();
    EXPECT_EQ(meter.size(), QSize(LevelMeter::rowWidth(), 110));
    // Reads the opacity of the middle bar. Bars 0 to 5 and their gaps take 52 + 48 = 100 px, so
    // bar 6 covers 100 to 110 and the centre of the 210 px row, 105, lies inside it. At rest the
    // bar is still 9.36 px high, enough to cover the middle pixel.
    const auto middleAlpha = [&] {
        const QImage drawn = DesignTest::drawing(meter);
        return drawn.pixelColor(drawn.width() / 2, drawn.height() / 2).alpha();
    };
    rig.store->setRecordingState(RecordingState::recording());
    EXPECT_FALSE(meter.isRecording()) << "the recorder does not run";
    // At rest the bar is drawn at 0.18 opacity, an alpha of about 46; the running meter further
    // down uses 0.55, about 140. The 2 allows for rounding.
    EXPECT_NEAR(middleAlpha(), 0.18 * 255, 2);

    rig.signIn();
    // Undoes the state set by hand, so that the click starts from idle, where the start button is
    // the one on show.
    rig.store->setRecordingState(RecordingState::idle());
    rig.page->startButton()->click();
    AudioRecorder& recorder = *rig.store->audioRecorder();
    // Waits for a level above zero as well, because the recorder can already be running before the
    // first buffer has been measured.
    ASSERT_TRUE(waitUntil([&] { return recorder.isRecording() && recorder.level() > 0; }));
    EXPECT_TRUE(meter.isRecording());
    EXPECT_EQ(meter.level(), recorder.level());
    // shownLevel() moves towards level() over time, so the drawn bars are only looked at once the
    // two are equal.
    ASSERT_TRUE(waitUntil([&] { return meter.shownLevel() == recorder.level(); })) << "the bars arrive";
    EXPECT_NEAR(middleAlpha(), 0.55 * 255, 2);
    // Without recording, bar 6 reaches 30.16 even at full level, so a height above 60 needs the
    // recording heights.
    EXPECT_GT(meter.shownBarHeight(6), 60);
}

TEST(HomePage, TheButtonsCallTheStore)
{
    struct Row
    {
        const char* name;
        bool signedIn;
        // Brings the rig into the state the button needs. An empty function means that nothing has
        // to be done first.
        std::function<void(HomeRig&)> before;
        std::function<QPushButton*(HomePage&)> button;
        // Polled until it holds, since a recording does not have to start or stop within the click
        // itself.
        std::function<bool(HomeRig&)> done;
    };
    // ASSERT_TRUE only returns from this lambda, not from the test. The loop therefore asks
    // HasFatalFailure() after calling it.
    const auto recording = [](HomeRig& rig) {
        rig.page->startButton()->click();
        ASSERT_TRUE(waitUntil([&] { return rig.store->recordingState().kind() == RecordingState::Kind::recording; }));
    };
    // Builds a check for one kind. The kind is captured by value because the returned function
    // outlives this call.
    const auto state = [](RecordingState::Kind kind) {
        return [kind](HomeRig& rig) { return rig.store->recordingState().kind() == kind; };
    };
    const Row rows[] = {
        {"start, signed out: the sign-in card",
         false,
         {},
         [](HomePage& page) { return page.startButton(); },
         [](HomeRig& rig) { return rig.store->showingLoginRequired(); }},
        {"start, signed in: a recording",
         true,
         {},
         [](HomePage& page) { return page.startButton(); },
         [](HomeRig& rig) { return rig.store->audioRecorder()->isRecording(); }},
        {"cancel while recording", true, recording, [](HomePage& page) { return page.cancelButton(); },
         state(RecordingState::Kind::cancelled)},
        {"stop while recording", true, recording, [](HomePage& page) { return page.stopButton(); },
         [](HomeRig& rig) {
             // Asks only that the recorder has stopped and that the state has moved on. Which
             // state follows depends on how recognition goes, and that is not this test's subject.
             return !rig.store->audioRecorder()->isRecording() &&
                    rig.store->recordingState().kind() != RecordingState::Kind::recording;
         }},
        {"cancel while recognizing", true,
         [](HomeRig& rig) { rig.store->setRecordingState(RecordingState::recognizing()); },
         [](HomePage& page) { return page.cancelButton(); }, state(RecordingState::Kind::cancelled)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row, so that an account, a recording or a sign-in card from one row
        // cannot satisfy the next.
        HomeRig rig;
        if (row.signedIn)
            rig.signIn();
        if (row.before)
            row.before(rig);
        if (HasFatalFailure())
            return;
        QPushButton* button = row.button(*rig.page);
        ASSERT_TRUE(button->isVisible());

        QTest::mouseClick(button, Qt::LeftButton);

        EXPECT_TRUE(waitUntil([&] { return row.done(rig); }));
    }
}

// The cut has two causes, and there is a row for each: 600 characters that wrap past three lines,
// and five very short lines that are too many although none is wide.
TEST(HomePage, TheLastResultShowsOnlyWhenThereIsOneInAtMostThreeLines)
{
    struct Row
    {
        const char* name;
        QString text;
        bool shown;
        bool cut;
    };
    const Row rows[] = {
        {"none", QString(), false, false},
        {"short", u"你好，世界"_s, true, false},
        {"long", QString(u"很长的一段识别结果，"_s).repeated(60), true, true},
        {"many lines", u"一\n二\n三\n四\n五"_s, true, true},
    };
    HomeRig rig;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.store->setLastResult(row.text);
        // The label's size and position are read below, and they are only right once the layouts
        // have settled.
        rig.settle();
        EXPECT_EQ(rig.page->lastResultBox()->isVisible(), row.shown);
        if (!row.shown)
            continue;
        const WrappingLabel& label = *rig.page->lastResultLabel();
        // text() stays the full result even when the drawing is cut, so nothing is lost by
        // shortening it.
        EXPECT_EQ(label.text(), row.text);
        EXPECT_EQ(label.isTruncated(), row.cut);
        EXPECT_LE(label.height(), 3 * label.fontMetrics().lineSpacing());
        EXPECT_LE(label.width(), HomePage::lastResultMaximumWidth);
        // The position is relative to the label's parent: 12 px in from the left and from the top.
        EXPECT_EQ(label.geometry().topLeft(), QPoint(12, 12));
    }
}

// The gesture flag alone switches the hint on and off, without a turn of the event loop. Its place
// is between the state title and the hotkey chip.
TEST(HomePage, TheAIHintShowsWhileTheGestureIsActive)
{
    HomeRig rig;
    QLabel& hint = *rig.page->aiGestureHint();
    EXPECT_EQ(hint.text(), u"AI 言助：松开后结合当前聊天生成回复"_s);
    EXPECT_EQ(hint.palette().color(QPalette::WindowText), TWTokens::warning);
    EXPECT_FALSE(hint.isVisible());
    rig.store->setAIGestureActive(true);
    EXPECT_TRUE(hint.isVisible());
    // The chip's y() would be relative to its own parent, so its corner is mapped into the
    // coordinates of the hint's parent before the two are compared.
    EXPECT_LT(hint.y(), rig.page->hotkeyChip()->mapTo(hint.parentWidget(), QPoint(0, 0)).y());
    EXPECT_GT(hint.y(), rig.page->stateTitleLabel()->y());
    rig.store->setAIGestureActive(false);
    EXPECT_FALSE(hint.isVisible());
}

TEST(HomePage, OutsideTextIsShownAsItIs)
{
    const MarkupProbe markup;
    struct Row
    {
        const char* name;
        // Puts the probe's text on the page by one route and returns the label that shows it, or
        // nullptr when no such label came up.
        std::function<QLabel*(HomeRig&)> show;
    };
    const Row rows[] = {
        {"the last result",
         [&](HomeRig& rig) {
             rig.store->setLastResult(markup.text());
             return static_cast<QLabel*>(rig.page->lastResultLabel());
         }},
        {"a failure's message",
         [&](HomeRig& rig) {
             rig.store->setRecordingState(RecordingState::failure(markup.text()));
             // Drawn in the danger red, which the probe would take for the picture: its colour does not matter here.
             TWText::setColor(*rig.page->stateTitleLabel(), TWTokens::mainText);
             return static_cast<QLabel*>(rig.page->stateTitleLabel());
         }},
        {"a result in the history",
         [&](HomeRig& rig) -> QLabel* {
             // The statistics are stored before the click, so the sheet already has its row when
             // it opens. The guard below keeps first() from being called on an empty list.
             rig.store->setStatistics(statistics(1, 1, {historyItem(markup.text())}));
             rig.page->topBar()->historyButton()->click();
             HistoryView* sheet = rig.page->historySheet();
             return sheet && !sheet->rowTexts().isEmpty() ? sheet->rowTexts().first() : nullptr;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The label belongs to this row's page, so the rig has to live until the probe has looked
        // at it.
        HomeRig rig;
        QLabel* label = row.show(rig);
        ASSERT_NE(label, nullptr);
        QCoreApplication::processEvents();
        markup.expectShownLiterally(*label);
    }
}

TEST(HomePage, TheHistoryButtonOpensTheRecentResultsAndTheCloseButtonDismissesThem)
{
    HomeRig rig;
    // The same list is used again further down. New items with the same texts would carry other
    // times and count as a change.
    const QList<RecognitionHistoryItem> recent = {historyItem(u"最新的一条"_s), historyItem(u"早一些的一条"_s)};
    rig.store->setStatistics(statistics(10, 20, recent));
    EXPECT_FALSE(rig.page->showingHistory());

    QTest::mouseClick(rig.page->topBar()->historyButton(), Qt::LeftButton);

    ASSERT_TRUE(rig.page->showingHistory());
    HistoryView& sheet = *rig.page->historySheet();
    EXPECT_EQ(sheet.minimumSize(), QSize(560, 420));
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.header()->titleLabel()->text(), u"调用记录"_s);
    EXPECT_EQ(sheet.header()->subtitleLabel()->text(), u"最近 50 条本地识别结果"_s);
    EXPECT_EQ(sheet.closeButton()->size(), QSize(18, 18));
    EXPECT_EQ(sheet.items(), recent);
    ASSERT_EQ(sheet.rowTexts().size(), 2);
    EXPECT_EQ(sheet.rowTexts().at(0)->text(), u"最新的一条"_s);
    EXPECT_EQ(sheet.rowTexts().at(1)->text(), u"早一些的一条"_s);
    EXPECT_EQ(sheet.rowTexts().at(0)->maximumLineCount(), 3);

    // The list follows the store while the sheet is up, and is made again only for a change.
    WrappingLabel* first = sheet.rowTexts().first();
    // Only the counts differ and the list is equal, so the rows must stay: the pointer to the
    // first label is still the same.
    rig.store->setStatistics(statistics(11, 21, recent));
    EXPECT_EQ(sheet.rowTexts().first(), first);
    // Puts a new item in front, which makes the list different. The rows are made again, so
    // `first` is not used past this point.
    rig.store->setStatistics(statistics(12, 22, QList{historyItem(u"刚刚的一条"_s)} + recent));
    ASSERT_EQ(sheet.rowTexts().size(), 3);
    EXPECT_EQ(sheet.rowTexts().first()->text(), u"刚刚的一条"_s);

    QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(rig.page->showingHistory());
}

// A store that has just started has no results. The sheet then holds either a list or an empty
// state, not both, and this empty state has a title but no message.
TEST(HomePage, AnEmptyHistorySaysSoAndEscapeClosesIt)
{
    HomeRig rig;
    rig.page->topBar()->historyButton()->click();
    HistoryView* sheet = rig.page->historySheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->emptyState(), nullptr);
    EXPECT_EQ(sheet->list(), nullptr);
    EXPECT_EQ(sheet->emptyState()->titleLabel()->text(), u"暂无调用记录"_s);
    EXPECT_EQ(sheet->emptyState()->symbolLabel()->symbol(), u"clock"_s);
    EXPECT_EQ(sheet->emptyState()->messageLabel(), nullptr);

    // Sent to the sheet itself, so it is the sheet that has to handle Escape.
    QTest::keyClick(sheet, Qt::Key_Escape);

    EXPECT_FALSE(rig.page->showingHistory());
}

// The locale is passed in, so the result does not depend on the machine. The same moment has a
// two-digit year and a 12-hour clock in US English, and a full year and a 24-hour clock in
// Chinese.
TEST(HomePage, TheTimeOfAResultFollowsTheLocale)
{
    const QDateTime at(QDate(2025, 3, 9), QTime(14, 5, 6));
    EXPECT_EQ(HistoryView::dateText(at, QLocale(QLocale::English, QLocale::UnitedStates)), u"3/9/25 2:05:06 PM"_s);
    EXPECT_EQ(HistoryView::dateText(at, QLocale(QLocale::Chinese, QLocale::China)), u"2025/3/9 14:05:06"_s);
}

// Uses the whole shell instead of HomeRig, because it is the shell's view that swaps pages when
// the store's selected page changes.
TEST(HomePage, LeavingThePageClosesTheSheetAndComingBackStartsWithoutIt)
{
    StoreHarness harness;
    ShellRig rig(harness);
    auto* home = qobject_cast<HomePage*>(rig.view.page());
    ASSERT_NE(home, nullptr);
    home->topBar()->historyButton()->click();
    // A QPointer turns null when its object is deleted, which is how the test sees that the sheet
    // is gone and not merely hidden.
    QPointer<HistoryView> sheet = home->historySheet();
    ASSERT_TRUE(sheet);

    rig.store.setSelectedPage(AppPage::settings);
    // Runs the deletions that were put off to the event loop; until then the sheet could still
    // exist.
    ShellRig::flushDeletes();
    EXPECT_FALSE(sheet);

    rig.store.setSelectedPage(AppPage::home);
    // Fetched again, since the earlier pointer belongs to the page that was left.
    home = qobject_cast<HomePage*>(rig.view.page());
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(home->showingHistory());
}

// Paints the waves twice, once by the page and once by hand from the whole scaled picture, and
// compares the two pixel by pixel.
TEST(HomePage, TheWavesAreDrawnAsTheWholeScaledPictureWouldBe)
{
    // Only the rows with ink are kept of the scaled picture; they must land where the whole picture puts them.
    // Sizes of their own, so that no scaled copy is found ready: one wider than the picture, one taller.
    for (const QSize size : {QSize(1013, 557), QSize(707, 689)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        HomeRig rig(size);
        const QRect panel = rig.page->rect().adjusted(HomePage::pageMargin, HomePage::pageMargin, -HomePage::pageMargin,
                                                      -HomePage::pageMargin);
        QImage drawn(rig.page->size(), QImage::Format_RGB32);
        drawn.fill(TWTokens::surface);
        // Without the DrawChildren flag only the page's own painting is rendered, so labels and
        // buttons do not cover the waves.
        rig.page->render(&drawn, QPoint(), QRegion(), QWidget::DrawWindowBackground);

        // Expanding makes the picture cover the panel: one side matches and the other may stick
        // out, which the clip below cuts away.
        const QImage whole = largeAssetImage(u"workspace-bottom-waves"_s)
                                 .scaled(panel.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QImage expected(rig.page->size(), QImage::Format_RGB32);
        expected.fill(TWTokens::surface);
        {
            QPainter painter(&expected);
            painter.setClipRect(panel);
            painter.setOpacity(0.42);
            // The centre is taken from a QRectF to keep half pixels. For a 5 px wide rectangle at
            // 0 it gives 2.5 where QRect gives 2, and such a shift would change the smoothed
            // pixels.
            painter.drawImage(QPointF(QRectF(panel).center().x() - whole.width() / 2.0,
                                      QRectF(panel).center().y() - whole.height() / 2.0),
                              whole);
        }
        // Inside the panel's border and rounded corners.
        const QRect inner = panel.adjusted(12, 12, -12, -12);
        int differing = 0;
        int waves = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            for (int x = inner.left(); x <= inner.right(); ++x) {
                differing += drawn.pixel(x, y) != expected.pixel(x, y);
                waves += drawn.pixelColor(x, y) != TWTokens::surface;
            }
        }
        EXPECT_EQ(differing, 0);
        // Two images without waves would also agree in every pixel, so this makes sure there was
        // something to compare.
        EXPECT_GT(waves, 1000);
    }
}

TEST(HomePage, ThePanelShowsTheWavesAtEverySizeItTakes)
{
    // The decoded waves are let go once scaled; a later size decodes them again. Sizes of their own, so that no
    // scaled copy is found ready.
    HomeRig rig({1003, 651});
    // Counts sampled pixels that differ from the surface colour. It looks at every fourth pixel
    // both ways, so one sample stands for 16 pixels and a count of 1000 for about 16000.
    const auto wavesInk = [&rig] {
        // The page's own painting, without its children: the panel's surface and the waves over it.
        QImage image(rig.page->size(), QImage::Format_RGB32);
        image.fill(TWTokens::surface);
        rig.page->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        // The extra 2 px leave the panel's straight border out of the count.
        const QRect panel = rig.page->rect().adjusted(HomePage::pageMargin + 2, HomePage::pageMargin + 2,
                                                      -HomePage::pageMargin - 2, -HomePage::pageMargin - 2);
        int differing = 0;
        for (int y = panel.top(); y <= panel.bottom(); y += 4) {
            for (int x = panel.left(); x <= panel.right(); x += 4)
                differing += image.pixelColor(x, y) != TWTokens::surface;
        }
        return differing;
    };
    EXPECT_GT(wavesInk(), 1000);
    // One size larger than the first and one smaller, both on the same page, so each has to be
    // scaled anew after the first picture was made.
    for (const QSize size : {QSize(1101, 701), QSize(887, 613)}) {
        rig.page->resize(size);
        HomeRig::settle();
        EXPECT_GT(wavesInk(), 1000) << size.width() << "x" << size.height();
    }
}
