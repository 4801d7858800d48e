#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One document of the system content.
struct SystemRoleDocument
{
    QString id;
    // The built-in role that owns the document.
    QString roleId;
    // "personal", "capability" or "knowledge".
    QString category;
    QString fileName;
    QString title;
    // Sort key within a listing; never checked.
    qint64 order = 0;
    // SHA-256 of the UTF-8 bytes of `content`, hexadecimal in either case.
    QString sha256;
    // UTF-8 bytes of `content`.
    qint64 byteLength = 0;
    QString content;
    // Absent reads as true.
    std::optional<bool> clientVisible;
    // Absent reads as true.
    std::optional<bool> enabled;
    std::optional<QString> displayGroup;
    // Absent reads as false.
    std::optional<bool> templateDeleted;

    bool isClientVisible() const { return clientVisible.value_or(true); }
    bool isEnabled() const { return enabled.value_or(true); }
    bool isTemplateDeleted() const { return templateDeleted.value_or(false); }

    static SystemRoleDocument fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    // Canonically equivalent texts are equal.
    friend bool operator==(const SystemRoleDocument& a, const SystemRoleDocument& b);
};
