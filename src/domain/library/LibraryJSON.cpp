/*
 * Reads, compares and writes library documents as immutable JSON values. Text goes through Qt's
 * parser into a tree of LibraryJSON, and serialized() walks that tree with write(), whose sorted
 * keys and fixed number forms give the same tree the same text each time. Characters that UTF-8 or
 * Qt's reader would lose are turned into escapes both before parsing and when writing, so
 * needsEscape() has to serve both directions. Equality is looser than the text: values that
 * compare equal may still serialize differently when their strings are composed differently.
 */
#include "domain/library/LibraryJSON.h"

#include "domain/library/LibraryFailure.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// arrayValue() and objectValue() return references to these for values of another type, so they
// have to outlive the call.
const LibraryJSON::Array emptyArray;
const LibraryJSON::Object emptyObject;

// UTF-16 code units ordered as the code points they encode: surrogates (D800–DFFF) move above E000–FFFF.
char16_t codePointRank(char16_t unit)
{
    // E000–FFFF moves down to D800–F7FF, and the surrogates move up to F800–FFFF. U+FF0C thus
    // ranks F70C, below F83D, the rank of the first unit of U+1F600 (D83D DE00), though FF0C is
    // the larger unit.
    if (unit >= 0xE000)
        return static_cast<char16_t>(unit - 0x800);
    if (unit >= 0xD800)
        return static_cast<char16_t>(unit + 0x2000);
    return unit;
}

bool codePointLess(const QString& a, const QString& b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return codePointRank(a[i].unicode()) < codePointRank(b[i].unicode());
    }
    // With no difference in the common part, the shorter text comes first: "ab" before "abc".
    return a.size() < b.size();
}

bool canonicallyEqual(const QString& a, const QString& b)
{
    // Equal code units settle most comparisons without the cost of normalizing both texts.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// The members under their composed keys. The pointers lead into `object`, which must outlive the
// result unchanged. Keys that compose to the same text fall together, and the last one in the
// map's order stays.
QHash<QString, const LibraryJSON*> composedMembers(const LibraryJSON::Object& object)
{
    QHash<QString, const LibraryJSON*> members;
    members.reserve(object.size());
    for (auto it = object.cbegin(); it != object.cend(); ++it)
        members.insert(it.key().normalized(QString::NormalizationForm_C), &it.value());
    return members;
}

bool objectsEqual(const LibraryJSON::Object& a, const LibraryJSON::Object& b)
{
    if (a.size() != b.size())
        return false;
    // Most documents use the very same keys on both sides; canonical composition is only needed when they don't.
    bool sameKeys = true;
    for (auto it = a.cbegin(); it != a.cend() && sameKeys; ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.cend())
            sameKeys = false;
        else if (!(it.value() == other.value()))
            return false;
    }
    // With equal sizes and every key of `a` found in `b`, there can be no key that `b` alone has.
    if (sameKeys)
        return true;
    const auto composedA = composedMembers(a);
    const auto composedB = composedMembers(b);
    // Composing can merge keys within one object, so sizes that were equal before may differ now.
    if (composedA.size() != composedB.size())
        return false;
    for (auto it = composedA.cbegin(); it != composedA.cend(); ++it) {
        const auto other = composedB.constFind(it.key());
        if (other == composedB.cend() || !(*it.value() == *other.value()))
            return false;
    }
    return true;
}

constexpr char hexDigits[] = "0123456789abcdef";

void writeEscape(QByteArray& out, char16_t unit)
{
    out += "\\u";
    for (const int shift : {12, 8, 4, 0})
        out += hexDigits[(unit >> shift) & 0xF];
}

// A surrogate without its partner, at `i`.
bool isLoneSurrogate(QStringView text, qsizetype i)
{
    const QChar unit = text[i];
    if (unit.isHighSurrogate())
        return i + 1 == text.size() || !text[i + 1].isLowSurrogate();
    return unit.isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate());
}

// Text without lone surrogates, as UTF-8 with the escapes JSON needs.
void writeUtf8(QByteArray& out, QStringView text)
{
    for (const char byte : text.toUtf8()) {
        // Bytes of a multi-byte character are 0x80 or above, so they match no case and are copied
        // through. As a signed char they would be negative and pass for control characters below.
        const auto unit = static_cast<unsigned char>(byte);
        switch (unit) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (unit < 0x20)
                writeEscape(out, unit);
            else
                out += byte;
        }
    }
}

// A character written as its escape: a surrogate without its partner, which UTF-8 has no form for (it would become
// "?"), and U+FEFF, which Qt's reader drops where it begins a string.
bool needsEscape(QStringView text, qsizetype i)
{
    return text[i] == QChar(0xFEFF) || (text[i].isSurrogate() && isLoneSurrogate(text, i));
}

void writeString(QByteArray& out, const QString& text)
{
    out += '"';
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!needsEscape(text, i))
            continue;
        // Text between escapes is converted in one run. A cut never splits a surrogate pair, as
        // the units that cause one are U+FEFF and surrogates without a partner.
        writeUtf8(out, QStringView(text).sliced(start, i - start));
        writeEscape(out, text[i].unicode());
        start = i + 1;
    }
    writeUtf8(out, QStringView(text).sliced(start));
    out += '"';
}

// The text with each lone surrogate and each U+FEFF made its escape, so that UTF-8 carries the one and Qt's reader
// keeps the other; inside a string, which is the only place either is valid, the two mean the same. One that follows
// an escaping backslash stays, to fail as it would.
QString withEscapesNeeded(QStringView text)
{
    QString result;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!needsEscape(text, i))
            continue;
        qsizetype backslashes = 0;
        while (i - backslashes > 0 && text[i - backslashes - 1] == u'\\')
            ++backslashes;
        if (backslashes % 2 == 1)
            continue;
        result += text.sliced(start, i - start);
        // Needs no padding: the units that come here are D800 or above and so have four hex
        // digits.
        result += QStringLiteral("\\u") + QString::number(text[i].unicode(), 16);
        start = i + 1;
    }
    // A replacement sets start to at least 1, so 0 means that nothing was replaced.
    if (start == 0)
        return text.toString();
    result += text.sliced(start);
    return result;
}

void writeNumber(QByteArray& out, double value)
{
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(value))
        throw LibraryFailure::invalid(QStringLiteral("资料含有无法保存的数字。"));
    // to_chars would write 1e6 as "1e+06"; whole numbers are written as integers up to where doubles stay exact.
    if (std::trunc(value) == value && std::fabs(value) < 1e15) {
        // 1000000.0 gives 1000000, and negative zero gives 0. From 1e15 on, numbers take the
        // to_chars form below.
        out += QByteArray::number(static_cast<qint64>(value));
        return;
    }
    // The shortest text that reads back as the same double takes at most 24 characters. to_chars
    // writes no terminator, so the length comes from the returned pointer.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

void write(QByteArray& out, const LibraryJSON& value)
{
    switch (value.type()) {
    case LibraryJSON::Type::null:
        out += "null";
        return;
    case LibraryJSON::Type::boolean:
        out += value.boolValue() ? "true" : "false";
        return;
    case LibraryJSON::Type::number:
        writeNumber(out, value.numberValue());
        return;
    case LibraryJSON::Type::string:
        writeString(out, value.stringValue());
        return;
    case LibraryJSON::Type::array: {
        out += '[';
        bool first = true;
        for (const LibraryJSON& element : value.arrayValue()) {
            if (!first)
                out += ',';
            first = false;
            write(out, element);
        }
        out += ']';
        return;
    }
    case LibraryJSON::Type::object: {
        const LibraryJSON::Object& members = value.objectValue();
        QStringList keys = members.keys();
        // The map's own order goes by UTF-16 code units, which differs from code point order once
        // surrogates meet E000–FFFF.
        std::sort(keys.begin(), keys.end(), codePointLess);
        out += '{';
        bool first = true;
        for (const QString& key : keys) {
            if (!first)
                out += ',';
            first = false;
            writeString(out, key);
            out += ':';
            write(out, members.value(key));
        }
        out += '}';
        return;
    }
    }
}

} // namespace

LibraryJSON LibraryJSON::boolean(bool value)
{
    LibraryJSON json;
    json.m_type = Type::boolean;
    json.m_bool = value;
    return json;
}

LibraryJSON LibraryJSON::number(double value)
{
    LibraryJSON json;
    json.m_type = Type::number;
    json.m_number = value;
    return json;
}

LibraryJSON LibraryJSON::string(QString value)
{
    LibraryJSON json;
    json.m_type = Type::string;
    json.m_string = std::move(value);
    return json;
}

LibraryJSON LibraryJSON::array(Array value)
{
    LibraryJSON json;
    json.m_type = Type::array;
    json.m_array = std::make_shared<const Array>(std::move(value));
    return json;
}

LibraryJSON LibraryJSON::object(Object value)
{
    LibraryJSON json;
    json.m_type = Type::object;
    json.m_object = std::make_shared<const Object>(std::move(value));
    return json;
}

LibraryJSON LibraryJSON::parse(QStringView text)
{
    // Qt 6.4 reads only an object or an array as a document, so a value is read as the one element of an array.
    QByteArray wrapped = withEscapesNeeded(text).toUtf8();
    // The element count below then tells one value from none or several: empty text becomes []
    // with no element, and 1,2 becomes [1,2] with two. Both are refused.
    wrapped.prepend('[');
    wrapped.append(']');
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError)
        throw LibraryFailure::invalid(QStringLiteral("资料不是有效的JSON：") + error.errorString());
    const QJsonArray elements = document.array();
    if (elements.size() != 1)
        throw LibraryFailure::invalid(QStringLiteral("资料不是有效的JSON：应为一个值"));
    return fromJson(elements.first());
}

LibraryJSON LibraryJSON::fromJson(const QJsonValue& json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return boolean(json.toBool());
    case QJsonValue::Double:
        return number(json.toDouble());
    case QJsonValue::String:
        return string(json.toString());
    case QJsonValue::Array: {
        const QJsonArray elements = json.toArray();
        Array result;
        result.reserve(elements.size());
        for (const QJsonValue& element : elements)
            result.append(fromJson(element));
        return array(std::move(result));
    }
    case QJsonValue::Object: {
        // Held in a local so that begin() and end() belong to the same object; two calls to
        // toObject() would give iterators of two temporaries.
        const QJsonObject members = json.toObject();
        Object result;
        for (auto it = members.begin(); it != members.end(); ++it)
            result.insert(it.key(), fromJson(it.value()));
        return object(std::move(result));
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    // A default value is null, so an undefined value is read as null too.
    return {};
}

QJsonValue LibraryJSON::toJson() const
{
    switch (m_type) {
    case Type::null:
        return QJsonValue(QJsonValue::Null);
    case Type::boolean:
        return m_bool;
    case Type::number:
        return m_number;
    case Type::string:
        return m_string;
    case Type::array: {
        QJsonArray result;
        for (const LibraryJSON& element : arrayValue())
            result.append(element.toJson());
        return result;
    }
    case Type::object: {
        QJsonObject result;
        const Object& members = objectValue();
        for (auto it = members.cbegin(); it != members.cend(); ++it)
            result.insert(it.key(), it.value().toJson());
        return result;
    }
    }
    return QJsonValue(QJsonValue::Null);
}

QString LibraryJSON::serialized() const
{
    // When a number can't be written, the exception leaves this function and the partial text goes
    // with the buffer.
    QByteArray out;
    write(out, *this);
    // Loses nothing, as lone surrogates are already plain ASCII escapes by now.
    return QString::fromUtf8(out);
}

const LibraryJSON::Array& LibraryJSON::arrayValue() const
{
    // The pointer is set by array() alone, so it is null for values of other types.
    return m_array ? *m_array : emptyArray;
}

const LibraryJSON::Object& LibraryJSON::objectValue() const
{
    return m_object ? *m_object : emptyObject;
}

std::optional<LibraryJSON> LibraryJSON::operator[](const QString& key) const
{
    if (!m_object)
        return std::nullopt;
    const auto it = m_object->constFind(key);
    if (it == m_object->cend())
        return std::nullopt;
    // Copies the value, which for nested arrays and objects shares their contents, so the result
    // stays valid after this document is gone.
    return *it;
}

bool operator==(const LibraryJSON& a, const LibraryJSON& b)
{
    // There is no conversion between types: null, false, 0 and an empty string all differ.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case LibraryJSON::Type::null:
        return true;
    case LibraryJSON::Type::boolean:
        return a.boolValue() == b.boolValue();
    case LibraryJSON::Type::number:
        return a.numberValue() == b.numberValue();
    case LibraryJSON::Type::string:
        return canonicallyEqual(a.stringValue(), b.stringValue());
    case LibraryJSON::Type::array:
        // Compares element by element through this same operator, so order counts here, unlike for
        // object members.
        return a.arrayValue() == b.arrayValue();
    case LibraryJSON::Type::object:
        return objectsEqual(a.objectValue(), b.objectValue());
    }
    return false;
}
