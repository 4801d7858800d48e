/*
 * Checks library entries against the shapes and limits an account may hold, and reads roles and
 * plain text out of parsed documents. validate tests key, revision and deletion first, then the
 * size, and only then parses the value and hands it to the index check or the document check. A
 * broken rule leaves through fail as an exception, so code after a check may rely on it. roles is
 * lenient towards malformed elements; the index check builds on it and finds skipped elements by
 * comparing counts.
 */
#include "domain/library/LibraryRules.h"

#include "domain/core/TextCharacters.h"
#include "domain/library/LibraryFailure.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace LibraryRules {

namespace {

constexpr qsizetype maximumKeyLength = 200;
constexpr qsizetype maximumRoles = 100;
constexpr qsizetype maximumRoleNameLength = 60;
constexpr qsizetype maximumTitleLength = 120;
constexpr qsizetype maximumScenes = 100;
constexpr qsizetype maximumSceneNameLength = 80;
constexpr qsizetype maximumReplyLength = 20000;
// Keeps the conversion to int in roles within range; an order beyond it on either side counts as
// 0.
constexpr double orderLimit = 1'000'000;

// Throws and never returns, which is what allows callers to dereference an optional right after
// testing it.
[[noreturn]] void fail(const QString& message)
{
    throw LibraryFailure::invalid(message);
}

// Anchored at both ends: a plain "$" would also accept a key that ends in a line feed.
const QRegularExpression& documentKeyPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral(u"[A-Za-z0-9_-]{1,80}/(角色档案\\.md|我的习惯\\.md|我的话术\\.md|user-[a-f0-9]{32}\\.md)")));
    return pattern;
}

// The same form as the first part of a document key, so that a listed role id can stand before the
// "/" of one.
const QRegularExpression& roleIdPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,80}")));
    return pattern;
}

// A member read as a string: missing or of another type reads as "".
QString stringMember(const LibraryJSON& object, const QString& key)
{
    const auto member = object[key];
    return member ? member->stringValue() : QString();
}

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

bool isBuiltinId(const QString& id)
{
    return std::find(builtinIDs.begin(), builtinIDs.end(), id) != builtinIDs.end();
}

void validateIndex(const LibraryJSON& index)
{
    const QString invalidIndex = QStringLiteral("角色索引无效。");
    const QList<LibraryRole> listed = roles(index);
    const auto member = index[QStringLiteral("roles")];
    if (!member)
        fail(invalidIndex);
    // roles skips malformed elements, so a smaller count means at least one was malformed: five
    // elements, one of them without "baseId", list four and the index is refused.
    if (listed.size() != member->arrayValue().size() || listed.size() > maximumRoles)
        fail(invalidIndex);
    QSet<QString> ids;
    for (const LibraryRole& role : listed) {
        if (ids.contains(role.id))
            fail(invalidIndex);
        ids.insert(role.id);
    }
    // An empty role list fails here too, since no current role can be found among its ids.
    const auto current = index[QStringLiteral("currentRoleId")];
    if (!current || !current->isString() || !ids.contains(current->stringValue()))
        fail(invalidIndex);

    for (const LibraryRole& role : listed) {
        if (!roleIdPattern().match(role.id).hasMatch() || isBlank(role.name) ||
            TextCharacters::count(role.name) > maximumRoleNameLength ||
            !(isBuiltinId(role.baseId) || role.baseId == noBase))
            fail(QStringLiteral("角色名称或基础能力无效。"));
    }

    // Each built-in role must be present with its own name and itself as base; its "order" is not
    // compared and may change.
    for (std::size_t i = 0; i < builtinIDs.size(); ++i) {
        const bool listedIntact = std::any_of(listed.begin(), listed.end(), [i](const LibraryRole& role) {
            return role.id == builtinIDs[i] && role.name == builtinNames[i] && role.baseId == builtinIDs[i];
        });
        if (!listedIntact)
            fail(QStringLiteral("四个内置角色不可改名、删除或修改基础能力。"));
    }
}

void validateDocument(const LibraryJSON& document, const QString& key, bool backupAllowed)
{
    const QString title = stringMember(document, QStringLiteral("title"));
    const QString kind = stringMember(document, QStringLiteral("kind"));
    const auto content = document[QStringLiteral("content")];
    // A default document must have the kind its name calls for. A user document may have any of
    // the three known kinds, and only there does "rules" pass.
    const QString expectedKind = key.endsWith(u"/我的话术.md") ? QStringLiteral("phrases") : QStringLiteral("personal");
    const bool knownKind = kind == u"personal" || kind == u"phrases" || kind == u"rules";
    if (!document.isObject() || isBlank(title) || TextCharacters::count(title) > maximumTitleLength || !knownKind ||
        !content || !content->isString() || !(key.contains(u"/user-") || kind == expectedKind))
        fail(QStringLiteral("用户资料标题、正文或分类无效。"));

    // Scenes are optional and are checked whatever the kind is. A scene's name must not be blank,
    // while its reply may be empty.
    if (const auto scenes = document[QStringLiteral("scenes")]) {
        if (!scenes->isArray() || scenes->arrayValue().size() > maximumScenes)
            fail(QStringLiteral("话术场景无效。"));
        for (const LibraryJSON& scene : scenes->arrayValue()) {
            const auto name = scene[QStringLiteral("name")];
            const auto reply = scene[QStringLiteral("reply")];
            if (!scene.isObject() || !name || !name->isString() || isBlank(name->stringValue()) ||
                TextCharacters::count(name->stringValue()) > maximumSceneNameLength || !reply || !reply->isString() ||
                TextCharacters::count(reply->stringValue()) > maximumReplyLength)
                fail(QStringLiteral("话术场景内容过长或无效。"));
        }
    }

    const auto backup = document[QStringLiteral("backup")];
    if (!backup)
        return;
    // Tested before null: a document may carry a null backup, but the backup itself may not have
    // the member at all.
    if (!backupAllowed)
        fail(QStringLiteral("备份不能嵌套备份。"));
    if (backup->isNull())
        return;
    // Goes one level deep at most, because the nested call passes false. The backup is checked
    // under the same key and so under the same kind rule.
    validateDocument(*backup, key, false);
}

} // namespace

void validate(const LibraryRemoteEntry& entry)
{
    const QString& key = entry.key;
    // The index key has no "/" and cannot match the document pattern, so it is let through by
    // name.
    const bool isIndex = key == rolesKey;
    if (entry.revision < 0 || TextCharacters::count(key) > maximumKeyLength || key.contains(u"..") ||
        (!isIndex && !documentKeyPattern().match(key).hasMatch()))
        fail(QStringLiteral("只允许保存账号自己的资料。"));

    if (entry.deleted) {
        // Only a user's own documents can go; the value of a deletion is never looked at.
        if (key.contains(u"/user-"))
            return;
        fail(QStringLiteral("默认资料不能删除，可以清空正文。"));
    }

    // Counted in bytes, not characters, and before parsing, so oversized text costs no parse. Of
    // characters that take three bytes in UTF-8, at most 524288 / 3 = 174762 fit, less the JSON
    // around them.
    if (entry.value.toUtf8().size() > maximumValueBytes)
        fail(QStringLiteral("单份资料含备份不能超过512KiB。"));

    const LibraryJSON value = LibraryJSON::parse(entry.value);
    if (isIndex)
        validateIndex(value);
    else
        validateDocument(value, key, true);
}

QList<LibraryRole> roles(const LibraryJSON& index)
{
    QList<LibraryRole> result;
    const auto listed = index[QStringLiteral("roles")];
    if (!listed)
        return result;
    for (const LibraryJSON& element : listed->arrayValue()) {
        const auto id = element[QStringLiteral("id")];
        const auto name = element[QStringLiteral("name")];
        const auto baseId = element[QStringLiteral("baseId")];
        if (!id || !id->isString() || !name || !name->isString() || !baseId || !baseId->isString())
            continue;
        int order = 0;
        if (const auto number = element[QStringLiteral("order")]; number && number->isNumber()) {
            // Fractions are cut toward zero, 2.9 to 2 and -2.9 to -2. A missing, non-numeric or
            // out-of-range order leaves 0 and the role is still listed.
            const double value = number->numberValue();
            if (std::isfinite(value) && value >= -orderLimit && value <= orderLimit)
                order = static_cast<int>(std::trunc(value));
        }
        result.append(LibraryRole{id->stringValue(), name->stringValue(), baseId->stringValue(), order});
    }
    // The id breaks ties, so with distinct ids the result does not depend on the element order in
    // the JSON.
    std::stable_sort(result.begin(), result.end(), [](const LibraryRole& a, const LibraryRole& b) {
        return a.order != b.order ? a.order < b.order : a.id < b.id;
    });
    return result;
}

QString documentTitle(QStringView documentName)
{
    const QList<QStringView> characters = TextCharacters::split(documentName);
    QString title;
    // "我的话术.md" splits into seven characters; i runs from 0 to 3 and yields "我的话术". A name of
    // three characters or fewer gives an empty title.
    for (qsizetype i = 0; i + 3 < characters.size(); ++i)
        title += characters[i];
    return title;
}

QString editableText(const LibraryJSON& document)
{
    QStringList parts{stringMember(document, QStringLiteral("content"))};
    if (const auto scenes = document[QStringLiteral("scenes")]) {
        for (const LibraryJSON& scene : scenes->arrayValue()) {
            const auto reply = scene[QStringLiteral("reply")];
            if (!reply || !reply->isString() || isBlank(reply->stringValue()))
                continue;
            parts.append(stringMember(scene, QStringLiteral("name")) + u"：\n" + reply->stringValue());
        }
    }
    // Drops an empty content, which would otherwise put a blank line at the start. Content "A" and
    // a scene "询价" with reply "B" give "A", a blank line, "询价：" and then "B" on its own line.
    parts.removeAll(QString());
    return parts.join(u"\n\n");
}

QList<LibraryRole> builtinRoles()
{
    QList<LibraryRole> roles;
    // The position doubles as "order", so the list is already sorted the way roles would sort it.
    for (std::size_t i = 0; i < builtinIDs.size(); ++i)
        roles.append(
            LibraryRole{builtinIDs[i].toString(), builtinNames[i].toString(), builtinIDs[i].toString(), int(i)});
    return roles;
}

} // namespace LibraryRules
