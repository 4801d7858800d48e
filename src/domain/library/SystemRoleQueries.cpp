// The queries of SystemRoleSnapshot, the carrying of original names and the packaged snapshot.
#include "domain/library/SystemRoleSnapshot.h"

#include "domain/core/TextCharacters.h"
#include "domain/library/LibraryResourceFolder.h"
#include "domain/library/LibraryResources.h"
#include "domain/library/LibraryRules.h"
#include "domain/library/SystemKnowledgeIndex.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <tuple>

using namespace Qt::Literals::StringLiterals;
using TextCharacters::equivalent;

namespace {

constexpr QStringView personalCategory = u"personal";
constexpr QStringView capabilityCategory = u"capability";
constexpr QStringView knowledgeCategory = u"knowledge";
// These three depend on the order of LibraryRules::defaults; reordering that list would change
// which document counts as phrases or as personal.
constexpr QStringView profileName = LibraryRules::defaults[0];
constexpr QStringView habitsName = LibraryRules::defaults[1];
constexpr QStringView phrasesName = LibraryRules::defaults[2];
constexpr QStringView replacementsName = u"违禁词替换.md";
constexpr QStringView productsName = u"产品库.md";

bool isBuiltinBase(const QString& base)
{
    return std::any_of(LibraryRules::builtinIDs.begin(), LibraryRules::builtinIDs.end(),
                       [&](QStringView id) { return equivalent(base, id); });
}

// Neither switched off nor withdrawn: what every query that selects or reads documents requires.
bool isServing(const SystemRoleDocument& document)
{
    return document.isEnabled() && !document.isTemplateDeleted();
}

bool isInPersonalGroup(const SystemRoleDocument& document)
{
    // A document without a display group is not in the personal one. The group moves a document
    // between listings: roleSupplements() takes what knowledge() leaves out.
    return document.displayGroup && equivalent(*document.displayGroup, personalCategory);
}

// The name recorded for a document id. An exact key is the usual case; the scan only runs for an id the map
// lacks, in case a key is spelt differently but equivalently.
const QString* originalNameOf(const QMap<QString, QString>& names, const QString& id)
{
    // The pointer refers into the map, so it may be used only while the map lives and is not
    // changed.
    if (const auto exact = names.constFind(id); exact != names.cend())
        return &exact.value();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (equivalent(it.key(), id))
            return &it.value();
    }
    return nullptr;
}

// By order, then by id; stable, so release order decides among equal ids.
QList<SystemRoleDocument> sorted(QList<SystemRoleDocument> documents)
{
    // For example, (order 2, "a"), (1, "z") and (1, "b") become (1, "b"), (1, "z") and (2, "a").
    // Ids are compared by code units here, not by equivalence.
    std::stable_sort(documents.begin(), documents.end(), [](const SystemRoleDocument& a, const SystemRoleDocument& b) {
        if (a.order != b.order)
            return a.order < b.order;
        return a.id < b.id;
    });
    return documents;
}

// Lower case by the rules of the user's locale, after composition, so that containment ignores both case and
// spelling differences.
} // namespace

// Finds a document under its present file name or the original name recorded for its id, so a name
// used before a rename still works. The first match in release order wins, even if it matches by
// original name and a later document bears the name itself. Category and client visibility play no
// part: a hidden document can be read.
std::optional<QString> SystemRoleSnapshot::read(const QString& base, const QString& name) const
{
    for (const SystemRoleDocument& document : documents) {
        if (!equivalent(document.roleId, base) || !isServing(document))
            continue;
        if (equivalent(document.fileName, name))
            return document.content;
        const QString* original = originalNameOf(originalNames, document.id);
        if (original && equivalent(*original, name))
            return document.content;
    }
    return std::nullopt;
}

LibraryJSON SystemRoleSnapshot::templateFor(const QString& base, const QString& document) const
{
    // The phrases are the account's own: the system content never supplies them.
    if (equivalent(document, phrasesName))
        return LibraryJSON::fromJson(
            LibraryResources::templateFor(LibraryRules::noBase.toString(), phrasesName.toString()));
    // The role without a base, and a document that is missing or not serving, give a template with
    // empty content, not an error.
    const QString content =
        equivalent(base, LibraryRules::noBase) ? QString() : read(base, document).value_or(QString());
    return LibraryJSON::object({{u"title"_s, LibraryJSON::string(LibraryRules::documentTitle(document))},
                                {u"kind"_s, LibraryJSON::string(personalCategory.toString())},
                                {u"content"_s, LibraryJSON::string(content)}});
}

// Includes documents hidden from the client; visibleDocuments() is the listing without them.
QList<SystemRoleDocument> SystemRoleSnapshot::documentsFor(const QString& base, const QString& category) const
{
    QList<SystemRoleDocument> result;
    for (const SystemRoleDocument& document : documents) {
        if (equivalent(document.roleId, base) && equivalent(document.category, category) && isServing(document))
            result.append(document);
    }
    return sorted(std::move(result));
}

QList<SystemRoleDocument> SystemRoleSnapshot::visibleDocuments(const QString& base, const QString& category) const
{
    QList<SystemRoleDocument> result = documentsFor(base, category);
    result.removeIf([](const SystemRoleDocument& document) { return !document.isClientVisible(); });
    return result;
}

// Documents of another category that are shown in the personal group. A knowledge document with
// display group "personal" appears here and not in knowledge().
QList<SystemRoleDocument> SystemRoleSnapshot::roleSupplements(const QString& base) const
{
    QList<SystemRoleDocument> result;
    for (const SystemRoleDocument& document : documents) {
        if (equivalent(document.roleId, base) && !equivalent(document.category, personalCategory) &&
            isInPersonalGroup(document) && document.isClientVisible() && isServing(document))
            result.append(document);
    }
    return sorted(std::move(result));
}

// A role that is not built in has no entries to hide, so all its documents are visible. For a
// built-in role the first document of that name decides, even if a later one would be visible, and
// a name the snapshot lacks counts as hidden.
bool SystemRoleSnapshot::personalVisible(const QString& base, const QString& name) const
{
    if (!isBuiltinBase(base))
        return true;
    for (const SystemRoleDocument& document : documents) {
        if (equivalent(document.roleId, base) && equivalent(document.category, personalCategory) &&
            equivalent(document.fileName, name))
            return document.isClientVisible() && isServing(document);
    }
    return false;
}

// Unlike personalVisible(), this ignores client visibility and looks past a withdrawn document to
// later ones. A serving document with `clientVisible` false is therefore available as a template
// though not visible.
bool SystemRoleSnapshot::templateAvailable(const QString& base, const QString& name) const
{
    return std::any_of(documents.begin(), documents.end(), [&](const SystemRoleDocument& document) {
        return equivalent(document.roleId, base) && equivalent(document.category, personalCategory) &&
               equivalent(document.fileName, name) && isServing(document);
    });
}

bool SystemRoleSnapshot::isReplacements(const SystemRoleDocument& document) const
{
    if (!equivalent(document.category, capabilityCategory))
        return false;
    if (equivalent(document.fileName, replacementsName))
        return true;
    // The original name keeps the replacements document recognisable after the service renames its
    // file.
    const QString* original = originalNameOf(originalNames, document.id);
    return original && equivalent(*original, replacementsName);
}

QList<SystemRoleDocument> SystemRoleSnapshot::knowledge(const QString& base, const QString& search) const
{
    QList<SystemRoleDocument> result = visibleDocuments(base, knowledgeCategory.toString());
    result.removeIf(isInPersonalGroup);
    if (search.isEmpty())
        return result;
    // The default locale, read anew for each search. A SystemKnowledgeIndex gives the same result
    // only if it was built with the same locale.
    const QLocale locale;
    const QString needle = SystemKnowledgeIndex::searchable(locale, search);
    result.removeIf([&](const SystemRoleDocument& document) {
        // The title is tried first, which spares composing and lower-casing the whole content when
        // it already matches.
        return !SystemKnowledgeIndex::searchable(locale, document.title).contains(needle) &&
               !SystemKnowledgeIndex::searchable(locale, document.content).contains(needle);
    });
    return result;
}

// Returns a copy of this snapshot in which every document has an original name, inherited from the
// previous snapshot where the document was known. If an id had the file name "A" before and has
// "B" now, "A" is recorded; a later change to "C" still finds "A" in the previous names. read()
// and isReplacements() rely on this.
SystemRoleSnapshot SystemRoleSnapshot::retainingSemantics(const SystemRoleSnapshot& previous) const
{
    // The first previous document under each key, keys in composed form.
    using MatchKey = std::tuple<QString, QString, QString>;
    // The maps point into `previous.documents`, which stays untouched while they are in use. Role
    // and category belong to the key, so an id that turns up under another role inherits nothing.
    QMap<MatchKey, const SystemRoleDocument*> byId;
    // Only against the packaged snapshot, whose ids are made up locally: there the file name stands in for the id.
    QMap<MatchKey, const SystemRoleDocument*> byFileName;
    const bool previousIsPackaged = previous.revision == 0;
    for (const SystemRoleDocument& p : previous.documents) {
        const QString roleId = TextCharacters::composed(p.roleId);
        const QString category = TextCharacters::composed(p.category);
        const MatchKey id{TextCharacters::composed(p.id), roleId, category};
        if (!byId.contains(id))
            byId.insert(id, &p);
        const MatchKey fileName{roleId, category, TextCharacters::composed(p.fileName)};
        if (previousIsPackaged && !byFileName.contains(fileName))
            byFileName.insert(fileName, &p);
    }

    SystemRoleSnapshot result = *this;
    for (const SystemRoleDocument& d : documents) {
        const QString roleId = TextCharacters::composed(d.roleId);
        const QString category = TextCharacters::composed(d.category);
        const SystemRoleDocument* match = byId.value(MatchKey{TextCharacters::composed(d.id), roleId, category});
        if (!match && previousIsPackaged)
            match = byFileName.value(MatchKey{roleId, category, TextCharacters::composed(d.fileName)});
        // A document without a predecessor starts with its own file name as the original.
        QString name = d.fileName;
        if (match) {
            // A previous snapshot may have no name recorded for the document, as the packaged one
            // does; its file name is then the oldest one known.
            const QString* original = originalNameOf(previous.originalNames, match->id);
            name = original ? *original : match->fileName;
        }
        result.originalNames.insert(d.id, name);
    }
    return result;
}

const SystemRoleSnapshot& SystemRoleSnapshot::packaged()
{
    // Built on first use, safely against concurrent first use, and kept for the life of the process.
    static const SystemRoleSnapshot snapshot = packaged(*LibraryResources::shared());
    return snapshot;
}

// Builds a snapshot from the seed folder in the shape of a release. Entries that are malformed or
// whose file cannot be read are skipped without an error, so the result may hold roles without
// documents.
SystemRoleSnapshot SystemRoleSnapshot::packaged(const LibraryResourceFolder& seeds)
{
    SystemRoleSnapshot snapshot;
    snapshot.schemaVersion = 1;
    // Marks the snapshot as packaged for retainingSemantics(). Releases cannot collide with it,
    // since a valid manifest starts at revision 1.
    snapshot.revision = 0;
    snapshot.publishedAt = u"1970-01-01T00:00:00Z"_s;
    // Ids and names are paired by position, so both lists must keep the same order and length.
    for (qsizetype i = 0; i < qsizetype(LibraryRules::builtinIDs.size()); ++i)
        snapshot.roles.append(
            {LibraryRules::builtinIDs[i].toString(), LibraryRules::builtinNames[i].toString(), qint64(i)});

    QJsonArray manifestEntries;
    // A missing or mistyped "files" gives an empty array and thus no documents.
    if (const std::optional<QJsonValue>& manifest = seeds.manifest())
        manifestEntries = manifest->toObject().value(u"files").toArray();
    // The phrases are the account's own. The rest are numbered in manifest order, and an entry skipped later keeps
    // its number to itself.
    QJsonArray entries;
    for (const QJsonValue& entry : std::as_const(manifestEntries)) {
        const QJsonValue fileName = entry.toObject().value(u"fileName");
        // Malformed entries are kept for now so that they take up a number. From A, the phrases, a
        // broken entry and B, A gets order 0, the broken entry uses up 1 and B gets 2.
        if (!(entry.isObject() && fileName.isString() && equivalent(fileName.toString(), phrasesName)))
            entries.append(entry);
    }

    for (qsizetype order = 0; order < entries.size(); ++order) {
        const QJsonObject entry = entries[order].toObject();
        const QJsonValue roleIdValue = entry.value(u"roleId");
        const QJsonValue fileNameValue = entry.value(u"fileName");
        if (!entries[order].isObject() || !roleIdValue.isString() || !fileNameValue.isString())
            continue;
        const QString roleId = roleIdValue.toString();
        const QString fileName = fileNameValue.toString();
        const bool isProducts = equivalent(fileName, productsName);
        // The products file lies in a subfolder of the seeds, but the document keeps the plain
        // file name, by which queries look it up.
        const std::optional<QString> content =
            seeds.read(roleId, isProducts ? u"knowledge/"_s + productsName : fileName);
        if (!content)
            continue;

        SystemRoleDocument document;
        // Derived from role and file name alone, so the id stays the same between runs and when
        // the content changes.
        document.id = u"package-"_s + hash(QString(roleId + u'/' + fileName).toUtf8());
        document.roleId = roleId;
        // Whatever is neither a personal document nor the products file counts as a capability,
        // the replacements document included, as isReplacements() requires.
        if (equivalent(fileName, profileName) || equivalent(fileName, habitsName))
            document.category = personalCategory.toString();
        else if (isProducts)
            document.category = knowledgeCategory.toString();
        else
            document.category = capabilityCategory.toString();
        document.fileName = fileName;
        document.title = LibraryRules::documentTitle(fileName);
        document.order = order;
        // Checksum and length are both taken from the UTF-8 form, as for a released document; the
        // length of the QString would count UTF-16 units.
        const QByteArray bytes = content->toUtf8();
        document.sha256 = hash(bytes);
        document.byteLength = bytes.size();
        document.content = *content;
        snapshot.documents.append(std::move(document));
    }
    return snapshot;
}
