#pragma once

#include "StandinReply.h"

#include <QByteArray>
#include <QByteArrayView>

class QTcpSocket;

// How a StandinReply goes on the wire: its head, its framing and its end.
namespace StandinWire {

// 1xx, 204 and 304 carry no body.
bool isBodiless(const StandinReply& reply);
// The status line and the headers.
QByteArray head(const StandinReply& reply);
// One piece of a chunked body, framed.
QByteArray chunk(QByteArrayView piece);
// The last chunk of a chunked body.
inline constexpr QByteArrayView kLastChunk = "0\r\n\r\n";
// The in-memory body as it goes on the wire, framing included.
QByteArray body(const StandinReply& reply);
// After the last byte of the body: a body without length ends with the connection.
void finishBody(const StandinReply& reply, QTcpSocket* socket);
// Answers at once: closes for a dropped reply, sends half the body and closes for a truncated one, hands a
// body from a file to a FileBodyWriter, else writes the whole reply.
void write(const StandinReply& reply, QTcpSocket* socket);

} // namespace StandinWire
