#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// One stored version of one library document, as the service sends it.
struct StandinLibraryEntry
{
    QString key;
    qint64 revision = 0;
    bool deleted = false;
    QString value;

    QJsonObject toJson() const;

    friend bool operator==(const StandinLibraryEntry&, const StandinLibraryEntry&) = default;
};

// The account libraries of the stand-in's users, one per user. A library comes into being at its first
// access, holding the index of the four built-in roles and each built-in role's profile, habits and phrases, all
// at revision 1 (only a stored document can be edited). Documents are stored as they come:
// the stand-in checks revisions, not contents, so a client's own checks are what a test exercises.
class StandinLibrary
{
public:
    // The "roles" index a new library starts with, as compact JSON text.
    static QString builtinIndex();
    // The profile, habits and phrases of each built-in role a new library holds, at revision 1, by role then name.
    static QList<StandinLibraryEntry> builtinDocuments();

    // Every entry of the user's library, tombstones included, in key order.
    QList<StandinLibraryEntry> entries(const QString& userId);
    std::optional<StandinLibraryEntry> entry(const QString& userId, const QString& key);
    // Stores the entry exactly as given (any revision): the state a test wants the service to be in.
    void store(const QString& userId, const StandinLibraryEntry& entry);
    // Changes a document as an upload from another device would: the revision goes up by one (a new key
    // gets revision 1). Returns the stored entry.
    StandinLibraryEntry change(const QString& userId, const QString& key, const QString& value, bool deleted = false);
    // The answer of a fetch: schema 1, the user and every entry.
    QJsonObject snapshot(const QString& userId);
    // Forgets every library.
    void clear() { m_libraries.clear(); }

private:
    QMap<QString, StandinLibraryEntry>& library(const QString& userId);

    QHash<QString, QMap<QString, StandinLibraryEntry>> m_libraries;
};
