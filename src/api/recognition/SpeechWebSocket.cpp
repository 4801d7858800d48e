#include "api/recognition/SpeechWebSocket.h"

#include "api/core/AsyncWakeup.h"
#include "api/core/TransportError.h"
#include "api/recognition/RealtimeSpeechError.h"
#include "domain/core/Clock.h"
#include "domain/core/Logging.h"

#include <QAbstractSocket>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QCoreApplication>
#include <QTimer>
#include <QWebSocket>

namespace {

// The socket outlives us briefly so the close frame (1001) can still reach the service; without
// this, deleting it would abort the connection with the frame still in its buffer.
void retireSocket(QObject* object)
{
    auto* socket = static_cast<QWebSocket*>(object);
    if (!socket)
        return;
    socket->disconnect();
    // Owned by the application meanwhile, so one still closing when the process ends is deleted with it.
    if (QCoreApplication::instance() && socket->thread() == QCoreApplication::instance()->thread())
        socket->setParent(QCoreApplication::instance());
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    else
        socket->abort();
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // Outside any injected clock on purpose: the retired socket belongs to no session any more, and
    // it must go even where a test's clock stands still.
    QTimer::singleShot(std::chrono::seconds(2), socket, &QObject::deleteLater);
}

// Qt reports a refused handshake only as text, e.g. "... Unhandled http status code: 401 (Unauthorized).".
int statusFromHandshakeError(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("status code: (\\d{3})"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

SpeechWebSocket::SpeechWebSocket(const QNetworkRequest& request, Clock& clock)
    : m_socket(new QWebSocket(), retireSocket), m_changes(std::make_unique<AsyncWakeup>()),
      m_handshakeBound(std::make_unique<QObject>())
{
    QWebSocket* socket = m_socket.get();
    socket->setMaxAllowedIncomingMessageSize(maximumIncomingMessageSize);
    socket->setProxy(QNetworkProxy::NoProxy);
    // QWebSocket reads neither the request's TLS settings nor its transfer time-out.
    QSslConfiguration tls = request.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(tls);

    connect(socket, &QWebSocket::connected, this, [this] {
        if (m_phase != Phase::connecting)
            return;
        m_handshakeBound.reset();
        m_phase = Phase::open;
        // QWebSocket's own bytesToWrite() leaves out what TLS has already encrypted; the wire
        // socket (its child) knows the rest.
        m_wire = m_socket->findChild<QAbstractSocket*>();
        // A frame may wait for earlier ones to drain; with Nagle's algorithm on, the small end frame
        // would then sit out the peer's delayed acknowledgement (about 40 ms).
        if (m_wire)
            m_wire->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (auto* wireTls = qobject_cast<QSslSocket*>(m_wire.data()))
            connect(wireTls, &QSslSocket::encryptedBytesWritten, this, &SpeechWebSocket::notify);
        notify();
    });
    connect(socket, &QWebSocket::bytesWritten, this, &SpeechWebSocket::notify);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
        m_incoming.emplace_back(message);
        notify();
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& message) {
        m_incoming.emplace_back(message);
        notify();
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError code) {
                const QString text = m_socket->errorString();
                fail(
                    RealtimeSpeechError(QStringLiteral("QAbstractSocket"), code, statusFromHandshakeError(text), text));
            });
    connect(socket, &QWebSocket::disconnected, this, [this] {
        fail(RealtimeSpeechError(QStringLiteral("QWebSocketProtocol"), m_socket->closeCode(), 0,
                                 QStringLiteral("The connection was closed (%1).").arg(int(m_socket->closeCode()))));
    });

    const std::chrono::milliseconds handshakeTimeout =
        request.transferTimeout() > 0 ? std::chrono::milliseconds(request.transferTimeout()) : defaultHandshakeTimeout;
    clock.singleShot(handshakeTimeout, m_handshakeBound.get(), [this] {
        if (m_phase != Phase::connecting)
            return;
        fail(RealtimeSpeechError(QStringLiteral("QAbstractSocket"), QAbstractSocket::SocketTimeoutError, 0,
                                 QStringLiteral("The connection timed out.")));
        m_socket->abort();
    });
    socket->open(request);
}

SpeechWebSocket::~SpeechWebSocket()
{
    // The socket may still emit while it is being retired: nothing of it may reach this object now.
    if (m_wire)
        m_wire->disconnect(this);
    m_socket->disconnect(this);
}

QCoro::Task<> SpeechWebSocket::send(RealtimeSpeechMessage message)
{
    while (m_phase == Phase::connecting && !m_cancelled)
        co_await m_changes->wait();
    throwIfUnusable();

    if (const auto* text = std::get_if<QString>(&message))
        m_socket->sendTextMessage(*text);
    else
        m_socket->sendBinaryMessage(std::get<QByteArray>(message));
    while (pendingBytes() > writeBufferBound && m_phase == Phase::open && !m_cancelled)
        co_await m_changes->wait();
    throwIfUnusable();

    if (!m_connected && !m_cancelled) {
        m_connected = true;
        logEvent(lcRealtimeSpeech, EventLine("realtime.socket.connected").add("httpStatus", handshakeStatus()));
    }
}

QCoro::Task<RealtimeSpeechMessage> SpeechWebSocket::receive()
{
    for (;;) {
        if (m_cancelled)
            throw TransportError(TransportError::Kind::cancelled);
        if (!m_incoming.empty()) {
            RealtimeSpeechMessage message = std::move(m_incoming.front());
            m_incoming.pop_front();
            co_return message;
        }
        throwIfUnusable();
        co_await m_changes->wait();
    }
}

void SpeechWebSocket::close()
{
    m_cancelled = true;
    m_handshakeBound.reset();
    // Writing the close frame through TLS takes about 0.15 ms: it goes out on the next turn of the
    // event loop, so that the session's final text does not wait for it. Until then nothing of the
    // socket reaches a waiting send() or receive(): they end as cancelled now. A close already under
    // way by then (the service's, or retireSocket()'s) is left to finish.
    QMetaObject::invokeMethod(
        m_socket.get(),
        [socket = m_socket.get()] {
            const QAbstractSocket::SocketState state = socket->state();
            if (state == QAbstractSocket::ConnectedState)
                socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            else if (state != QAbstractSocket::UnconnectedState && state != QAbstractSocket::ClosingState)
                socket->abort();
        },
        Qt::QueuedConnection);
    notify();
}

void SpeechWebSocket::fail(const RealtimeSpeechError& error)
{
    if (m_phase == Phase::failed)
        return;
    m_handshakeBound.reset();
    // A failure after a completed handshake still reports that handshake's status.
    const bool wasOpen = m_phase == Phase::open;
    m_phase = Phase::failed;
    m_error = std::make_unique<RealtimeSpeechError>(
        wasOpen ? RealtimeSpeechError(error.domain(), error.code(), 101, error.description()) : error);
    notify();
}

void SpeechWebSocket::logFailure(const RealtimeSpeechError& error)
{
    if (m_failed || m_cancelled)
        return;
    m_failed = true;
    const EventLine line = EventLine("realtime.socket.failed")
                               .add("domain", error.domain())
                               .add("code", error.code())
                               .add("httpStatus", error.httpStatus())
                               .add("connected", m_connected);
    qCCritical(lcRealtimeSpeech, "%s", qUtf8Printable(line.text()));
}

void SpeechWebSocket::throwIfUnusable()
{
    if (m_cancelled)
        throw TransportError(TransportError::Kind::cancelled);
    if (m_phase == Phase::failed) {
        logFailure(*m_error);
        throw RealtimeSpeechError(*m_error);
    }
}

qint64 SpeechWebSocket::pendingBytes() const
{
    qint64 pending = m_socket->bytesToWrite();
    if (auto* tls = qobject_cast<QSslSocket*>(m_wire.data()))
        pending += tls->encryptedBytesToWrite();
    return pending;
}

int SpeechWebSocket::handshakeStatus() const
{
    if (m_error)
        return m_error->httpStatus();
    return m_phase == Phase::open ? 101 : 0;
}

void SpeechWebSocket::notify()
{
    m_changes->wakeAll();
}
