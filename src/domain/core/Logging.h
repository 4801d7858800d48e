#pragma once

#include <QLoggingCategory>
#include <QString>

#include <initializer_list>
#include <utility>

// The named event lines: "VoiceStartup" (store, recorder, overlay, helpers) and "RealtimeSpeech"
// (the streaming socket). Nothing else goes into these two.
Q_DECLARE_LOGGING_CATEGORY(lcVoiceStartup)
Q_DECLARE_LOGGING_CATEGORY(lcRealtimeSpeech)

// Our own diagnostics, one category per subsystem ("zovevide.<subsystem>"), so that each can be
// turned on or off with QT_LOGGING_RULES.
Q_DECLARE_LOGGING_CATEGORY(lcKeyboard)
Q_DECLARE_LOGGING_CATEGORY(lcAudio)
Q_DECLARE_LOGGING_CATEGORY(lcOverlay)
Q_DECLARE_LOGGING_CATEGORY(lcHelpers)
Q_DECLARE_LOGGING_CATEGORY(lcTasks)
Q_DECLARE_LOGGING_CATEGORY(lcApi)
Q_DECLARE_LOGGING_CATEGORY(lcSignIn)
Q_DECLARE_LOGGING_CATEGORY(lcSystemContent)
Q_DECLARE_LOGGING_CATEGORY(lcLibrary)

// One log line: an event name followed by key=value pairs, e.g.
// "rightCommand.release.received elapsedMs=12". Never put a secret into one.
class EventLine
{
public:
    explicit EventLine(const char* event);

    EventLine& add(const char* key, const QString& value);
    EventLine& add(const char* key, const char* value);
    EventLine& add(const char* key, qint64 value);
    EventLine& add(const char* key, int value) { return add(key, qint64(value)); }
    EventLine& add(const char* key, bool value);
    EventLine& add(const char* key, double value);

    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// Writes the line at info level in the given category.
void logEvent(const QLoggingCategory& (*category)(), const EventLine& line);
