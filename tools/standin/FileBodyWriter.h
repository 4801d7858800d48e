#pragma once

#include "StandinReply.h"

#include <QFile>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// Writes a reply whose body comes from a file (StandinReply::file) a piece at a time: the next piece once the
// socket's buffers, plain and encrypted, hold less than one piece, or one StandinReply::trickleBytes piece per
// interval when the reply is trickled. A large package is so never held whole. A child of its socket: it goes
// when the connection does. Lives on the socket's thread.
class FileBodyWriter : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileBodyWriter)

public:
    static constexpr qint64 kPieceBytes = 256 * 1024;

    // Writes the head and starts on the body; answers 500 instead when the file can't be opened.
    static void start(const StandinReply& reply, QTcpSocket* socket);

private:
    FileBodyWriter(const StandinReply& reply, QTcpSocket* socket);

    qint64 pending() const;
    void pump();
    void writePiece(qint64 bytes);
    void finish();

    const StandinReply m_reply;
    QTcpSocket* const m_socket;
    QFile m_file;
    QTimer m_trickle;
    qint64 m_sent = 0;
    // Where the body stops (half-way when truncated); -1 for never.
    qint64 m_end = -1;
    bool m_finished = false;
};
