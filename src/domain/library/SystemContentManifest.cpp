/*
 * Reads, writes and checks the manifest of a release. decode() and fromJson() only make sure that
 * the keys and their types are there, so a decoded manifest may still break the rules until
 * validate() has been called.
 */
#include "domain/library/SystemContentManifest.h"

#include "domain/core/DecodingError.h"
#include "domain/core/JsonDecode.h"
#include "domain/library/LibraryFailure.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

bool isSha256Hex(const QString& text)
{
    // anchoredPattern makes the expression cover the whole text, so 65 digits or a trailing line
    // break fail.
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(u"[a-fA-F0-9]{64}"_s));
    return hex.match(text).hasMatch();
}

} // namespace

SystemContentManifest SystemContentManifest::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    SystemContentManifest manifest;
    manifest.schemaVersion = JsonDecode::requiredInt64(o, u"schemaVersion");
    manifest.revision = JsonDecode::requiredInt64(o, u"revision");
    manifest.publishedAt = JsonDecode::requiredString(o, u"publishedAt");
    manifest.sha256 = JsonDecode::requiredString(o, u"sha256");
    manifest.bundleUrl = JsonDecode::requiredString(o, u"bundleUrl");
    return manifest;
}

SystemContentManifest SystemContentManifest::decode(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(u"not JSON: "_s + error.errorString());
    if (!document.isObject())
        throw DecodingError(u"expected an object"_s);
    return fromJson(document.object());
}

QJsonObject SystemContentManifest::toJson() const
{
    return QJsonObject{{u"schemaVersion"_s, schemaVersion},
                       {u"revision"_s, revision},
                       {u"publishedAt"_s, publishedAt},
                       {u"sha256"_s, sha256},
                       {u"bundleUrl"_s, bundleUrl}};
}

// All rules are joined into one condition, so every failure gives the same error. With a prior
// revision of 7, revisions 7 and 8 pass and 6 is refused as a step back; without a prior one,
// anything from 1 up passes. The bundle path must end in the revision as plain digits, so revision
// 8 cannot point to the body of release 7, nor to another host.
void SystemContentManifest::validate(std::optional<qint64> prior) const
{
    // The publication time is only checked, never converted: the text is kept as it came, whatever year it names.
    const bool valid = schemaVersion == 1 && revision >= 1 && (!prior || revision >= *prior) &&
                       JsonDecode::isInternetDate(publishedAt) && isSha256Hex(sha256) &&
                       bundleUrl.normalized(QString::NormalizationForm_C) ==
                           u"/api/client/role-content/releases/"_s + QString::number(revision);
    if (!valid)
        throw LibraryFailure::invalid(u"系统资料清单无效。"_s);
}
