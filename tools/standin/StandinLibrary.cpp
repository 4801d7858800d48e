/*
 * Holds a map of documents per user in memory and serves reads, edits and the fetch answer from
 * it. Calls that take a user go through library(), which fills a missing map with the built-in
 * index and documents, so even a read creates a library. store() puts an entry in as given, while
 * change() works out the next revision from the one held. The inner map is sorted by key, which
 * gives entries() and snapshot() their order.
 */
#include "StandinLibrary.h"

#include <QJsonArray>
#include <QJsonDocument>

QJsonObject StandinLibraryEntry::toJson() const
{
    return {{QStringLiteral("key"), key},
            {QStringLiteral("revision"), revision},
            {QStringLiteral("deleted"), deleted},
            {QStringLiteral("value"), value}};
}

namespace {

struct BuiltinRole
{
    const char* id;
    const char* name;
};

// The order counts: builtinIndex() numbers the roles 0 to 3 by position and makes the first one
// the current role.
constexpr BuiltinRole builtins[] = {{"personal-daily", "个人日常"},
                                    {"sales-recruitment", "招商销售"},
                                    {"retail-sales", "零售销售"},
                                    {"cash-sales", "相亲销售"}};

// A document's value is JSON carried as text, so it ends up as a string inside the entry's own
// JSON, not as a nested object.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

QString StandinLibrary::builtinIndex()
{
    QJsonArray roles;
    int order = 0;
    for (const BuiltinRole& role : builtins) {
        const QString id = QString::fromUtf8(role.id);
        roles.append(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("name"), QString::fromUtf8(role.name)},
                                 {QStringLiteral("baseId"), id},
                                 {QStringLiteral("order"), order++}});
    }
    return compact(QJsonObject{{QStringLiteral("roles"), roles},
                               {QStringLiteral("currentRoleId"), QString::fromUtf8(builtins[0].id)}});
}

QList<StandinLibraryEntry> StandinLibrary::builtinDocuments()
{
    struct Document
    {
        const char* fileName;
        const char* title;
        const char* kind;
        const char* content;
    };
    static const Document documents[] = {
        {"角色档案.md", "角色档案", "personal", "# 角色档案\n\n%1的角色档案。"},
        {"我的习惯.md", "我的习惯", "personal", "# 我的习惯\n\n%1的说话习惯。"},
        {"我的话术.md", "我的话术", "phrases", "# 我的话术\n\n%1的常用话术。"},
    };
    QList<StandinLibraryEntry> entries;
    for (const BuiltinRole& role : builtins) {
        for (const Document& document : documents) {
            // Keys are role id, slash, file name, for example "personal-daily/我的话术.md"; the index
            // alone sits under the plain key "roles".
            const QString key = QString::fromUtf8(role.id) + u'/' + QString::fromUtf8(document.fileName);
            const QString content = QString::fromUtf8(document.content).arg(QString::fromUtf8(role.name));
            entries.append({key, 1, false,
                            compact({{QStringLiteral("title"), QString::fromUtf8(document.title)},
                                     {QStringLiteral("kind"), QString::fromUtf8(document.kind)},
                                     {QStringLiteral("content"), content}})});
        }
    }
    return entries;
}

// The reference points into m_libraries. Finish with it before asking for another user, since
// inserting into a QHash can move its values.
QMap<QString, StandinLibraryEntry>& StandinLibrary::library(const QString& userId)
{
    auto found = m_libraries.find(userId);
    if (found == m_libraries.end()) {
        const QString rolesKey = QStringLiteral("roles");
        QMap<QString, StandinLibraryEntry> documents{
            {rolesKey, StandinLibraryEntry{rolesKey, 1, false, builtinIndex()}}};
        for (const StandinLibraryEntry& entry : builtinDocuments())
            documents.insert(entry.key, entry);
        found = m_libraries.insert(userId, documents);
    }
    return *found;
}

QList<StandinLibraryEntry> StandinLibrary::entries(const QString& userId)
{
    return library(userId).values();
}

std::optional<StandinLibraryEntry> StandinLibrary::entry(const QString& userId, const QString& key)
{
    // A deleted document is still found here, with its deleted flag set; nullopt means the library
    // has no entry under the key.
    const QMap<QString, StandinLibraryEntry>& documents = library(userId);
    const auto found = documents.find(key);
    if (found == documents.end())
        return std::nullopt;
    return *found;
}

void StandinLibrary::store(const QString& userId, const StandinLibraryEntry& entry)
{
    library(userId).insert(entry.key, entry);
}

StandinLibraryEntry StandinLibrary::change(const QString& userId, const QString& key, const QString& value,
                                           bool deleted)
{
    QMap<QString, StandinLibraryEntry>& documents = library(userId);
    // A tombstone keeps its revision, so writing over a deleted document at revision 3 gives 4
    // rather than starting again at 1.
    const qint64 revision = documents.contains(key) ? documents.value(key).revision : 0;
    const StandinLibraryEntry stored{key, revision + 1, deleted, value};
    documents.insert(key, stored);
    return stored;
}

QJsonObject StandinLibrary::snapshot(const QString& userId)
{
    QJsonArray entries;
    for (const StandinLibraryEntry& entry : library(userId))
        entries.append(entry.toJson());
    return {{QStringLiteral("schema"), 1}, {QStringLiteral("userId"), userId}, {QStringLiteral("entries"), entries}};
}
