/*
 * Plays the service side of one recognition WebSocket by following a StreamScript. onText takes a
 * valid start message first and then the end message, and audio is accepted between the two;
 * anything else goes to refuse, which sends an error event and closes. Both handlers write to the
 * shared StreamRecord before judging a frame, so refused frames are recorded too. The ending runs
 * at most once, through scheduleEnding. When the socket disconnects, the session notes the close
 * code, emits closed and deletes itself.
 */
#include "StreamSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

// 16 kHz mono 16-bit: half a second of audio between two made-up partial events.
constexpr qint64 kBytesPerPartial = 16000;
constexpr QByteArrayView kEndMessage = "{\"type\":\"end\"}";

// A null value leaves the key out, while an empty one is sent as "". An error without a message is
// therefore just {"type":"error"}.
QByteArray eventJson(const QString& type, const QString& key, const QString& value)
{
    QJsonObject event{{QStringLiteral("type"), type}};
    if (!value.isNull())
        event.insert(key, value);
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}

// Missing or wrongly typed fields fail as well, because the conversions then return an empty
// string or 0: a sampleRate of "16000" as a string is refused. An empty commonWords array is
// valid.
bool isValidStart(const QJsonObject& start)
{
    if (start.value(QLatin1String("type")).toString() != QLatin1String("start") ||
        start.value(QLatin1String("format")).toString() != QLatin1String("pcm_s16le") ||
        start.value(QLatin1String("sampleRate")).toDouble() != 16000 ||
        start.value(QLatin1String("channels")).toDouble() != 1 || !start.value(QLatin1String("commonWords")).isArray())
        return false;
    for (const QJsonValue& word : start.value(QLatin1String("commonWords")).toArray()) {
        if (!word.isString())
            return false;
    }
    return true;
}

} // namespace

StreamSession::StreamSession(std::unique_ptr<QWebSocket> socket, StreamScript script, QString transcript,
                             std::shared_ptr<StreamRecord> record, QObject* parent)
    : QObject(parent), m_socket(std::move(socket)), m_script(std::move(script)), m_transcript(std::move(transcript)),
      m_record(std::move(record))
{
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &StreamSession::onText);
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, &StreamSession::onBinary);
    connect(m_socket.get(), &QWebSocket::disconnected, this, &StreamSession::onDisconnected);
}

StreamSession::~StreamSession()
{
    // The socket member outlives this body but is destroyed after m_record. Cutting the
    // connections keeps a late signal from reaching a half-destroyed session.
    if (m_socket)
        m_socket->disconnect(this);
}

void StreamSession::onText(const QString& message)
{
    const QByteArray bytes = message.toUtf8();
    m_record->textFrames.append(bytes);
    if (!m_record->startReceived) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        // Text that is not JSON gives an empty object, which fails the check like any other bad
        // start.
        if (!isValidStart(document.object())) {
            refuse(QStringLiteral("开始消息无效。"));
            return;
        }
        m_record->start = document.object();
        m_record->startReceived = true;
        for (const QByteArray& event : std::as_const(m_script.eventsAfterStart))
            sendEvent(event);
        if (m_script.endingAt == StreamScript::EndingAt::Start)
            scheduleEnding();
        return;
    }
    // Compared byte for byte, so {"type": "end"} with a space is refused, and so is a second end
    // message.
    if (QByteArrayView(bytes) == kEndMessage && !m_record->endReceived) {
        m_record->endReceived = true;
        if (m_script.endingAt == StreamScript::EndingAt::End)
            scheduleEnding();
        return;
    }
    refuse(QStringLiteral("无法识别的消息。"));
}

void StreamSession::onBinary(const QByteArray& frame)
{
    m_record->audioFrames.append(frame);
    if (!m_record->startReceived || m_record->endReceived) {
        refuse(QStringLiteral("音频不在开始与结束消息之间。"));
        return;
    }
    // Once the ending is scheduled, audio is still recorded but brings no more partials, even
    // during the ending's delay.
    if (m_endingScheduled)
        return;
    const qsizetype index = m_record->audioFrames.size() - 1;
    if (m_script.partials) {
        if (index < m_script.partials->size())
            sendEvent(eventJson(QStringLiteral("partial"), QStringLiteral("text"), m_script.partials->at(index)));
        return;
    }
    m_audioBytes += frame.size();
    const int due = int(m_audioBytes / kBytesPerPartial);
    // Sends at most one partial per frame. After 40000 bytes due is 2 and the text is the first 4
    // characters; the cap at one less than the transcript's length keeps a partial from showing
    // all of it.
    if (due > m_defaultPartials && !m_transcript.isEmpty()) {
        m_defaultPartials = due;
        const QString text = m_transcript.left(qMin<qsizetype>(2 * due, m_transcript.size() - 1));
        sendEvent(eventJson(QStringLiteral("partial"), QStringLiteral("text"), text));
    }
}

void StreamSession::onDisconnected()
{
    m_record->closed = true;
    m_record->clientCloseCode = int(m_socket->closeCode());
    Q_EMIT closed();
    // This runs inside a signal of the socket the session owns, so deletion has to wait for the
    // event loop.
    deleteLater();
}

void StreamSession::refuse(const QString& why)
{
    sendEvent(eventJson(QStringLiteral("error"), QStringLiteral("message"), why));
    m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated, why);
}

void StreamSession::scheduleEnding()
{
    if (m_endingScheduled)
        return;
    // Set before end() runs, so a second trigger cannot send another ending.
    m_endingScheduled = true;
    if (m_script.endingDelayMs > 0)
        QTimer::singleShot(m_script.endingDelayMs, this, &StreamSession::end);
    else
        end();
}

void StreamSession::end()
{
    switch (m_script.ending) {
    case StreamScript::Ending::Final: {
        const QString text = m_script.finalText.isNull() ? m_transcript : m_script.finalText;
        sendEvent(eventJson(QStringLiteral("final"), QStringLiteral("text"), text));
        break;
    }
    case StreamScript::Ending::Error:
        sendEvent(eventJson(QStringLiteral("error"), QStringLiteral("message"), m_script.errorMessage));
        break;
    case StreamScript::Ending::Close:
        m_socket->close(QWebSocketProtocol::CloseCode(m_script.closeCode), m_script.closeReason);
        break;
    case StreamScript::Ending::Silent:
        break;
    }
}

void StreamSession::sendEvent(const QByteArray& event)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_record->sentEvents.append(event);
    m_socket->sendTextMessage(QString::fromUtf8(event));
}
