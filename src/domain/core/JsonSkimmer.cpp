/*
 * Walks a JSON text with one cursor, m_at, and builds no document. The check steps through the
 * outer object's keys with string() and take(), counts the elements of the wanted array and passes
 * over other values with skipValue(). A failed take() moves past white space at most, so another
 * character can be tried after it; a failed string() or skipValue() ends the walk.
 */
#include "domain/core/JsonSkimmer.h"

#include <QJsonArray>
#include <QJsonDocument>

bool JsonSkimmer::memberHoldsMoreThan(QByteArrayView object, QStringView member, qsizetype limit)
{
    JsonSkimmer json(object);
    // Qt's parser skips one byte-order mark that begins the text; so does the count, or it would let pass what the
    // parser then decodes whole.
    if (object.startsWith("\xEF\xBB\xBF"))
        json.m_at = 3;
    if (!json.take('{') || json.take('}'))
        return false;
    do {
        const std::optional<QString> key = json.string();
        if (!key || !json.take(':'))
            return false;
        // A wanted member that is no array fails take('[') with its value still ahead, so the else
        // branch skips it like any other.
        if (*key == member && json.take('[')) {
            // Here continue goes to the loop's condition, which takes the comma after the empty
            // array; a later duplicate of the key is counted on its own.
            if (json.take(']'))
                continue;
            qsizetype count = 0;
            do {
                // Counted before it is skipped: with a limit of 2, the third element returns true
                // unread.
                if (++count > limit)
                    return true;
                if (!json.skipValue())
                    return false;
            } while (json.take(','));
            if (!json.take(']'))
                return false;
        } else if (!json.skipValue()) {
            return false;
        }
    } while (json.take(','));
    return false;
}

bool JsonSkimmer::take(char c)
{
    skipSpace();
    if (m_at >= m_text.size() || m_text[m_at] != c)
        return false;
    ++m_at;
    return true;
}

std::optional<QString> JsonSkimmer::string()
{
    skipSpace();
    const qsizetype start = m_at;
    bool escaped = false;
    if (!skipString(escaped))
        return std::nullopt;
    const QByteArrayView token = m_text.sliced(start, m_at - start);
    // The token still has both quotes, so one byte comes off each end.
    if (!escaped)
        return QString::fromUtf8(token.sliced(1, token.size() - 2));
    // Wrapped in an array because the escapes are left to Qt's parser, which reads a document and
    // not a bare string.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + token.toByteArray() + ']');
    return wrapped.isArray() ? std::optional(wrapped.array().at(0).toString()) : std::nullopt;
}

bool JsonSkimmer::skipValue()
{
    qsizetype depth = 0;
    do {
        skipSpace();
        if (m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '"') {
            bool escaped = false;
            if (!skipString(escaped))
                return false;
        } else if (c == '[' || c == '{') {
            ++depth;
            ++m_at;
        } else if (c == ']' || c == '}' || c == ',' || c == ':') {
            // At depth 0 these belong to the enclosing container, so there is no value here.
            if (depth == 0)
                return false;
            if (c == ']' || c == '}')
                --depth;
            ++m_at;
        } else {
            const qsizetype start = m_at;
            while (m_at < m_text.size() && !isDelimiter(m_text[m_at]))
                ++m_at;
            if (m_at == start)
                return false;
        }
    } while (depth > 0);
    return true;
}

void JsonSkimmer::skipSpace()
{
    while (m_at < m_text.size() && isSpace(m_text[m_at]))
        ++m_at;
}

bool JsonSkimmer::skipString(bool& escaped)
{
    if (m_at >= m_text.size() || m_text[m_at] != '"')
        return false;
    for (++m_at; m_at < m_text.size(); ++m_at) {
        if (m_text[m_at] == '\\') {
            escaped = true;
            // Passes the escaped character too, so that \" doesn't end the string.
            ++m_at;
        } else if (m_text[m_at] == '"') {
            ++m_at;
            return true;
        }
    }
    return false;
}
