/*
 * Turns a StandinReply into HTTP/1.1 bytes on a socket. write picks the route: abort, hand over to
 * FileBodyWriter, send a cut-off body, or send head and body together and let finishBody decide
 * whether the connection ends. head and body both consult isBodiless and the reply's framing, so
 * the headers and the bytes after them must be changed together.
 */
#include "StandinWire.h"

#include "FileBodyWriter.h"

#include <QTcpSocket>

namespace StandinWire {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // Codes not listed still get a phrase, so the status line keeps its three parts.
    default:
        return "Status";
    }
}

} // namespace

bool isBodiless(const StandinReply& reply)
{
    return reply.status == 204 || reply.status == 304 || reply.status < 200;
}

QByteArray head(const StandinReply& reply)
{
    const bool bodiless = isBodiless(reply);
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty() && !bodiless)
        bytes += "Content-Type: " + reply.contentType + "\r\n";
    if (!bodiless) {
        switch (reply.framing) {
        case StandinReply::Framing::length:
            // A declaredLength replaces the real size, which lets a reply announce a length its
            // body does not have.
            bytes += "Content-Length: " + QByteArray::number(reply.declaredLength.value_or(reply.bodySize())) + "\r\n";
            break;
        case StandinReply::Framing::chunked:
            bytes += "Transfer-Encoding: chunked\r\n";
            break;
        case StandinReply::Framing::untilClose:
            bytes += "Connection: close\r\n";
            break;
        }
    }
    // The reply's own headers go out even for a bodiless status, unlike the content type and
    // framing above.
    for (const auto& [name, value] : reply.headers)
        bytes += name + ": " + value + "\r\n";
    bytes += "\r\n";
    return bytes;
}

QByteArray chunk(QByteArrayView piece)
{
    // The size is in hex, so 4096 bytes start with "1000". An empty piece would read as the end of
    // the body.
    return QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
}

QByteArray body(const StandinReply& reply)
{
    if (isBodiless(reply))
        return {};
    if (reply.framing != StandinReply::Framing::chunked)
        return reply.body;
    constexpr qsizetype pieceBytes = 4096;
    QByteArray bytes;
    // A body of 10000 bytes becomes chunks of 4096, 4096 and 1808. An empty body makes none,
    // leaving just kLastChunk.
    for (qsizetype at = 0; at < reply.body.size(); at += pieceBytes)
        bytes += chunk(QByteArrayView(reply.body).sliced(at, qMin(pieceBytes, reply.body.size() - at)));
    // Without the last chunk the client keeps waiting for more, which is how an endless reply
    // stays open.
    return reply.endless ? bytes : bytes + kLastChunk;
}

void finishBody(const StandinReply& reply, QTcpSocket* socket)
{
    if (reply.framing == StandinReply::Framing::untilClose && !reply.endless && !isBodiless(reply))
        socket->disconnectFromHost();
}

void write(const StandinReply& reply, QTcpSocket* socket)
{
    if (reply.drop) {
        socket->abort();
        return;
    }
    if (reply.file && !isBodiless(reply)) {
        FileBodyWriter::start(reply, socket);
        return;
    }
    const QByteArray bytes = head(reply);
    if (reply.truncate) {
        // The head still announces the whole body: with length framing, 10 bytes are declared and
        // 5 sent before the connection closes.
        socket->write(bytes + reply.body.left(reply.body.size() / 2));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    socket->write(bytes + body(reply));
    finishBody(reply, socket);
}

} // namespace StandinWire
