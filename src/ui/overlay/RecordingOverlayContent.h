#pragma once

#include "ui/overlay/RecordingInputWaveform.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>

#include <optional>

class AudioRecorder;

// What the recording overlay shows for one presentation: the mode chosen by the store, and the
// recorder's live values read whenever it is drawn. Sizes are logical pixels. Main thread.
class RecordingOverlayContent
{
public:
    // Which of the four layouts the overlay shows.
    class Mode
    {
    public:
        enum class Kind { processing, failure, starting, recording };

        static Mode processing(const QString& message) { return Mode(Kind::processing, message); }
        static Mode failure(const QString& message) { return Mode(Kind::failure, message); }
        static Mode starting() { return Mode(Kind::starting); }
        static Mode recording() { return Mode(Kind::recording); }

        Kind kind() const { return m_kind; }
        // The message of `processing` and `failure`; empty otherwise.
        const QString& text() const { return m_text; }

        friend bool operator==(const Mode& a, const Mode& b) { return a.m_kind == b.m_kind && a.m_text == b.m_text; }

    private:
        explicit Mode(Kind kind, const QString& text = {}) : m_kind(kind), m_text(text) {}

        Kind m_kind;
        QString m_text;
    };

    struct TextStyle
    {
        int pixelSize = 12;
        QFont::Weight weight = QFont::Normal;
        QColor color;
        int maxLines = 1;
        // Where a line that does not fit is cut.
        Qt::TextElideMode elide = Qt::ElideRight;
        Qt::Alignment alignment = Qt::AlignLeading;
        bool monospacedDigits = false;
    };

    struct Text
    {
        QString text;
        TextStyle style;
    };

    struct Icon
    {
        // A symbol name: "mic.fill", "ellipsis.bubble.fill" or "exclamationmark.triangle".
        QString symbol;
        QColor color;
        int pixelSize = 13;
    };

    static constexpr QSize size{293, 50};
    static constexpr int horizontalInset = 16;
    static constexpr int spacing = 8;
    static constexpr int iconWidth = 15;
    static constexpr int spinnerSize = 16;
    static constexpr int durationWidth = 30;
    // How much of the live transcript is shown: its last characters as a user counts them.
    static constexpr int transcriptTailLength = 80;
    static const QList<double>& levelMeterWeights();
    static QColor backgroundColor();
    static QColor outlineColor();

    // `recorder` may be null (everything it would give reads as empty or zero).
    RecordingOverlayContent(const AudioRecorder* recorder, Mode mode);

    const Mode& mode() const { return m_mode; }
    const AudioRecorder* recorder() const;

    Icon icon() const;
    // Only while recording.
    std::optional<RecordingInputWaveform> levelMeter() const;
    // Starting and processing show a small spinner before the text.
    bool showsSpinner() const;
    // The text that takes the rest of the row.
    Text mainText() const;
    // Only while recording: the elapsed time at the end of the row.
    std::optional<Text> trailingText() const;

    // The live transcript's tail, or the status line while there is no transcript.
    Text transcriptContent() const;
    // The recorder's elapsed time as "m:ss".
    QString durationText() const;

    // "m:ss" of whole seconds, truncated; negative and non-finite values read as 0:00. Minutes
    // are not wrapped into hours.
    static QString durationText(double seconds);
    // The last `count` user-perceived characters (grapheme clusters) of `text`; all of it when
    // shorter.
    static QString lastCharacters(const QString& text, int count);

private:
    QPointer<const AudioRecorder> m_recorder;
    Mode m_mode;
};
