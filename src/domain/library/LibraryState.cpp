/*
 * Keeps one account's library as a map from key to local entry and reconciles it with the service.
 * merge fills the map from a snapshot and makes the state ready, which set requires; set marks
 * entries dirty, pending names those to upload, and acknowledge records the service's answer. When
 * both sides changed, merge stores the service's copy beside the local one, and the key stays out
 * of pending while that copy is there. Checks come before the map is changed, so a thrown failure
 * leaves it as it was.
 */
#include "domain/library/LibraryState.h"

#include "domain/core/JsonDecode.h"
#include "domain/library/LibraryFailure.h"
#include "domain/library/LibraryRules.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace {

// Unreadable text is never an error where values are compared: it just differs.
std::optional<LibraryJSON> parsed(const QString& text)
{
    try {
        return LibraryJSON::parse(text);
    } catch (const LibraryFailure&) {
        return std::nullopt;
    }
}

bool sameValue(const QString& a, const QString& b)
{
    // Unreadable text equals nothing, not even the same text, so it is treated as changed rather
    // than as matching.
    const auto valueA = parsed(a);
    const auto valueB = parsed(b);
    return valueA && valueB && *valueA == *valueB;
}

// Both deleted, or both live with equal values.
bool sameContent(const LibraryRemoteEntry& a, const LibraryRemoteEntry& b)
{
    return a.deleted == b.deleted && (a.deleted || sameValue(a.value, b.value));
}

// The role a document key belongs to: its first "/"-separated part, empty parts dropped.
QString roleIdOf(const QString& key)
{
    const QStringList parts = key.split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.first();
}

QSet<QString> listedRoleIds(const LibraryState& state)
{
    QSet<QString> ids;
    // A missing, deleted or unreadable index gives no ids, in which case set refuses every role
    // document.
    for (const LibraryRole& role :
         LibraryRules::roles(state.value(LibraryRules::rolesKey.toString()).value_or(LibraryJSON())))
        ids.insert(role.id);
    return ids;
}

LibraryLocalEntry clean(const LibraryRemoteEntry& entry, qint64 seq)
{
    return LibraryLocalEntry{entry, false, seq, std::nullopt};
}

} // namespace

void LibraryState::merge(const LibrarySnapshot& snapshot)
{
    if (snapshot.schema != 1 || snapshot.userId != owner)
        throw LibraryFailure::accountChanged();
    // Before anything costs per entry.
    if (snapshot.entries.size() > maximumMergedEntries)
        throw snapshotHasTooManyEntries();
    // A repeated key would let the later entry silently replace the earlier one, so the whole
    // snapshot is refused.
    QSet<QString> keys;
    for (const LibraryRemoteEntry& entry : snapshot.entries) {
        if (keys.contains(entry.key))
            throw LibraryFailure::accountChanged();
        keys.insert(entry.key);
    }
    // The index comes first: a snapshot whose only index is a tombstone lacks the index, and says so, rather than
    // failing on the tombstone as an undeletable document.
    const bool hasIndex =
        std::any_of(snapshot.entries.begin(), snapshot.entries.end(),
                    [](const LibraryRemoteEntry& e) { return e.key == LibraryRules::rolesKey && !e.deleted; });
    if (!hasIndex)
        throw LibraryFailure::invalid(QStringLiteral("云端缺少角色索引。"));
    for (const LibraryRemoteEntry& entry : snapshot.entries)
        LibraryRules::validate(entry);

    // Works on a copy, because the size check after the loop can still throw and entries must then
    // be untouched. A state that is not ready starts from an empty map, dropping whatever it held.
    QMap<QString, LibraryLocalEntry> merged = ready ? entries : QMap<QString, LibraryLocalEntry>();
    for (const LibraryRemoteEntry& remote : snapshot.entries) {
        const auto local = merged.constFind(remote.key);
        if (local == merged.cend() || !local->dirty) {
            // The number is carried over instead of restarting at 0; otherwise a later edit could
            // reach the number of an upload still under way, and acknowledge would take it for the
            // uploaded one.
            const qint64 seq = local == merged.cend() ? 0 : local->seq;
            merged.insert(remote.key, clean(remote, seq));
        } else if (local->entry.revision == remote.revision) {
            // The service has not moved since the local edit was based on it.
        } else if (sameContent(local->entry, remote)) {
            // Both sides arrived at the same content, so nothing is left to upload and an open
            // conflict ends.
            merged.insert(remote.key, clean(remote, local->seq));
        } else {
            // The local copy keeps its old revision: an edit based on 5 that meets a different
            // service value at 7 stays dirty at 5, with the copy at 7 in remote.
            LibraryLocalEntry conflict = *local;
            conflict.remote = remote;
            merged.insert(remote.key, conflict);
        }
    }
    // The keys the service lacks stay, so they count too.
    if (merged.size() > maximumMergedEntries)
        throw snapshotHasTooManyEntries();
    entries = std::move(merged);
    ready = true;
}

void LibraryState::acknowledge(const LibraryRemoteEntry& answer, const LibraryLocalEntry& sent)
{
    LibraryRules::validate(answer);
    const auto current = entries.constFind(answer.key);
    // The service may rewrite the text as long as it holds the same value.
    const bool matches = answer.key == sent.entry.key && answer.revision > sent.entry.revision &&
                         sameContent(answer, sent.entry) && current != entries.cend();
    if (!matches)
        throw LibraryFailure::invalid(QStringLiteral("资料保存响应不匹配。"));

    // Starts from the current entry, not the sent one, to keep edits made during the upload. With
    // number 3 sent and 4 current, only the revision moves up and the entry stays dirty, its next
    // upload building on the answer's revision. With equal numbers it becomes clean.
    LibraryLocalEntry acknowledged = *current;
    acknowledged.entry.key = answer.key;
    acknowledged.entry.revision = answer.revision;
    if (current->seq == sent.seq) {
        acknowledged.dirty = false;
        acknowledged.remote.reset();
    }
    entries.insert(answer.key, acknowledged);
}

void LibraryState::set(const QString& key, const LibraryJSON& value, bool deleted)
{
    if (!ready)
        throw LibraryFailure::notReady();
    if (key != LibraryRules::rolesKey) {
        const QString roleId = roleIdOf(key);
        if (roleId.isEmpty() || !listedRoleIds(*this).contains(roleId))
            throw LibraryFailure::invalid(QStringLiteral("当前角色已被删除。"));
    }

    // An unknown key starts at revision 0 and number 0. Its "{}" equals no valid document or
    // index, so a first write is not mistaken for no change.
    const LibraryLocalEntry existing =
        entries.value(key, LibraryLocalEntry{{key, 0, false, QStringLiteral("{}")}, false, 0, std::nullopt});
    const QString text = deleted ? QString() : value.serialized();
    const LibraryRemoteEntry candidate{key, existing.entry.revision, deleted, text};
    LibraryRules::validate(candidate);

    // Comes after the rule check, so invalid input throws even when nothing differs. Equal content
    // leaves the number and the dirty flag alone and so causes no new upload.
    if (sameContent(candidate, existing.entry))
        return;
    // Only a new key can hit the limit; existing documents stay editable when the library is full.
    if (!entries.contains(key) && entries.size() >= maximumEntries)
        throw LibraryFailure::invalid(QStringLiteral("账号资料已达到2000条上限。"));
    // An open conflict is carried along: editing does not settle it, and the key stays out of
    // pending.
    entries.insert(key, LibraryLocalEntry{candidate, true, existing.seq + 1, existing.remote});
}

void LibraryState::resolve(const QString& key, bool keepLocal)
{
    const auto local = entries.constFind(key);
    if (local == entries.cend() || !local->remote)
        return;
    // Refers into the map, so each branch copies what it needs into a new entry before insert
    // overwrites the old one.
    const LibraryRemoteEntry& remote = *local->remote;
    if (keepLocal) {
        // Taking over the service's revision turns the local content into an edit of that version:
        // local 5 against remote 7 becomes a dirty entry at 7, which pending lists again.
        const LibraryRemoteEntry rebased{key, remote.revision, local->entry.deleted, local->entry.value};
        entries.insert(key, LibraryLocalEntry{rebased, true, local->seq + 1, std::nullopt});
    } else {
        // The number rises here as well, so an answer to an earlier upload no longer counts as
        // matching this entry.
        entries.insert(key, LibraryLocalEntry{remote, false, local->seq + 1, std::nullopt});
    }
}

// Absent covers three cases: an unknown key, a deleted document and text that does not parse.
std::optional<LibraryJSON> LibraryState::value(const QString& key) const
{
    const auto local = entries.constFind(key);
    if (local == entries.cend() || local->entry.deleted)
        return std::nullopt;
    return parsed(local->entry.value);
}

std::optional<LibraryRole> LibraryState::currentRole() const
{
    const auto index = value(LibraryRules::rolesKey.toString());
    if (!index)
        return std::nullopt;
    const auto current = (*index)[QStringLiteral("currentRoleId")];
    if (!current || !current->isString())
        return std::nullopt;
    for (const LibraryRole& role : LibraryRules::roles(*index)) {
        if (role.id == current->stringValue())
            return role;
    }
    return std::nullopt;
}

QStringList LibraryState::pending() const
{
    QStringList keys;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it->dirty && !it->remote)
            keys.append(it.key());
    }
    // Puts the index last and the rest in key order: "a/x", "roles", "z/y" become "a/x", "z/y",
    // "roles".
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        return a != LibraryRules::rolesKey && (b == LibraryRules::rolesKey || a < b);
    });
    return keys;
}

LibraryFailure LibraryState::snapshotTooLarge()
{
    return LibraryFailure::invalid(QStringLiteral("云端账号资料超过大小上限，未合并。"));
}

LibraryFailure LibraryState::snapshotHasTooManyEntries()
{
    return LibraryFailure::invalid(QStringLiteral("云端账号资料超过%1条上限，未合并。").arg(maximumMergedEntries));
}

// Restores the stored form by shape and types only; LibraryRules::validate is not run here.
LibraryState LibraryState::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    LibraryState state;
    state.schema = static_cast<int>(
        JsonDecode::requiredInteger(o, u"schema", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    state.owner = JsonDecode::requiredString(o, u"owner");
    state.ready = JsonDecode::requiredBool(o, u"ready");
    const QJsonObject stored = JsonDecode::requiredObject(o, u"entries");
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        try {
            state.entries.insert(it.key(), LibraryLocalEntry::fromJson(it.value()));
        } catch (const DecodingError& error) {
            // Context is added from the inside out, first the key and then the enclosing member,
            // so the error names the entry that failed.
            throw error.inContext(it.key()).inContext(u"entries");
        }
    }
    return state;
}

QJsonObject LibraryState::toJson() const
{
    QJsonObject stored;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        stored.insert(it.key(), it->toJson());
    return QJsonObject{{QStringLiteral("schema"), schema},
                       {QStringLiteral("owner"), owner},
                       {QStringLiteral("ready"), ready},
                       {QStringLiteral("entries"), stored}};
}
