/*
 * Streams a file as a reply body over a plain or TLS socket. start() sends the head and then
 * chooses who drives writePiece(): a timer for trickled replies, or pump(), which refills whenever
 * the socket reports written bytes. Both paths share the count of bytes sent and end in finish(),
 * or stop when the connection is gone.
 */
#include "FileBodyWriter.h"

#include "StandinWire.h"

#include <QJsonObject>
#include <QSslSocket>
#include <QTcpSocket>

FileBodyWriter::FileBodyWriter(const StandinReply& reply, QTcpSocket* socket)
    : QObject(socket), m_reply(reply), m_socket(socket), m_file(reply.file->path)
{
    const qint64 length = reply.file->length;
    // A truncated reply of 1001 bytes stops after 500. A negative length has no end, so truncation
    // does not apply to it.
    m_end = length < 0 ? -1 : reply.truncate ? length / 2 : length;
}

void FileBodyWriter::start(const StandinReply& reply, QTcpSocket* socket)
{
    auto* writer = new FileBodyWriter(reply, socket);
    if (!writer->m_file.open(QIODevice::ReadOnly)) {
        delete writer;
        StandinWire::write(
            StandinReply::json(500, QJsonObject{{QStringLiteral("message"), QStringLiteral("安装包文件无法读取。")}}),
            socket);
        return;
    }
    socket->write(StandinWire::head(reply));
    // With nothing to send, writePiece() would never be reached to end the reply; a truncated
    // length of 1 also lands here, as 1 / 2 is 0.
    if (writer->m_end == 0) {
        writer->finish();
        return;
    }
    if (reply.trickleBytes > 0) {
        connect(&writer->m_trickle, &QTimer::timeout, writer,
                [writer] { writer->writePiece(writer->m_reply.trickleBytes); });
        // The first piece goes out after one interval, and this path does not look at pending().
        writer->m_trickle.start(reply.trickleIntervalMs);
        return;
    }
    // QSslSocket hands the plain bytes to TLS at once: what waits for the network sits in the encrypted buffer.
    connect(socket, &QTcpSocket::bytesWritten, writer, &FileBodyWriter::pump);
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, writer, &FileBodyWriter::pump);
    writer->pump();
}

qint64 FileBodyWriter::pending() const
{
    const auto* tls = qobject_cast<const QSslSocket*>(m_socket);
    return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void FileBodyWriter::pump()
{
    while (!m_finished && pending() < kPieceBytes)
        writePiece(kPieceBytes);
}

void FileBodyWriter::writePiece(qint64 bytes)
{
    if (m_finished)
        return;
    // Setting m_finished here also ends the loop in pump(), which could otherwise spin once the
    // buffers stop filling.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_finished = true;
        m_trickle.stop();
        return;
    }
    const qint64 wanted = m_end < 0 ? bytes : qMin(bytes, m_end - m_sent);
    QByteArray piece = m_file.atEnd() ? QByteArray() : m_file.read(wanted);
    // A file shorter than the announced length is padded with zero bytes, so the body still
    // reaches m_end.
    if (piece.size() < wanted)
        piece.append(QByteArray(wanted - piece.size(), '\0'));
    // Turns the offset in the body into an index in this piece: offset 300000 with 262144 bytes
    // sent is index 37856. A negative result means the byte is already past or none was asked for.
    const qint64 flipped = m_reply.file->flippedAt - m_sent;
    if (flipped >= 0 && flipped < piece.size())
        piece[flipped] = char(~piece[flipped]);
    m_sent += piece.size();
    m_socket->write(m_reply.framing == StandinReply::Framing::chunked ? StandinWire::chunk(piece) : piece);
    if (m_end >= 0 && m_sent >= m_end)
        finish();
}

void FileBodyWriter::finish()
{
    m_finished = true;
    m_trickle.stop();
    // Closing without the last chunk or finishBody() leaves the client with an incomplete body;
    // bytes already queued are still written first.
    if (m_reply.truncate) {
        m_socket->disconnectFromHost();
        return;
    }
    if (m_reply.framing == StandinReply::Framing::chunked && !m_reply.endless)
        m_socket->write(StandinWire::kLastChunk.data(), StandinWire::kLastChunk.size());
    StandinWire::finishBody(m_reply, m_socket);
}
