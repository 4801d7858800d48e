#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

// What the application and the sign-in page's program say to each other over the program's standard
// input and output: one compact JSON object per line, its "type" naming it. Header-only: both sides
// use it without sharing a library.
//
// To the page: "start" (the settings and the first fields), "embed" (the window to show the page in, and
// its size),
// "apply" (fields again), "timer" (a delay asked for has passed on the application's clock).
// From the page: "callback", "failure" (one of its two messages), "open" (a link the user followed to
// another site), "timer" (asks for a delay on the application's clock).
namespace AuthorizationPageProtocol {

// The start carries the extra certificate authorities; nothing else comes near this.
constexpr qsizetype maximumLine = 1024 * 1024;

inline QByteArray encode(const QJsonObject& message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

// Moves each complete line of `buffer` that holds a JSON object into `messages` (other lines are
// dropped). False when the unfinished rest outgrows the limit: the other side is not speaking this.
inline bool take(QByteArray& buffer, QList<QJsonObject>& messages)
{
    qsizetype start = 0;
    for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n', start)) {
        const QJsonDocument line = QJsonDocument::fromJson(buffer.sliced(start, end - start));
        if (line.isObject())
            messages.append(line.object());
        start = end + 1;
    }
    buffer.remove(0, start);
    return buffer.size() <= maximumLine;
}

} // namespace AuthorizationPageProtocol
