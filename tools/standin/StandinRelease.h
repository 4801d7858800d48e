#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A release body of the system content, written the way the service writes it and built here on its
// own (never through the client's records), so a test exercises the client's decoding. Start from
// valid() or large() and change what the test is about; toJson() fills in each document's SHA-256
// and byte length from its content unless a test has set them.
struct StandinRelease
{
    struct Role
    {
        QString id;
        QString name;
        qint64 order = 0;
    };
    struct Document
    {
        QString id;
        QString roleId;
        QString category;
        QString fileName;
        QString title;
        qint64 order = 0;
        QString content;
        std::optional<QString> sha256;
        std::optional<qint64> byteLength;
        std::optional<bool> clientVisible;
        std::optional<bool> enabled;
        std::optional<QString> displayGroup;
        std::optional<bool> templateDeleted;
    };

    static inline const QString kDefaultPublishedAt = QStringLiteral("2026-03-01T08:00:00Z");
    // The four built-in roles in their order: "personal-daily", "sales-recruitment", "retail-sales",
    // "cash-sales".
    static const QList<Role>& builtinRoles();

    // Each built-in role with its two personal templates ("角色档案.md", "我的习惯.md"), its word
    // replacements ("违禁词替换.md", a capability) and one knowledge document ("产品库.md").
    static StandinRelease valid(qint64 revision = 1, const QString& publishedAt = kDefaultPublishedAt);
    // 1000 documents (the eight personal templates, then knowledge documents) whose body is just
    // under 16 MiB. Built once per process.
    static const StandinRelease& large();

    qint64 schemaVersion = 1;
    qint64 revision = 1;
    QString publishedAt = kDefaultPublishedAt;
    QList<Role> roles;
    QList<Document> documents;

    // The UTF-8 JSON body, compact.
    QByteArray toJson() const;
};
