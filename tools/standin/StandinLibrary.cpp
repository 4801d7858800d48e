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

QString StandinLibrary::builtinIndex()
{
    struct Role
    {
        const char* id;
        const char* name;
    };
    static const Role builtins[] = {{"personal-daily", "个人日常"},
                                    {"sales-recruitment", "招商销售"},
                                    {"retail-sales", "零售销售"},
                                    {"cash-sales", "相亲销售"}};
    QJsonArray roles;
    int order = 0;
    for (const Role& role : builtins) {
        const QString id = QString::fromUtf8(role.id);
        roles.append(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("name"), QString::fromUtf8(role.name)},
                                 {QStringLiteral("baseId"), id},
                                 {QStringLiteral("order"), order++}});
    }
    const QJsonObject index{{QStringLiteral("roles"), roles},
                            {QStringLiteral("currentRoleId"), QString::fromUtf8(builtins[0].id)}};
    return QString::fromUtf8(QJsonDocument(index).toJson(QJsonDocument::Compact));
}

QMap<QString, StandinLibraryEntry>& StandinLibrary::library(const QString& userId)
{
    auto found = m_libraries.find(userId);
    if (found == m_libraries.end()) {
        const QString rolesKey = QStringLiteral("roles");
        found = m_libraries.insert(userId, {{rolesKey, StandinLibraryEntry{rolesKey, 1, false, builtinIndex()}}});
    }
    return *found;
}

QList<StandinLibraryEntry> StandinLibrary::entries(const QString& userId)
{
    return library(userId).values();
}

std::optional<StandinLibraryEntry> StandinLibrary::entry(const QString& userId, const QString& key)
{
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
