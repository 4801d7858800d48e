#pragma once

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

    // Canonically equivalent texts are equal; `originalNames` counts.
    friend bool operator==(const SystemRoleSnapshot& a, const SystemRoleSnapshot& b);
};
