#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Follows a JSON text token by token without building anything; each step fails on what it cannot follow. For the
// checks that must come before a large text is decoded.
class JsonSkimmer
{
public:
    explicit JsonSkimmer(QByteArrayView text) : m_text(text) {}

    // Whether the object's array member `member` holds more than `limit` elements, read no further than the first
    // one beyond them, building nothing. False for a text it cannot follow: decoding reports that.
    static bool memberHoldsMoreThan(QByteArrayView object, QStringView member, qsizetype limit);

    // Moves past `c` when it comes next.
    bool take(char c);
    // The string that comes next, its escapes resolved only when it has any.
    std::optional<QString> string();
    // Moves past one value of any kind, containers with all they hold.
    bool skipValue();

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isDelimiter(char c)
    {
        return isSpace(c) || c == ',' || c == ':' || c == ']' || c == '}' || c == '[' || c == '{' || c == '"';
    }
    void skipSpace();
    bool skipString(bool& escaped);

    QByteArrayView m_text;
    qsizetype m_at = 0;
};
