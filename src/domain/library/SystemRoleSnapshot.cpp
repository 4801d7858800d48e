/*
 * Decodes, encodes, checks and compares one release of the system content. Decoding settles only
 * the shape: fromJson() accepts values such as a negative revision, and validate() is the separate
 * step that refuses them, so a release from outside has to pass both. validate() goes from the
 * cheap checks of the whole release to each document in turn, and last to the templates that must
 * be present. Ids, categories and names are compared in composed form, so that canonically
 * equivalent spellings count as one.
 */
#include "domain/library/SystemRoleSnapshot.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"
#include "domain/core/TextCharacters.h"
#include "domain/library/LibraryFailure.h"
#include "domain/library/LibraryRules.h"

#include <QRegularExpression>
#include <QSet>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

using LibraryRules::builtinIDs;
constexpr std::array<QStringView, 3> categories{u"personal", u"capability", u"knowledge"};
// The account's own documents, which the system content may not pose as (only the first two as personal templates).
constexpr QStringView profileName = LibraryRules::defaults[0];
constexpr QStringView habitsName = LibraryRules::defaults[1];
constexpr QStringView phrasesName = LibraryRules::defaults[2];

// Each limit is itself allowed, and only more than it fails. The byte limits count UTF-8: eight
// documents of the full 2 MiB reach the total of 16 MiB exactly and pass, and one further byte is
// refused.
constexpr qsizetype maximumDocuments = 1000;
constexpr qsizetype maximumRoleNameLength = 120;
constexpr qsizetype maximumTitleLength = 200;
constexpr qsizetype maximumFileNameLength = 120;
constexpr qint64 maximumDocumentBytes = 2 * 1024 * 1024;
constexpr qint64 maximumTotalBytes = 16 * 1024 * 1024;
// An original name travels from release to release and is stored with the release in the cache file, which the
// next launch reads only up to 24 MiB: a thousand of these, written out, fit beside a release of 16 MiB.
constexpr qint64 maximumOriginalNameBytes = 1024;

// Throws, so a check in validate() needs no return after it, and the first broken rule ends the
// validation.
[[noreturn]] void fail(const QString& message)
{
    throw LibraryFailure::invalid(message);
}

// Compares code unit by code unit, so the caller has to compose the text first; a decomposed
// spelling would not be found.
template<std::size_t N>
bool isOneOf(const QString& composedText, const std::array<QStringView, N>& values)
{
    return std::find(values.begin(), values.end(), composedText) != values.end();
}

bool isBlank(const QString& text)
{
    // QChar::isSpace is the Unicode white space with the line and paragraph breaks.
    return text.trimmed().isEmpty();
}

// Anchored at both ends: a plain "$" would also accept an id that ends in a line feed.
const QRegularExpression& documentIdPattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,100}")));
    return pattern;
}

// Keys that compose to the same text fall together, and the last in map order stays.
// composedKeys() walks the same map in the same order, so both keep the same entry for such an id;
// validate() relies on this when it looks up one map with a key of the other.
QMap<QString, QString> composedNames(const QMap<QString, QString>& names)
{
    QMap<QString, QString> result;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        result.insert(TextCharacters::composed(it.key()), TextCharacters::composed(it.value()));
    return result;
}

// Keyed by the composed id, with the name as stored: the bytes the cache file will hold.
QMap<QString, QString> composedKeys(const QMap<QString, QString>& names)
{
    QMap<QString, QString> result;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        result.insert(TextCharacters::composed(it.key()), it.value());
    return result;
}

} // namespace

QString SystemRoleSnapshot::keyName(Key key)
{
    switch (key) {
    case Key::schemaVersion:
        return QStringLiteral("schemaVersion");
    case Key::revision:
        return QStringLiteral("revision");
    case Key::publishedAt:
        return QStringLiteral("publishedAt");
    case Key::roles:
        return QStringLiteral("roles");
    case Key::documents:
        return QStringLiteral("documents");
    }
    return {};
}

std::optional<SystemRoleSnapshot::Key> SystemRoleSnapshot::key(QStringView name)
{
    // A new key has to be added to this list as well as to keyName(), or it would be written but
    // not recognised here.
    for (const Key candidate : {Key::schemaVersion, Key::revision, Key::publishedAt, Key::roles, Key::documents}) {
        if (name == keyName(candidate))
            return candidate;
    }
    return std::nullopt;
}

SystemRoleSnapshot SystemRoleSnapshot::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    SystemRoleSnapshot snapshot;
    // The keys are read in this order, so with several missing the first one is reported.
    snapshot.schemaVersion = JsonDecode::requiredInt64(o, keyName(Key::schemaVersion));
    snapshot.revision = JsonDecode::requiredInt64(o, keyName(Key::revision));
    snapshot.publishedAt = JsonDecode::requiredString(o, keyName(Key::publishedAt));
    snapshot.roles = JsonDecode::required(o, keyName(Key::roles), JsonDecode::listOf<SystemRoleDefinition>);
    snapshot.documents = JsonDecode::required(o, keyName(Key::documents), JsonDecode::listOf<SystemRoleDocument>);
    return snapshot;
}

QJsonObject SystemRoleSnapshot::toJson() const
{
    return QJsonObject{{keyName(Key::schemaVersion), schemaVersion},
                       {keyName(Key::revision), revision},
                       {keyName(Key::publishedAt), publishedAt},
                       {keyName(Key::roles), JsonEncode::listOf(roles)},
                       {keyName(Key::documents), JsonEncode::listOf(documents)}};
}

void SystemRoleSnapshot::validate() const
{
    const QString invalidSnapshot = QStringLiteral("系统资料快照无效。");
    // The count comes first: with as many roles as built-in ids, a duplicate or foreign id leaves
    // a built-in one missing, which the loop over the built-in ids finds.
    if (schemaVersion != 1 || revision < 0 || roles.size() != qsizetype(builtinIDs.size()))
        fail(invalidSnapshot);
    QSet<QString> roleIds;
    for (const SystemRoleDefinition& role : roles)
        roleIds.insert(TextCharacters::composed(role.id));
    for (const QStringView id : builtinIDs) {
        if (!roleIds.contains(id.toString()))
            fail(invalidSnapshot);
    }
    if (roleIds.size() != qsizetype(builtinIDs.size()) || documents.size() > maximumDocuments)
        fail(invalidSnapshot);
    for (const SystemRoleDefinition& role : roles) {
        if (isBlank(role.name) || TextCharacters::count(role.name) > maximumRoleNameLength)
            fail(invalidSnapshot);
    }
    // Ids have to be unique across the whole release, not just within a role, because the original
    // names are keyed by id alone.
    QSet<QString> documentIds;
    documentIds.reserve(documents.size());
    for (const SystemRoleDocument& document : documents) {
        const QString id = TextCharacters::composed(document.id);
        if (documentIds.contains(id))
            fail(invalidSnapshot);
        documentIds.insert(id);
    }

    const QString invalidDocument = QStringLiteral("系统资料校验失败。");
    // The same entries in two forms: the composed name is checked as a file name, the stored one
    // is measured, since its bytes are what the cache file holds.
    const QMap<QString, QString> originals = composedNames(originalNames);
    const QMap<QString, QString> storedOriginals = composedKeys(originalNames);
    QSet<QString> nameKeys;
    nameKeys.reserve(documents.size());
    qint64 totalBytes = 0;
    for (const SystemRoleDocument& document : documents) {
        // Without making the bytes: the running total must stop a release before its content is converted.
        const qint64 bytes = TextCharacters::utf8Length(document.content);
        totalBytes += bytes;
        const QString roleId = TextCharacters::composed(document.roleId);
        const QString category = TextCharacters::composed(document.category);
        const QString fileName = TextCharacters::composed(document.fileName);
        // The id is matched as received, not composed, so only ASCII letters, digits, underscore
        // and hyphen get through.
        if (!isOneOf(roleId, builtinIDs) || !isOneOf(category, categories) ||
            !documentIdPattern().match(document.id).hasMatch() || !safeName(document.fileName))
            fail(invalidDocument);
        // File names are unique per role without regard to case: "Notes.md" and "notes.MD" collide
        // in one role, even under different categories, but may stand in two roles. The slash
        // keeps the parts apart, as safeName() has already refused it in the name.
        const QString nameKey = QString(roleId + u'/' + fileName).toLower();
        if (nameKeys.contains(nameKey))
            fail(invalidDocument);
        nameKeys.insert(nameKey);
        if (isBlank(document.title) || TextCharacters::count(document.title) > maximumTitleLength)
            fail(invalidDocument);
        // Before the hash: a release past the limits is refused without hashing the rest.
        if (document.byteLength != bytes || bytes > maximumDocumentBytes || totalBytes > maximumTotalBytes)
            fail(invalidDocument);
        // The content is converted only here, once its size is known to be within the limits. The
        // published digest may use upper-case digits; hash() gives lower-case ones.
        if (hash(document.content.toUtf8()) != document.sha256.toLower())
            fail(invalidDocument);
        // A document without an original name passes, and an entry whose id is not in this release
        // is not looked at.
        const auto original = originals.constFind(TextCharacters::composed(document.id));
        if (original != originals.cend() && (!safeName(*original) || TextCharacters::utf8Length(storedOriginals.value(
                                                                         original.key())) > maximumOriginalNameBytes))
            fail(invalidDocument);

        const bool personal = category == u"personal";
        // A withdrawn template stays in the release as an empty, hidden personal document. It
        // still needs a byte length of 0 and the digest of empty content to get this far.
        if (document.isTemplateDeleted() && (!personal || document.isClientVisible() || !document.content.isEmpty()))
            fail(QStringLiteral("个人模板删除标记无效。"));
        if (personal && fileName != profileName && fileName != habitsName)
            fail(QStringLiteral("个人模板类别无效。"));
        // Together with the check before it, this keeps the third account name out of every
        // category, while the first two can only be personal. The comparison is case-sensitive,
        // unlike that of the duplicate names.
        if (!personal && (fileName == profileName || fileName == habitsName || fileName == phrasesName))
            fail(QStringLiteral("系统资料不能冒充账号文件。"));
    }

    // Each role needs both personal templates, so four roles mean at least eight documents, and an
    // empty release fails here at the latest. A withdrawn template counts as present.
    for (const QStringView roleId : builtinIDs) {
        for (const QStringView name : {profileName, habitsName}) {
            const bool present = std::any_of(documents.begin(), documents.end(), [&](const SystemRoleDocument& d) {
                return TextCharacters::composed(d.roleId) == roleId &&
                       TextCharacters::composed(d.category) == u"personal" &&
                       TextCharacters::composed(d.fileName) == name;
            });
            if (!present)
                fail(QStringLiteral("系统资料缺少个人模板。"));
        }
    }
}

bool SystemRoleSnapshot::safeName(QStringView name)
{
    if (name.isEmpty() || TextCharacters::count(name) > maximumFileNameLength)
        return false;
    const QString composed = TextCharacters::composed(name);
    // The ending may be in any case, so "notes.MD" passes. Two dots in a row are refused anywhere,
    // not only as a path step: "notes..md" fails.
    if (!composed.toLower().endsWith(u".md") || composed.contains(u".."))
        return false;
    // Scalar by scalar, so that a separator followed by a combining mark is still refused.
    for (const char32_t scalar : name.toUcs4()) {
        if (scalar == U'/' || scalar == U'\\' || scalar == U':')
            return false;
        // Control and format characters are mostly invisible, such as a line feed or the
        // right-to-left override U+202E, and could make a name look like another.
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return false;
    }
    return true;
}

QString SystemRoleSnapshot::hash(QByteArrayView bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failure of the library is no fault of the release, so it is thrown as a different
    // exception from the one fail() uses.
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
    // The length is passed explicitly because a digest may contain zero bytes; its 32 bytes become
    // 64 digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

bool operator==(const SystemRoleSnapshot& a, const SystemRoleSnapshot& b)
{
    if (a.schemaVersion != b.schemaVersion || a.revision != b.revision ||
        !TextCharacters::equivalent(a.publishedAt, b.publishedAt) || a.roles != b.roles || a.documents != b.documents)
        return false;
    // The maps are composed only when they differ as stored, which spares the copies in the usual
    // equal case. For roles and documents the order in the list counts too.
    return a.originalNames == b.originalNames || composedNames(a.originalNames) == composedNames(b.originalNames);
}
