#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// What the stand-in saw on one recognition WebSocket.
struct StreamRecord
{
    // The handshake's path and query as sent.
    QString target;
    // Every text frame in arrival order, the start and the end message included.
    QList<QByteArray> textFrames;
    // Every binary frame in arrival order.
    QList<QByteArray> audioFrames;
    // The start message, when a valid one arrived.
    QJsonObject start;
    bool startReceived = false;
    // The end message arrived as exactly {"type":"end"}.
    bool endReceived = false;
    // Events the stand-in sent, in order.
    QList<QByteArray> sentEvents;
    // The client's close code once the socket closed (1005 when it sent none).
    int clientCloseCode = 0;
    bool closed = false;

    QByteArray audio() const
    {
        QByteArray all;
        for (const QByteArray& frame : audioFrames)
            all += frame;
        return all;
    }
};
