#pragma once

#include "domain/library/SystemContentManifest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>

struct SystemRoleSnapshot;

// One downloaded release of the system content: the manifest it was fetched under and its body
// exactly as received. It is also the cache file's content, so its JSON form must stay readable.
struct SystemContentBatch
{
    // The release body is never taken above 16 MiB.
    static constexpr qsizetype maximumBodySize = 16 * 1024 * 1024;

    SystemContentManifest manifest;
    // The UTF-8 JSON of the role snapshot, byte for byte as the service sent it.
    QByteArray bytes;
    // Document id to original file name; empty in a fresh download, filled from the adopted snapshot.
    QMap<QString, QString> originalNames;

    // Keys "manifest", "bytes" (standard Base64 with padding) and "originalNames", all required.
    static SystemContentBatch fromJson(const QJsonValue& json);
    static SystemContentBatch decode(const QByteArray& text);
    QJsonObject toJson() const;
    QByteArray encode() const;

    // The manifest's rules, then the body's size and checksum: throws the manifest's failure or
    // LibraryFailure::invalid("系统资料整包校验失败。").
    void verify(std::optional<qint64> prior) const;
    // verify(), then the body as a role snapshot that must repeat the manifest's revision and
    // publication time exactly (LibraryFailure::invalid("系统资料批次不一致。")), carrying this
    // batch's original names and passing every snapshot rule. Decoding errors pass through.
    SystemRoleSnapshot validated(std::optional<qint64> prior) const;

    friend bool operator==(const SystemContentBatch&, const SystemContentBatch&) = default;
};
