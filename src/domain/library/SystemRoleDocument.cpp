/*
 * Converts a document of the system content to and from JSON and compares two documents. Reading
 * checks the presence and type of the members but not whether the checksum and length fit the
 * content. Optional members stay optional throughout, so an absent flag is not turned into its
 * default on the way.
 */
#include "domain/library/SystemRoleDocument.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"
#include "domain/core/TextCharacters.h"

SystemRoleDocument SystemRoleDocument::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    SystemRoleDocument document;
    document.id = JsonDecode::requiredString(o, u"id");
    document.roleId = JsonDecode::requiredString(o, u"roleId");
    document.category = JsonDecode::requiredString(o, u"category");
    document.fileName = JsonDecode::requiredString(o, u"fileName");
    document.title = JsonDecode::requiredString(o, u"title");
    document.order = JsonDecode::requiredInt64(o, u"order");
    document.sha256 = JsonDecode::requiredString(o, u"sha256");
    document.byteLength = JsonDecode::requiredInt64(o, u"byteLength");
    document.content = JsonDecode::requiredString(o, u"content");
    // These four may be missing. The defaults are applied only by the accessors such as
    // isClientVisible(), which lets toJson() tell an absent flag from one that was stated.
    document.clientVisible = JsonDecode::optionalBool(o, u"clientVisible");
    document.enabled = JsonDecode::optionalBool(o, u"enabled");
    document.displayGroup = JsonDecode::optionalString(o, u"displayGroup");
    document.templateDeleted = JsonDecode::optionalBool(o, u"templateDeleted");
    return document;
}

QJsonObject SystemRoleDocument::toJson() const
{
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("roleId"), roleId},
                  {QStringLiteral("category"), category},
                  {QStringLiteral("fileName"), fileName},
                  {QStringLiteral("title"), title},
                  {QStringLiteral("order"), order},
                  {QStringLiteral("sha256"), sha256},
                  {QStringLiteral("byteLength"), byteLength},
                  {QStringLiteral("content"), content}};
    // Kept out of the list above because they may have no value to write.
    JsonEncode::insertIfPresent(o, QStringLiteral("clientVisible"), clientVisible);
    JsonEncode::insertIfPresent(o, QStringLiteral("enabled"), enabled);
    JsonEncode::insertIfPresent(o, QStringLiteral("displayGroup"), displayGroup);
    JsonEncode::insertIfPresent(o, QStringLiteral("templateDeleted"), templateDeleted);
    return o;
}

namespace {

// Canonically equivalent spellings are the same text.
bool sameText(const QString& a, const QString& b)
{
    return TextCharacters::equivalent(a, b);
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // Two absent texts are equal, but an absent text differs from an empty one.
    if (!a || !b)
        return a.has_value() == b.has_value();
    return sameText(*a, *b);
}

} // namespace

// Flags compare as stored, not as they read: an absent `clientVisible` and an explicit true both
// mean visible, yet the documents are unequal. The numbers and flags come first and the content
// last, so that most differences are found before the longest text is compared. A new member must
// be added here by hand.
bool operator==(const SystemRoleDocument& a, const SystemRoleDocument& b)
{
    return a.order == b.order && a.byteLength == b.byteLength && a.clientVisible == b.clientVisible &&
           a.enabled == b.enabled && a.templateDeleted == b.templateDeleted && sameText(a.id, b.id) &&
           sameText(a.roleId, b.roleId) && sameText(a.category, b.category) && sameText(a.fileName, b.fileName) &&
           sameText(a.title, b.title) && sameText(a.sha256, b.sha256) && sameText(a.displayGroup, b.displayGroup) &&
           sameText(a.content, b.content);
}
