#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>

// One scripted answer of the stand-in service to one HTTP request.
struct StandinReply
{
    int status = 200;
    QByteArray body;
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
    static StandinReply stalled()
    {
        StandinReply reply;
        reply.stall = true;
        return reply;
    }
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
    StandinReply withHeader(const QByteArray& name, const QByteArray& value) const
    {
        StandinReply copy = *this;
        copy.headers.append({name, value});
        return copy;
    }
};
