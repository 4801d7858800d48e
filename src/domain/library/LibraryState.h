#pragma once

#include "domain/library/LibraryFailure.h"
#include "domain/library/LibraryJSON.h"
#include "domain/library/LibraryLocalEntry.h"
#include "domain/library/LibraryRemoteEntry.h"
#include "domain/library/LibraryRole.h"
#include "domain/library/LibraryRules.h"
#include "domain/library/LibrarySnapshot.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The library of one account as held on this computer: one entry per document key, tombstones included. Local edits
// are recorded as dirty entries based on a service revision, uploaded one at a time, acknowledged, and reconciled
// with fetched snapshots; a document changed on both sides keeps the service's copy beside the local one until the
// user decides. Every mutation that fails leaves the state exactly as it was.
struct LibraryState
{
    // Keys a library may hold at most, counting the index and tombstones (a merged snapshot may bring more).
    static constexpr qsizetype maximumEntries = 2000;
    // Keys a merge may leave in the state, tombstones included: a few times what an account can make. The service
    // keeps the tombstones of deleted documents, so a snapshot may bring more keys than edits could add, but every
    // later edit and save pays for each key held.
    static constexpr qsizetype maximumMergedEntries = 4 * maximumEntries;
    // The most a snapshot's text may weigh: every key an account can make at a quarter of the largest value a key
    // may hold. Real documents weigh a few KiB, and one reaches the limit only with its backup inside; decoding and
    // merging hold several times the text, which at 2,000 full documents (1,000 MiB) no desktop could spare.
    static constexpr qint64 maximumSnapshotBytes = qint64(maximumEntries) * (LibraryRules::maximumValueBytes / 4);

    int schema = 1;
    QString owner;
    // A snapshot from the service has been merged; editing is refused before.
    bool ready = false;
    // Each entry is stored under its own key; only a dirty entry has a conflict copy.
    QMap<QString, LibraryLocalEntry> entries;

    // Folds a fetched snapshot in. Throws LibraryFailure::accountChanged for another schema or user or a key given
    // twice, invalid("云端缺少角色索引。") without a live index, or the first entry check that fails.
    void merge(const LibrarySnapshot& snapshot);
    // Records the service's answer to an upload; `sent` is the local entry exactly as the change was built from it.
    // An edit made while the upload was under way stays pending, rebased on the new revision.
    void acknowledge(const LibraryRemoteEntry& answer, const LibraryLocalEntry& sent);
    // Records a local edit or deletion of one document. A value equal to the stored one changes nothing.
    void set(const QString& key, const LibraryJSON& value, bool deleted);
    // Closes the conflict of one document, keeping the local content (rebased on the service's revision, to upload
    // next) or the service's copy. Without a conflict nothing happens.
    void resolve(const QString& key, bool keepLocal);

    // The parsed working copy of a live document; absent for a missing, deleted or unreadable one.
    std::optional<LibraryJSON> value(const QString& key) const;
    // The role the index names as current.
    std::optional<LibraryRole> currentRole() const;
    // The keys to upload: dirty and without a conflict, in ascending order with "roles" last.
    QStringList pending() const;

    // The refusals of a snapshot beyond those bounds.
    static LibraryFailure snapshotTooLarge();
    static LibraryFailure snapshotHasTooManyEntries();

    static LibraryState fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    friend bool operator==(const LibraryState&, const LibraryState&) = default;
};
