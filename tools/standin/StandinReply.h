#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// One scripted answer of the stand-in service to one HTTP request.
struct StandinReply
{
    // How the body's end is told.
    enum class Framing {
        length,     // Content-Length
        chunked,    // Transfer-Encoding: chunked, no Content-Length
        untilClose, // neither: the connection closes after the body
    };

    // A body read from a file a piece at a time as the connection drains, so that it is never held whole.
    struct FileBody
    {
        QString path;
        // How many bytes go out: the file's first ones, then zero bytes past its end; -1 for a body without end
        // (with Framing::chunked or Framing::untilClose).
        qint64 length = 0;
        // The byte at this offset goes out with its bits inverted; -1 for none.
        qint64 flippedAt = -1;
    };

    int status = 200;
    QByteArray body;
    // In place of `body` when set (fromFile()); not with holdBody.
    std::optional<FileBody> file;
    QByteArray contentType = QByteArrayLiteral("application/json");
    // Extra header lines, written as given after Content-Type and Content-Length.
    QList<QPair<QByteArray, QByteArray>> headers;
    // Wait this long before answering (or before dropping / while stalling nothing changes).
    int delayMs = 0;
    // Close the connection without answering.
    bool drop = false;
    // Never answer; the connection stays open until the client leaves.
    bool stall = false;
    // Send the status line, the headers and only the first half of the body, then close the connection.
    bool truncate = false;
    // Send the status line and the headers, then the body only as StandinServer::releaseHeldBody()
    // gives it out: a transfer that progresses when the test says so.
    bool holdBody = false;
    Framing framing = Framing::length;
    // Sent as Content-Length in place of the body's size (with Framing::length), e.g. more than is sent.
    std::optional<qsizetype> declaredLength;
    // The body's end never comes: no last chunk (Framing::chunked), no close (Framing::untilClose).
    bool endless = false;
    // Write the body (as framed) this many bytes at a time, one piece every trickleIntervalMs; 0: at once.
    qsizetype trickleBytes = 0;
    int trickleIntervalMs = 0;

    static StandinReply json(int status, const QJsonObject& object)
    {
        StandinReply reply;
        reply.status = status;
        reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        return reply;
    }
    static StandinReply json(int status, const QJsonArray& array)
    {
        StandinReply reply;
        reply.status = status;
        reply.body = QJsonDocument(array).toJson(QJsonDocument::Compact);
        return reply;
    }
    static StandinReply raw(int status, const QByteArray& body,
                            const QByteArray& contentType = QByteArrayLiteral("text/plain; charset=utf-8"))
    {
        StandinReply reply;
        reply.status = status;
        reply.body = body;
        reply.contentType = contentType;
        return reply;
    }
    // `length` bytes from the file at `path` (see FileBody).
    static StandinReply fromFile(int status, const QString& path, qint64 length,
                                 const QByteArray& contentType = QByteArrayLiteral("application/octet-stream"))
    {
        StandinReply reply = raw(status, {}, contentType);
        reply.file = FileBody{path, length};
        return reply;
    }
    static StandinReply html(int status, const QByteArray& page)
    {
        return raw(status, page, QByteArrayLiteral("text/html; charset=utf-8"));
    }
    static StandinReply empty(int status)
    {
        StandinReply reply;
        reply.status = status;
        reply.contentType.clear();
        return reply;
    }
    static StandinReply dropped(int delayMs = 0)
    {
        StandinReply reply;
        reply.drop = true;
        reply.delayMs = delayMs;
        return reply;
    }
    static StandinReply truncated(int status, const QByteArray& body)
    {
        StandinReply reply = raw(status, body, QByteArrayLiteral("application/json"));
        reply.truncate = true;
        return reply;
    }
    // A redirect to `location`, as given (another path, another scheme or another host).
    static StandinReply redirect(int status, const QByteArray& location)
    {
        return raw(status, "moved").withHeader("Location", location);
    }
    static StandinReply stalled()
    {
        StandinReply reply;
        reply.stall = true;
        return reply;
    }
    // The body's size as Content-Length gives it by default.
    qint64 bodySize() const { return file ? file->length : body.size(); }

    StandinReply after(int ms) const
    {
        StandinReply copy = *this;
        copy.delayMs = ms;
        return copy;
    }
    StandinReply withHeldBody() const
    {
        StandinReply copy = *this;
        copy.holdBody = true;
        return copy;
    }
    StandinReply chunked() const
    {
        StandinReply copy = *this;
        copy.framing = Framing::chunked;
        return copy;
    }
    StandinReply untilClose() const
    {
        StandinReply copy = *this;
        copy.framing = Framing::untilClose;
        return copy;
    }
    StandinReply withoutEnd() const
    {
        StandinReply copy = *this;
        copy.endless = true;
        return copy;
    }
    StandinReply declaring(qsizetype length) const
    {
        StandinReply copy = *this;
        copy.declaredLength = length;
        return copy;
    }
    StandinReply trickled(qsizetype bytes, int intervalMs) const
    {
        StandinReply copy = *this;
        copy.trickleBytes = bytes;
        copy.trickleIntervalMs = intervalMs;
        return copy;
    }
    StandinReply withHeader(const QByteArray& name, const QByteArray& value) const
    {
        StandinReply copy = *this;
        copy.headers.append({name, value});
        return copy;
    }
};
