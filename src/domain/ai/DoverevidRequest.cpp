/*
 * Converts the AI reply request to and from JSON, and builds its role part from the account
 * library. Decoding descends from the request through its context and role context to their lists.
 * A wrong value at any level throws, so no half-filled request is returned. Each toJson writes the
 * keys its fromJson reads, so a key renamed in one must be renamed in the other. librarySnapshot
 * takes no JSON: it reads the library state and yields a role context that toJson can then write.
 */
#include "domain/ai/DoverevidRequest.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"
#include "domain/library/LibraryFailure.h"
#include "domain/library/LibraryRules.h"
#include "domain/library/LibraryState.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Accepts any keys but only string values; one value of another type fails the whole map.
QMap<QString, QString> stringMap(const QJsonValue& value)
{
    const QJsonObject object = JsonDecode::object(value);
    QMap<QString, QString> map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        try {
            map.insert(it.key(), JsonDecode::string(it.value()));
        } catch (const DecodingError& error) {
            // inContext returns a new error with the key put in front of its path, so the result
            // has to be thrown: a number under "a.md" reads "a.md: expected a string, got a
            // number".
            throw error.inContext(it.key());
        }
    }
    return map;
}

// The writing counterpart of stringMap.
QJsonObject stringObject(const QMap<QString, QString>& map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// A standard document's text: its "content" when the document is live, parses and holds a string there.
QString standardDocumentText(const LibraryState& state, const QString& key)
{
    const std::optional<LibraryJSON> value = state.value(key);
    if (!value)
        return {};
    const std::optional<LibraryJSON> content = (*value)[u"content"_s];
    return content && content->isString() ? content->stringValue() : QString();
}

// Lenient, unlike JsonDecode::string: a missing member and one of another type both read as empty
// text instead of throwing.
QString stringMember(const LibraryJSON& value, const QString& key)
{
    const std::optional<LibraryJSON> member = value[key];
    return member && member->isString() ? member->stringValue() : QString();
}

} // namespace

DoverevidRequest::Message DoverevidRequest::Message::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    // The values fill the fields by position. Both are strings, so swapping them, or the fields in
    // the struct, would still compile.
    return {JsonDecode::requiredString(o, u"speaker"), JsonDecode::requiredString(o, u"text")};
}

QJsonObject DoverevidRequest::Message::toJson() const
{
    return {{u"speaker"_s, speaker}, {u"text"_s, text}};
}

DoverevidRequest::Knowledge DoverevidRequest::Knowledge::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    return {JsonDecode::requiredString(o, u"fileName"), JsonDecode::requiredString(o, u"content")};
}

QJsonObject DoverevidRequest::Knowledge::toJson() const
{
    return {{u"fileName"_s, fileName}, {u"content"_s, content}};
}

DoverevidRequest::Context DoverevidRequest::Context::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    // The list's key is required even when there are no messages; toJson writes an empty array for
    // that case.
    return {JsonDecode::requiredString(o, u"screenText"),
            JsonDecode::required(o, u"structuredMessages", JsonDecode::listOf<Message>)};
}

QJsonObject DoverevidRequest::Context::toJson() const
{
    return {{u"screenText"_s, screenText}, {u"structuredMessages"_s, JsonEncode::listOf(structuredMessages)}};
}

DoverevidRequest::RoleContext::UserContent DoverevidRequest::RoleContext::UserContent::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    // Four strings matched to the fields by position: keep this order equal to the declaration
    // order.
    return {JsonDecode::requiredString(o, u"id"), JsonDecode::requiredString(o, u"title"),
            JsonDecode::requiredString(o, u"kind"), JsonDecode::requiredString(o, u"content")};
}

QJsonObject DoverevidRequest::RoleContext::UserContent::toJson() const
{
    return {{u"id"_s, id}, {u"title"_s, title}, {u"kind"_s, kind}, {u"content"_s, content}};
}

DoverevidRequest::RoleContext DoverevidRequest::RoleContext::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    RoleContext role;
    role.id = JsonDecode::requiredString(o, u"id");
    role.name = JsonDecode::requiredString(o, u"name");
    role.documents = JsonDecode::required(o, u"documents", stringMap);
    role.knowledge = JsonDecode::required(o, u"knowledge", JsonDecode::listOf<Knowledge>);
    // The last three fields may be absent. They then stay unset, and toJson leaves their keys out
    // again.
    role.librarySchema = JsonDecode::optionalInt64(o, u"librarySchema");
    role.baseRoleId = JsonDecode::optionalString(o, u"baseRoleId");
    role.userContent = JsonDecode::optional(o, u"userContent", JsonDecode::listOf<UserContent>);
    return role;
}

QJsonObject DoverevidRequest::RoleContext::toJson() const
{
    QJsonObject object{{u"id"_s, id},
                       {u"name"_s, name},
                       {u"documents"_s, stringObject(documents)},
                       {u"knowledge"_s, JsonEncode::listOf(knowledge)}};
    JsonEncode::insertIfPresent(object, u"librarySchema"_s, librarySchema);
    JsonEncode::insertIfPresent(object, u"baseRoleId"_s, baseRoleId);
    // Only an unset list drops the key; a list that is set but empty is written as [].
    if (userContent)
        object.insert(u"userContent"_s, JsonEncode::listOf(*userContent));
    return object;
}

DoverevidRequest::RoleContext DoverevidRequest::RoleContext::librarySnapshot(const LibraryState& state)
{
    // Both checks come before anything is read from the role, so a caller gets either a complete
    // snapshot or the exception.
    if (!state.ready)
        throw LibraryFailure::notReady();
    const std::optional<LibraryRole> role = state.currentRole();
    if (!role)
        throw LibraryFailure::notReady();

    RoleContext context;
    context.id = role->id;
    context.name = role->name;
    // Documents are looked up under "<role id>/<name>". Both names are inserted even when no text
    // is found, so a missing document is sent as an empty string, not as a missing key.
    for (const QString& document : {roleProfileDocument, habitsDocument})
        context.documents.insert(document, standardDocumentText(state, role->id + u'/' + document));
    context.librarySchema = 1;
    context.baseRoleId = role->baseId;

    // The prefix holds the "/": a role "r10" is not part of role "r1". Keys are visited in ascending order:
    // the entry check admits only ASCII role ids and names from the basic plane, whose UTF-16 order (the
    // map's) is their code point order.
    const QString prefix = role->id + u'/';
    QList<UserContent> userContent;
    for (auto it = state.entries.cbegin(); it != state.entries.cend(); ++it) {
        if (!it.key().startsWith(prefix))
            continue;
        // Entries without a readable value are skipped rather than failing the snapshot.
        const std::optional<LibraryJSON> value = state.value(it.key());
        if (!value)
            continue;
        // A document without a string "kind" yields empty text here and is filtered out by the
        // next test.
        const QString kind = stringMember(*value, u"kind"_s);
        if (kind != u"phrases" && kind != u"rules")
            continue;
        // Trimming serves only the blank test; the text is sent with its own whitespace.
        const QString text = LibraryRules::editableText(*value);
        if (text.trimmed().isEmpty())
            continue;
        // For role "r1" the prefix "r1/" has 3 characters, so the key "r1/rules/a" gives the id
        // "rules/a".
        userContent.append({it.key().mid(prefix.size()), stringMember(*value, u"title"_s), kind, text});
    }
    // Set even when nothing matched, so a snapshot always writes "userContent". The knowledge list
    // is left empty.
    context.userContent = userContent;
    return context;
}

DoverevidRequest DoverevidRequest::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    DoverevidRequest request;
    request.requestId = JsonDecode::requiredString(o, u"requestId");
    request.roleId = JsonDecode::requiredString(o, u"roleId");
    request.sourceApp = JsonDecode::requiredString(o, u"sourceApp");
    // The field's default value is no fallback here: a request without this key fails to decode.
    request.platform = JsonDecode::requiredString(o, u"platform");
    request.instruction = JsonDecode::requiredString(o, u"instruction");
    request.context = JsonDecode::required(o, u"context", Context::fromJson);
    request.screenImageBase64 = JsonDecode::requiredString(o, u"screenImageBase64");
    request.roleContext = JsonDecode::required(o, u"roleContext", RoleContext::fromJson);
    return request;
}

QJsonObject DoverevidRequest::toJson() const
{
    // QJsonObject keeps its keys sorted, so the order of these lines does not affect the body.
    return {{u"requestId"_s, requestId},
            {u"roleId"_s, roleId},
            {u"sourceApp"_s, sourceApp},
            {u"platform"_s, platform},
            {u"instruction"_s, instruction},
            {u"context"_s, context.toJson()},
            {u"screenImageBase64"_s, screenImageBase64},
            {u"roleContext"_s, roleContext.toJson()}};
}
