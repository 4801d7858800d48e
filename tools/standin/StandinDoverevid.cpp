/*
 * Checks a JSON request against a schema built from small functions and reports the path of the
 * first field at fault. Leaf checks such as string() and integer() are combined by object() and
 * arrayOf(), which extend the path on the way down. A failing check throws Refused, and
 * StandinDoverevid::check() catches it and turns it into a result. The screenshot is decoded last,
 * once the structure is known to be right.
 */
#include "StandinDoverevid.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>
#include <functional>

namespace {

const QByteArray kImagePrefix = QByteArrayLiteral("data:image/jpeg;base64,");

// The field at fault, thrown from deep inside the check.
struct Refused
{
    QString field;
};

// Top-level keys stand alone because the root path is empty; deeper ones get a dot, as in
// context.screenText.
QString joined(const QString& path, const QString& key)
{
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

using Check = std::function<void(const QJsonValue&, const QString& path)>;

void string(const QJsonValue& value, const QString& path)
{
    if (!value.isString())
        throw Refused{path};
}

void integer(const QJsonValue& value, const QString& path)
{
    const double number = value.toDouble();
    if (!value.isDouble() || std::trunc(number) != number || std::abs(number) >= 9.0e15)
        throw Refused{path};
}

// An object with exactly the required keys and some of the optional ones, each passing its check.
Check object(QList<std::pair<QString, Check>> required, QList<std::pair<QString, Check>> optional = {})
{
    return
        [required = std::move(required), optional = std::move(optional)](const QJsonValue& value, const QString& path) {
            if (!value.isObject())
                throw Refused{path};
            // A copy that is used up: each known key is taken out as it is checked, so whatever
            // remains at the end is unknown.
            QJsonObject members = value.toObject();
            // Required keys are checked in the order they are listed, which decides the field
            // reported when several are wrong.
            for (const auto& [key, check] : required) {
                if (!members.contains(key))
                    throw Refused{joined(path, key)};
                check(members.take(key), joined(path, key));
            }
            for (const auto& [key, check] : optional) {
                // An optional key may be absent, but once present it must pass; a null value is
                // refused like any other wrong type.
                if (members.contains(key))
                    check(members.take(key), joined(path, key));
            }
            if (!members.isEmpty())
                throw Refused{joined(path, members.keys().first())};
        };
}

Check arrayOf(Check element)
{
    return [element = std::move(element)](const QJsonValue& value, const QString& path) {
        if (!value.isArray())
            throw Refused{path};
        const QJsonArray elements = value.toArray();
        // The index goes into the path, giving for example roleContext.knowledge[0].fileName. An
        // empty array passes.
        for (qsizetype i = 0; i < elements.size(); ++i)
            element(elements.at(i), path + u'[' + QString::number(i) + u']');
    };
}

// Accepts an object with any keys, or none, as long as each value is a string; object() can't
// express this because it refuses keys it does not know.
void stringMap(const QJsonValue& value, const QString& path)
{
    if (!value.isObject())
        throw Refused{path};
    const QJsonObject members = value.toObject();
    for (auto it = members.begin(); it != members.end(); ++it)
        string(it.value(), joined(path, it.key()));
}

// hasMatch() is satisfied by a match anywhere in the text, so a pattern meant for the whole value
// must be passed in anchored.
Check matching(const QRegularExpression& pattern)
{
    return [pattern](const QJsonValue& value, const QString& path) {
        if (!value.isString() || !pattern.match(value.toString()).hasMatch())
            throw Refused{path};
    };
}

// The picture: its Base64 must read back to exactly the text sent, and the bytes must decode as a JPEG.
QImage picture(const QJsonValue& value, qsizetype& bytes)
{
    const QString field = QStringLiteral("screenImageBase64");
    // Characters outside Latin-1 become question marks, which are not in the Base64 alphabet and
    // so fail the decoding below.
    const QByteArray text = value.toString().toLatin1();
    if (!value.isString() || !text.startsWith(kImagePrefix))
        throw Refused{field};
    const QByteArray encoded = text.mid(kImagePrefix.size());
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again catches spellings that decode but are not canonical: QR== and QQ== both carry
    // the byte for "A", yet encoding that byte gives QQ==, so the first is refused.
    if (!decoded || decoded.decoded.toBase64() != encoded)
        throw Refused{field};
    QByteArray jpeg = decoded.decoded;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    const QImage image = reader.canRead() ? reader.read() : QImage();
    // The longer side counts, and an image exactly at the limit passes.
    if (image.isNull() || std::max(image.width(), image.height()) > StandinDoverevid::maximumImageSide)
        throw Refused{field};
    // The size of the decoded JPEG, not of its Base64 text; it is set on success only.
    bytes = jpeg.size();
    return image;
}

} // namespace

// Two kinds of refusal come back without a request: an empty field when the body as a whole is not
// a JSON object, and a field path when something inside it is wrong.
StandinDoverevid::Checked StandinDoverevid::check(const QByteArray& body)
{
    // Exactly 32 digits, upper case and without hyphens. The patterns are static, so they are
    // built once, while the tree of checks is put together on each call.
    static const QRegularExpression requestId(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-F]{32}")));
    static const QRegularExpression macOS(QRegularExpression::anchoredPattern(QStringLiteral("macOS")));
    const Check text = string;
    const Check request = object({
        {QStringLiteral("requestId"), matching(requestId)},
        {QStringLiteral("roleId"), text},
        {QStringLiteral("sourceApp"), text},
        {QStringLiteral("platform"), matching(macOS)},
        {QStringLiteral("instruction"), text},
        {QStringLiteral("context"),
         object({{QStringLiteral("screenText"), text},
                 {QStringLiteral("structuredMessages"),
                  arrayOf(object({{QStringLiteral("speaker"), text}, {QStringLiteral("text"), text}}))}})},
        {QStringLiteral("screenImageBase64"), text},
        {QStringLiteral("roleContext"),
         object({{QStringLiteral("id"), text},
                 {QStringLiteral("name"), text},
                 {QStringLiteral("documents"), stringMap},
                 {QStringLiteral("knowledge"),
                  arrayOf(object({{QStringLiteral("fileName"), text}, {QStringLiteral("content"), text}}))}},
                {{QStringLiteral("librarySchema"), integer},
                 {QStringLiteral("baseRoleId"), text},
                 {QStringLiteral("userContent"), arrayOf(object({{QStringLiteral("id"), text},
                                                                 {QStringLiteral("title"), text},
                                                                 {QStringLiteral("kind"), text},
                                                                 {QStringLiteral("content"), text}}))}})},
    });

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {std::nullopt, QString()};
    const QJsonObject json = document.object();
    try {
        // Must come before picture(): it settles that the image field exists and is a string, and
        // structural faults are reported ahead of a bad image.
        request(json, QString());
        StandinDoverevidRequest accepted;
        accepted.body = json;
        // picture() fills in imageBytes while its returned image is used just for the dimensions;
        // the pixels are not kept.
        accepted.imageSize = picture(json.value(QLatin1String("screenImageBase64")), accepted.imageBytes).size();
        return {accepted, QString()};
    } catch (const Refused& refused) {
        return {std::nullopt, refused.field};
    }
}
