/*
 * Decides what the overlay shows for a mode: icon, level meter, spinner and texts with their
 * styles. It draws nothing itself. The mode is fixed at construction, while level, duration and
 * transcript are read from the recorder on each call, so later calls give newer values. The
 * recorder is not owned, and if it is gone the recording mode falls back to level 0, duration 0
 * and empty text.
 */
#include "ui/overlay/RecordingOverlayContent.h"

#include "platform/audio/AudioRecorder.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

QColor white(float opacity)
{
    return QColor::fromRgbF(1, 1, 1, opacity);
}

// The dark scheme's system orange.
QColor orange()
{
    return QColor(255, 159, 10);
}

} // namespace

// Built at the first call; later calls return a reference to the same list.
const QList<double>& RecordingOverlayContent::levelMeterWeights()
{
    static const QList<double> weights{0.4, 0.75, 1.0, 0.75, 0.4};
    return weights;
}

QColor RecordingOverlayContent::backgroundColor()
{
    return QColor::fromRgbF(0.055f, 0.055f, 0.065f);
}

QColor RecordingOverlayContent::outlineColor()
{
    return white(0.12f);
}

RecordingOverlayContent::RecordingOverlayContent(const AudioRecorder* recorder, Mode mode)
    : m_recorder(recorder), m_mode(std::move(mode))
{}

const AudioRecorder* RecordingOverlayContent::recorder() const
{
    return m_recorder.data();
}

// Starting and recording leave the switch and share the microphone icon below.
RecordingOverlayContent::Icon RecordingOverlayContent::icon() const
{
    switch (m_mode.kind()) {
    case Mode::Kind::processing:
        return {QStringLiteral("ellipsis.bubble.fill"), white(0.85f)};
    case Mode::Kind::failure:
        return {QStringLiteral("exclamationmark.triangle"), orange()};
    case Mode::Kind::starting:
    case Mode::Kind::recording:
        break;
    }
    return {QStringLiteral("mic.fill"), white(0.85f)};
}

// Each call makes a new meter with the recorder's level at that moment; the meter does not follow
// the level afterwards.
std::optional<RecordingInputWaveform> RecordingOverlayContent::levelMeter() const
{
    if (m_mode.kind() != Mode::Kind::recording)
        return std::nullopt;
    return RecordingInputWaveform(m_recorder ? m_recorder->level() : 0.0f, levelMeterWeights());
}

bool RecordingOverlayContent::showsSpinner() const
{
    return m_mode.kind() == Mode::Kind::starting || m_mode.kind() == Mode::Kind::processing;
}

// Processing and failure show the text carried by the mode, starting has a fixed one, and
// recording takes its text from the recorder.
RecordingOverlayContent::Text RecordingOverlayContent::mainText() const
{
    Text text;
    switch (m_mode.kind()) {
    case Mode::Kind::starting:
        text.text = QStringLiteral("正在启动录音");
        text.style.pixelSize = 12;
        text.style.weight = QFont::Medium;
        text.style.color = white(0.7f);
        return text;
    case Mode::Kind::recording:
        return transcriptContent();
    case Mode::Kind::processing:
        text.text = m_mode.text();
        text.style.pixelSize = 12;
        text.style.color = white(0.8f);
        return text;
    case Mode::Kind::failure:
        text.text = m_mode.text();
        text.style.pixelSize = 11;
        text.style.color = white(1);
        text.style.maxLines = 2;
        return text;
    }
    return text;
}

std::optional<RecordingOverlayContent::Text> RecordingOverlayContent::trailingText() const
{
    if (m_mode.kind() != Mode::Kind::recording)
        return std::nullopt;
    Text text;
    text.text = durationText();
    text.style.pixelSize = 10;
    text.style.color = white(0.55f);
    text.style.alignment = Qt::AlignTrailing;
    // Digits of equal width keep the running time from shifting sideways as it changes.
    text.style.monospacedDigits = true;
    return text;
}

// Shows the tail of the live transcript once there is one. Until then the recorder's status takes
// its place, dimmer, so it does not read as spoken words.
RecordingOverlayContent::Text RecordingOverlayContent::transcriptContent() const
{
    Text text;
    text.style.pixelSize = 13;
    text.style.weight = QFont::Medium;
    // The newest words matter most: a line that does not fit loses its beginning.
    text.style.elide = Qt::ElideLeft;
    const QString transcript = m_recorder ? m_recorder->liveTranscript() : QString();
    if (!transcript.isEmpty()) {
        // Bounds the length before layout, however long the recording runs; eliding then trims
        // what still does not fit.
        text.text = lastCharacters(transcript, transcriptTailLength);
        text.style.color = white(1);
    } else {
        text.text = m_recorder ? m_recorder->liveTranscriptStatus() : QString();
        text.style.color = white(0.6f);
    }
    return text;
}

QString RecordingOverlayContent::durationText() const
{
    return durationText(m_recorder ? m_recorder->duration() : 0.0);
}

// Drops the fraction and counts minutes without hours: 75.9 gives 1:15 and 3725 gives 62:05. Zero
// and negative values give 0:00.
QString RecordingOverlayContent::durationText(double seconds)
{
    // The recorder's clock never gives a non-finite value; should one appear it reads as 0:00
    // rather than as a bogus number. The upper bound only keeps the conversion defined.
    const qint64 whole = std::isfinite(seconds) && seconds > 0 ? qint64(std::min(seconds, 1e15)) : 0;
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Counts graphemes, not QChars, so an emoji or a letter with combining marks is never cut in two.
// A count of 0 or less gives an empty string.
QString RecordingOverlayContent::lastCharacters(const QString& text, int count)
{
    if (count <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    // Steps back one grapheme at a time. For "abcde" and 3 the boundaries are 4, 3 and 2, so the
    // result is "cde". Reaching 0 means the text has no more than `count` graphemes, and −1 that
    // there is no earlier boundary, as in an empty text; both return it whole.
    for (int i = 0; i < count; ++i) {
        if (finder.toPreviousBoundary() <= 0)
            return text;
    }
    return text.mid(finder.position());
}
