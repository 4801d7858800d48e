#pragma once

#include "api/recognition/RealtimeSpeechTransport.h"
#include "domain/core/Clock.h"

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class AsyncWakeup;
class QAbstractSocket;
class QWebSocket;
class RealtimeSpeechError;

// The streaming recognition transport over a QWebSocket, with its failure log. Main thread.
//
// QWebSocket queues whatever it is given, so send() waits for the handshake and then, while the
// socket holds more than writeBufferBound bytes, for its write buffer to drain; otherwise a slow
// network would pile the audio up here instead of in the session's bounded queue.
class SpeechWebSocket : public QObject, public RealtimeSpeechTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(SpeechWebSocket)
public:
    static constexpr std::chrono::milliseconds defaultHandshakeTimeout{8000};
    static constexpr qint64 maximumIncomingMessageSize = 512 * 1024;
    // About half a second of 16 kHz 16-bit audio. Up to this many bytes waiting in the socket, a
    // message is sent as soon as it is queued, without waiting for the one before it to leave.
    static constexpr qint64 writeBufferBound = 16 * 1024;

    // Opens the socket at once, without a proxy. `request` carries the URL, the handshake's headers,
    // the TLS trust (peers are always verified; certificate errors are never ignored) and, as its
    // transfer time-out, the bound for the handshake on `clock` (defaultHandshakeTimeout when it
    // has none).
    explicit SpeechWebSocket(const QNetworkRequest& request, Clock& clock = Clock::system());
    ~SpeechWebSocket() override;

    // Ends once the message is queued and the socket holds at most writeBufferBound bytes.
    QCoro::Task<> send(RealtimeSpeechMessage message) override;
    QCoro::Task<RealtimeSpeechMessage> receive() override;
    void close() override;

private:
    enum class Phase { connecting, open, failed };

    void fail(const RealtimeSpeechError& error);
    void logFailure(const RealtimeSpeechError& error);
    // Throws when the socket can no longer be used; logs the first failure.
    void throwIfUnusable();
    qint64 pendingBytes() const;
    int handshakeStatus() const;
    // Wakes every waiting send() and receive() on a later turn of the event loop.
    void notify();

    std::unique_ptr<QWebSocket, void (*)(QObject*)> m_socket;
    // Resumed coroutines may end the session and with it this transport, so they are resumed from
    // the event loop, not from inside the socket's signals.
    std::unique_ptr<AsyncWakeup> m_changes;
    QPointer<QAbstractSocket> m_wire;
    // The handshake's pending time-out dies with it.
    std::unique_ptr<QObject> m_handshakeBound;
    Phase m_phase = Phase::connecting;
    std::unique_ptr<RealtimeSpeechError> m_error;
    std::deque<RealtimeSpeechMessage> m_incoming;
    bool m_connected = false;
    bool m_failed = false;
    bool m_cancelled = false;
};
