/*
 * Defines the logging categories and builds event lines. The add() overloads turn their value into
 * text and hand it to the QString one, which appends to m_text and returns the line, so calls can
 * be chained before logEvent() writes the result.
 */
#include "domain/core/Logging.h"

Q_LOGGING_CATEGORY(lcVoiceStartup, "VoiceStartup")
Q_LOGGING_CATEGORY(lcRealtimeSpeech, "RealtimeSpeech")
Q_LOGGING_CATEGORY(lcKeyboard, "zovevide.keyboard")
Q_LOGGING_CATEGORY(lcAudio, "zovevide.audio")
Q_LOGGING_CATEGORY(lcOverlay, "zovevide.overlay")
Q_LOGGING_CATEGORY(lcHelpers, "zovevide.helpers")
Q_LOGGING_CATEGORY(lcTasks, "zovevide.tasks")
Q_LOGGING_CATEGORY(lcApi, "zovevide.api")
Q_LOGGING_CATEGORY(lcSignIn, "zovevide.signin")
Q_LOGGING_CATEGORY(lcSystemContent, "zovevide.systemcontent")
Q_LOGGING_CATEGORY(lcLibrary, "zovevide.library")

EventLine::EventLine(const char* event) : m_text(QString::fromUtf8(event)) {}

EventLine& EventLine::add(const char* key, const QString& value)
{
    m_text += QLatin1Char(' ') + QString::fromUtf8(key) + QLatin1Char('=') + value;
    return *this;
}

// Without this overload a string literal would become a bool, a conversion C++ prefers to making a
// QString.
EventLine& EventLine::add(const char* key, const char* value)
{
    return add(key, QString::fromUtf8(value));
}

EventLine& EventLine::add(const char* key, qint64 value)
{
    return add(key, QString::number(value));
}

EventLine& EventLine::add(const char* key, bool value)
{
    return add(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

EventLine& EventLine::add(const char* key, double value)
{
    // Fixed at three decimals: 0.5 is written as 0.500.
    return add(key, QString::number(value, 'f', 3));
}

void logEvent(const QLoggingCategory& (*category)(), const EventLine& line)
{
    // Passed through "%s" so that a percent sign in the line isn't read as a format.
    qCInfo(category, "%s", qUtf8Printable(line.text()));
}
