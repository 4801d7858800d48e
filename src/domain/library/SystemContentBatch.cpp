/*
 * Carries one release of the system content between its cached text and a usable role snapshot.
 * decode() parses the text and fromJson() rebuilds the manifest, the body and the names, but
 * neither compares the body with its checksum. That happens in verify(), which validated() runs
 * first, so the body is parsed only once its size and hash agree with the manifest. toJson() and
 * encode() give the same JSON by two routes, and a change to one needs the same change in the
 * other.
 */
#include "domain/library/SystemContentBatch.h"

#include "domain/library/SystemRoleSnapshot.h"

#include "domain/core/DecodingError.h"
#include "domain/core/JsonEncode.h"
#include "domain/core/JsonSkimmer.h"
#include "domain/core/JsonDecode.h"
#include "domain/library/LibraryFailure.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

using namespace Qt::Literals::StringLiterals;

namespace {

// As many as a release may hold.
constexpr qsizetype maximumDocuments = 1000;

// Standard alphabet with padding only, as the cache files were always written.
QByteArray base64Bytes(const QJsonValue& value)
{
    const QString text = JsonDecode::string(value);
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding |
                                                                             QByteArray::AbortOnBase64DecodingErrors);
    // Qt's decoder accepts text whose padding is missing, so the length is checked as well: "QUI="
    // gives the two bytes "AB", while "QUI" has three characters and is refused.
    if (text.size() % 4 != 0 || !decoded)
        throw DecodingError(u"invalid Base64"_s);
    return *decoded;
}

QMap<QString, QString> stringMap(const QJsonValue& value)
{
    const QJsonObject o = JsonDecode::object(value);
    QMap<QString, QString> result;
    for (auto it = o.begin(); it != o.end(); ++it)
        result.insert(it.key(), JsonDecode::required(o, it.key(), JsonDecode::string));
    return result;
}

QJsonObject namesObject(const QMap<QString, QString>& names)
{
    QJsonObject object;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace

SystemContentBatch SystemContentBatch::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    SystemContentBatch batch;
    batch.manifest = JsonDecode::required(o, u"manifest", SystemContentManifest::fromJson);
    batch.bytes = JsonDecode::required(o, u"bytes", base64Bytes);
    batch.originalNames = JsonDecode::required(o, u"originalNames", stringMap);
    return batch;
}

SystemContentBatch SystemContentBatch::decode(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(u"not JSON: "_s + error.errorString());
    if (!document.isObject())
        throw DecodingError(u"expected an object"_s);
    return fromJson(document.object());
}

QJsonObject SystemContentBatch::toJson() const
{
    const QJsonObject names = namesObject(originalNames);
    return QJsonObject{{u"manifest"_s, manifest.toJson()},
                       {u"bytes"_s, QString::fromLatin1(bytes.toBase64())},
                       {u"originalNames"_s, names}};
}

QByteArray SystemContentBatch::encode() const
{
    // The same JSON as toJson(), written without the detour through a 16 MiB body's 43 MB UTF-16
    // string: Base64 needs no escaping, so its bytes go into the text as they are.
    const QJsonObject names = namesObject(originalNames);
    // Unlike the Base64 body, the manifest and the names may hold text that needs escaping, so
    // both go through Qt's JSON writer.
    const QByteArray manifestText =
        JsonEncode::withByteOrderMarksEscaped(QJsonDocument(manifest.toJson()).toJson(QJsonDocument::Compact));
    const QByteArray namesText =
        JsonEncode::withByteOrderMarksEscaped(QJsonDocument(names).toJson(QJsonDocument::Compact));
    const QByteArray body = bytes.toBase64();
    QByteArray text;
    // The fixed pieces below add up to 41 bytes (12, 10, 18 and 1), so 48 leaves a little room and
    // the text grows without being reallocated. A longer key needs a larger number here.
    text.reserve(manifestText.size() + namesText.size() + body.size() + 48);
    text += "{\"manifest\":";
    text += manifestText;
    text += ",\"bytes\":\"";
    text += body;
    text += "\",\"originalNames\":";
    text += namesText;
    text += '}';
    return text;
}

void SystemContentBatch::verify(std::optional<qint64> prior) const
{
    manifest.validate(prior);
    // The size is compared first, so an oversized body is never hashed; exactly 16 MiB still
    // passes. The manifest may spell its checksum in upper case, hence the lower-casing.
    if (bytes.size() > maximumBodySize || SystemRoleSnapshot::hash(bytes) != manifest.sha256.toLower())
        throw LibraryFailure::invalid(u"系统资料整包校验失败。"_s);
}

SystemRoleSnapshot SystemContentBatch::validated(std::optional<qint64> prior) const
{
    verify(prior);
    // Decoding 16 MiB of tiny documents whole would cost seconds and many times the body in memory, only for
    // the count to refuse them afterwards.
    if (JsonSkimmer::memberHoldsMoreThan(bytes, u"documents", maximumDocuments))
        throw LibraryFailure::invalid(u"系统资料快照无效。"_s);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(u"not JSON: "_s + error.errorString());
    // A top-level array is handed on as an array, so fromJson() judges what the body really holds
    // and not an empty object.
    SystemRoleSnapshot snapshot = SystemRoleSnapshot::fromJson(document.isObject() ? QJsonValue(document.object())
                                                                                   : QJsonValue(document.array()));
    // The times are compared as text: "2024-01-01T00:00:00Z" and "2024-01-01T00:00:00.000Z" name
    // the same moment but do not match.
    if (snapshot.revision != manifest.revision || snapshot.publishedAt != manifest.publishedAt)
        throw LibraryFailure::invalid(u"系统资料批次不一致。"_s);
    // The names are set before validate(), so the rules run on the snapshot exactly as it is
    // returned.
    snapshot.originalNames = originalNames;
    snapshot.validate();
    return snapshot;
}
