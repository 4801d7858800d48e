#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

#include <qcoro/qcorotask.h>

// One WebSocket message: a text frame or a binary frame.
using RealtimeSpeechMessage = std::variant<QString, QByteArray>;

// The socket under a streaming recognition session. Main thread.
//
// Contract the session relies on: after close(), every pending and every later send() or
// receive() ends with an error, so no task of the session waits on a closed transport.
class RealtimeSpeechTransport
{
public:
    virtual ~RealtimeSpeechTransport() = default;

    // Sends one message; ends once the transport has taken it (or fails). A transport keeps a
    // bounded amount of unsent data: past it, this waits for the data to leave.
    virtual QCoro::Task<> send(RealtimeSpeechMessage message) = 0;
    // Waits for the next message.
    virtual QCoro::Task<RealtimeSpeechMessage> receive() = 0;
    // Marks the transport cancelled and closes it with 1001 (going away), no reason.
    virtual void close() = 0;
};
