#pragma once

#include "domain/library/LibraryJSON.h"
#include "domain/library/SystemRoleDefinition.h"
#include "domain/library/SystemRoleDocument.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>

class LibraryResourceFolder;

// One release of the system content (the four built-in roles and their documents), with the names by which the
// client has known each document since it first appeared.
struct SystemRoleSnapshot
{
    // The keys of the release body.
    enum class Key { schemaVersion, revision, publishedAt, roles, documents };
    static QString keyName(Key key);
    // std::nullopt for a string that is no key.
    static std::optional<Key> key(QStringView name);

    qint64 schemaVersion = 1;
    qint64 revision = 0;
    // As published; not interpreted here.
    QString publishedAt;
    QList<SystemRoleDefinition> roles;
    // In release order.
    QList<SystemRoleDocument> documents;
    // Document id → the document's original name. Not part of the release body: decoding leaves it empty and
    // encoding never writes it.
    QMap<QString, QString> originalNames;

    // Throws DecodingError for a missing key or a value of the wrong type; unknown keys are ignored.
    static SystemRoleSnapshot fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    // Throws LibraryFailure::invalid with the text of the first rule the release breaks.
    void validate() const;

    // Whether a document may carry this file name.
    static bool safeName(QStringView name);
    // SHA-256 as 64 lower-case hexadecimal digits.
    static QString hash(QByteArrayView bytes);

    // Queries, keyed by the base of a role: a built-in role's id or "none". Linear scans; callable
    // on any thread with a copy.

    // The content of the first enabled, not withdrawn document of `base` that carries `name` now
    // or carried it originally.
    std::optional<QString> read(const QString& base, const QString& name) const;
    // The starting value of an account document: {"title", "kind": "personal", "content"}; the
    // seed template of "none" for "我的话术.md".
    LibraryJSON templateFor(const QString& base, const QString& document) const;
    // The role's enabled, not withdrawn documents of `category`, by order then id. (The field holds
    // the name `documents`.)
    QList<SystemRoleDocument> documentsFor(const QString& base, const QString& category) const;
    // documentsFor() without the hidden ones.
    QList<SystemRoleDocument> visibleDocuments(const QString& base, const QString& category) const;
    // The non-personal documents shown with the personal ones, by order then id.
    QList<SystemRoleDocument> roleSupplements(const QString& base) const;
    // Whether the editor shows that personal document; always for a base that is not built in.
    bool personalVisible(const QString& base, const QString& name) const;
    // Whether a system template for that personal document is on offer, hidden or not.
    bool templateAvailable(const QString& base, const QString& name) const;
    // Whether the document is its role's replacement-rule document.
    bool isReplacements(const SystemRoleDocument& document) const;
    // The role's visible knowledge outside the personal group whose title or content contains
    // `search`, ignoring case by the user's locale; all of it for an empty search.
    QList<SystemRoleDocument> knowledge(const QString& base, const QString& search) const;

    // This release with its original names completed from `previous`, the release in use.
    SystemRoleSnapshot retainingSemantics(const SystemRoleSnapshot& previous) const;
    // Built once from the process's seed resources: revision 0, never validated.
    static const SystemRoleSnapshot& packaged();
    // The same construction from a given seed folder.
    static SystemRoleSnapshot packaged(const LibraryResourceFolder& seeds);

    // Canonically equivalent texts are equal; `originalNames` counts.
    friend bool operator==(const SystemRoleSnapshot& a, const SystemRoleSnapshot& b);
};
