/*
 * Pins down how a LibraryState brings a user's local edits together with the snapshots and upload
 * answers of the account service. An entry pairs a working copy at a base revision with a dirty
 * flag, an edit counter and, during a conflict, the service's rival copy. The usual path is a
 * first merge that makes the state ready, then set, pending and acknowledge, with resolve ending a
 * conflict that a later merge opened. Most refusals are checked twice: by the message failureOf
 * returns and by comparing the state with a copy taken before the call.
 */
#include "domain/library/LibraryState.h"

#include "domain/library/LibraryChange.h"
#include "domain/library/LibraryFixtures.h"

#include "support/TestSupport.h"

#include <QJsonDocument>

#include <limits>

using namespace Qt::Literals::StringLiterals;
using namespace LibraryFixtures;

// GoogleTest finds this printer by argument-dependent lookup, which ignores the members of an
// unnamed namespace, so it has to stay outside the one below. Failed comparisons then show an
// entry as compact JSON.
void PrintTo(const LibraryLocalEntry& local, std::ostream* os)
{
    *os << QJsonDocument(local.toJson()).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

const QString owner = u"u1"_s;
const QString profile = u"r1/角色档案.md"_s;
const QString habits = u"r1/我的习惯.md"_s;

// Puts the index first, at revision 1, and then the given documents. Because that revision never
// varies, merging a second such snapshot finds a locally edited index still at its base revision,
// so the edit stays pending.
LibrarySnapshot snapshot(const QList<LibraryRemoteEntry>& documents, const QString& indexText = standardIndex())
{
    LibrarySnapshot result{1, owner, {entry(u"roles"_s, 1, indexText)}};
    result.entries.append(documents);
    return result;
}

// Goes through a real first merge instead of setting the ready flag by hand. The owner must be set
// before it, since merge refuses a snapshot of another user. By default the state holds two
// entries: the index at revision 1 and the profile at revision 7, both clean with seq 0.
LibraryState readyState(const QList<LibraryRemoteEntry>& documents = {entry(profile, 7, document())})
{
    LibraryState state;
    state.owner = owner;
    state.merge(snapshot(documents));
    return state;
}

// Arguments follow the field order of LibraryLocalEntry. A value in remote means an open conflict,
// with working holding the local side.
LibraryLocalEntry local(const LibraryRemoteEntry& working, bool dirty, qint64 seq,
                        std::optional<LibraryRemoteEntry> remote = std::nullopt)
{
    return LibraryLocalEntry{working, dirty, seq, std::move(remote)};
}

} // namespace

TEST(LibraryState, MergeRefusesABadSnapshotWholeAndChangesNothing)
{
    const QString accountChanged = u"账号已切换，旧编辑或同步已停止。"_s;
    const QString noIndex = u"云端缺少角色索引。"_s;
    // The message is taken from the parser itself, so the case below checks that merge passes it
    // on unchanged without fixing its wording here.
    const QString notJson = *failureOf([] { (void)LibraryJSON::parse(u"{"_s); });
    LibrarySnapshot otherSchema = snapshot({});
    otherSchema.schema = 2;
    LibrarySnapshot otherUser = snapshot({});
    otherUser.userId = u"u2"_s;
    // 524288 is 512 times 1024, so the content alone fills the 512 KiB allowance and the JSON
    // around it takes the document over.
    const QString oversized = document(u"personal"_s, QString(524288, u'a'));

    struct Case
    {
        const char* name;
        LibrarySnapshot snapshot;
        QString failure;
    };
    // Several cases put an acceptable document beside the faulty part. In the bad key case the
    // profile comes first, so a merge that stored entries while still checking would already have
    // touched it and fail the comparison.
    const Case cases[] = {
        {"schema 2", otherSchema, accountChanged},
        {"another user", otherUser, accountChanged},
        {"a key given twice", snapshot({entry(profile, 1, document()), entry(profile, 2, document())}), accountChanged},
        {"only index a tombstone",
         LibrarySnapshot{1, owner, {entry(u"roles"_s, 9, u""_s, true), entry(profile, 1, document())}}, noIndex},
        {"no index", LibrarySnapshot{1, owner, {entry(profile, 1, document())}}, noIndex},
        {"a bad key", snapshot({entry(profile, 1, document()), entry(u"../x"_s, 1, document())}),
         u"只允许保存账号自己的资料。"_s},
        {"an oversized document", snapshot({entry(profile, 8, oversized)}), u"单份资料含备份不能超过512KiB。"_s},
        {"a document that is not JSON", snapshot({entry(profile, 8, u"{"_s)}), notJson},
        {"an invalid index", snapshot({}, standardIndex(u"gone"_s)), u"角色索引无效。"_s},
    };
    LibraryState state = readyState();
    // An unsent edit gives the state something to lose, so the equality check also covers local
    // work.
    state.set(habits, json(document(u"personal"_s, u"本机"_s)), false);
    for (const Case& c : cases) {
        LibraryState merged = state;
        EXPECT_EQ(failureOf([&] { merged.merge(c.snapshot); }), c.failure) << c.name;
        EXPECT_EQ(merged, state) << c.name;
    }

    LibraryState fresh;
    fresh.owner = owner;
    // Case 3 is the index tombstone. A refused first merge must leave the state not ready, because
    // readiness is what permits editing.
    EXPECT_TRUE(failureOf([&] { fresh.merge(cases[3].snapshot); }));
    EXPECT_FALSE(fresh.ready);
}

TEST(LibraryState, FirstMergeReplacesEverythingLaterMergesKeepWhatTheServiceLacks)
{
    LibraryState state;
    state.owner = owner;
    // Inserted directly because set refuses to work before the first merge. The entry is dirty and
    // still has to vanish: the first merge trusts nothing that was there before.
    state.entries.insert(habits, local(entry(habits, 0, document()), true, 3));
    state.merge(snapshot({entry(profile, 7, document())}));
    EXPECT_TRUE(state.ready);
    // Keys come back sorted, and r1/ precedes roles because the digit 1 sorts before the letter o.
    EXPECT_EQ(state.entries.keys(), (QList<QString>{profile, u"roles"_s}));
    EXPECT_EQ(state.entries.value(profile), local(entry(profile, 7, document()), false, 0));

    state.set(habits, json(document()), false);
    state.merge(snapshot({entry(profile, 8, document(u"personal"_s, u"新"_s))}));
    // The service has never seen this key, so its base revision is 0. Its seq is 1 and not 4,
    // which shows that the counter of the discarded entry did not live on.
    EXPECT_EQ(state.entries.value(habits), local(entry(habits, 0, json(document()).serialized()), true, 1));
    EXPECT_EQ(state.entries.value(profile).entry.revision, 8);
}

// The outcome hangs on the dirty flag, the base revision and whether the values agree. A clean
// entry takes the service's copy; a dirty one whose base equals the service's revision is simply
// not uploaded yet. With a newer service revision, equal values settle the entry and different
// ones open a conflict. In none of the cases does a merge change seq, which counts local actions.
TEST(LibraryState, MergeOfDocumentsChangedOnTheMac)
{
    const QString mine = json(document(u"personal"_s, u"本机"_s)).serialized();
    const LibraryRemoteEntry theirs = entry(profile, 9, document(u"personal"_s, u"云端"_s));
    struct Case
    {
        const char* name;
        LibraryLocalEntry before;
        LibraryRemoteEntry remote;
        LibraryLocalEntry after;
    };
    // Equality is that of JSON values, not of text: member order and 1 against 1.0 make no
    // difference, and the service's notation is then stored. Two deletions agree even if their
    // texts differ, as the tombstone holding x shows, while an edit against a deletion is a
    // conflict.
    const Case cases[] = {
        {"clean entry takes the service's copy", local(entry(profile, 7, document()), false, 4), theirs,
         local(theirs, false, 4)},
        {"service still at the base revision: stays pending though its text differs",
         local(entry(profile, 9, mine), true, 5), theirs, local(entry(profile, 9, mine), true, 5)},
        {"service at the base revision keeps an open conflict", local(entry(profile, 9, mine), true, 5, theirs),
         entry(profile, 9, document()), local(entry(profile, 9, mine), true, 5, theirs)},
        {"same value in other notation: adopted",
         local(entry(profile, 7, u"{\"title\":\"标题\",\"kind\":\"personal\",\"content\":\"c\",\"n\":1}"_s), true, 5),
         entry(profile, 9, u"{\"n\":1.0,\"content\":\"c\",\"kind\":\"personal\",\"title\":\"标题\"}"_s),
         local(entry(profile, 9, u"{\"n\":1.0,\"content\":\"c\",\"kind\":\"personal\",\"title\":\"标题\"}"_s), false,
               5)},
        {"different value: conflict", local(entry(profile, 7, mine), true, 5), theirs,
         local(entry(profile, 7, mine), true, 5, theirs)},
        {"dirty deletion meets a newer tombstone: adopted",
         local(entry(u"r1/"_s + userDocumentName(), 7, u""_s, true), true, 2),
         entry(u"r1/"_s + userDocumentName(), 9, u"x"_s, true),
         local(entry(u"r1/"_s + userDocumentName(), 9, u"x"_s, true), false, 2)},
        {"dirty edit meets a tombstone: conflict", local(entry(u"r1/"_s + userDocumentName(), 7, mine), true, 2),
         entry(u"r1/"_s + userDocumentName(), 9, u""_s, true),
         local(entry(u"r1/"_s + userDocumentName(), 7, mine), true, 2,
               entry(u"r1/"_s + userDocumentName(), 9, u""_s, true))},
    };
    for (const Case& c : cases) {
        // The state must already be ready when the entry is inserted, or the merge would count as
        // the first one and drop it.
        LibraryState state = readyState({});
        state.entries.insert(c.before.entry.key, c.before);
        state.merge(snapshot({c.remote}));
        EXPECT_EQ(state.entries.value(c.remote.key), c.after) << c.name;
    }
}

TEST(LibraryState, SetRecordsEditsAndDeletions)
{
    LibraryState state = readyState();
    const LibraryLocalEntry stored = state.entries.value(profile);

    // The same members in another order are an equal value, so neither the dirty flag nor seq
    // moves and no needless upload follows.
    state.set(profile, json(u"{\"content\":\"正文\",\"title\":\"标题\",\"kind\":\"personal\"}"_s), false);
    EXPECT_EQ(state.entries.value(profile), stored) << "an equal value marks nothing";

    state.set(profile, json(document(u"personal"_s, u"改"_s)), false);
    // The edit keeps base revision 7, which is what the service is expected to hold, and raises
    // seq from 0 to 1. The text is stored in serialized form, with its members sorted.
    EXPECT_EQ(state.entries.value(profile),
              local(entry(profile, 7, u"{\"content\":\"改\",\"kind\":\"personal\",\"title\":\"标题\"}"_s), true, 1));

    const QString user = u"a/"_s + userDocumentName('0');
    // Deleting a key that was never stored still leaves a dirty tombstone at revision 0. Its seq
    // is 1 although the profile was edited before, because each entry counts for itself.
    state.set(user, LibraryJSON(), true);
    EXPECT_EQ(state.entries.value(user), local(entry(user, 0, u""_s, true), true, 1));

    const LibraryState before = state;
    const QString nan = u"{\"title\":\"t\",\"kind\":\"personal\",\"content\":\"\",\"n\":%1}"_s;
    // JSON text cannot spell NaN, so a valid object is parsed with n as 0 and the number is
    // replaced afterwards.
    LibraryJSON::Object withNan = json(nan.arg(0)).objectValue();
    withNan.insert(u"n"_s, LibraryJSON::number(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(failureOf([&] { state.set(profile, LibraryJSON::object(withNan), false); }));
    EXPECT_EQ(failureOf([&] { state.set(u"gone/角色档案.md"_s, json(document()), false); }), u"当前角色已被删除。"_s);
    EXPECT_EQ(failureOf([&] { state.set(u"roles"_s, json(standardIndex(u"gone"_s)), false); }), u"角色索引无效。"_s);
    EXPECT_EQ(failureOf([&] { state.set(habits, LibraryJSON(), true); }), u"默认资料不能删除，可以清空正文。"_s);
    // One comparison covers all the refused calls above: a refusal leaves no partial edit and no
    // raised seq.
    EXPECT_EQ(state, before);

    LibraryState notReady;
    notReady.owner = owner;
    // Having an owner is not enough; without a completed merge even a valid index is refused.
    EXPECT_EQ(failureOf([&] { notReady.set(u"roles"_s, json(standardIndex()), false); }),
              u"请登录并完成账号资料首次同步后再编辑。"_s);
}

// The first edit has seq 1 on base 7, and the merge with revision 9 turns it into a conflict.
// Editing again raises seq to 2 but leaves the service's copy in place, so the entry is still held
// back from upload until resolve is called.
TEST(LibraryState, EditingAConflictKeepsItOpen)
{
    LibraryState state = readyState();
    state.set(profile, json(document(u"personal"_s, u"本机"_s)), false);
    const LibraryRemoteEntry theirs = entry(profile, 9, document(u"personal"_s, u"云端"_s));
    state.merge(snapshot({theirs}));
    state.set(profile, json(document(u"personal"_s, u"再改"_s)), false);
    EXPECT_EQ(state.entries.value(profile).remote, theirs);
    EXPECT_EQ(state.entries.value(profile).seq, 2);
    EXPECT_TRUE(state.pending().isEmpty());
}

namespace {

// `count` tombstones of user documents of r1, as a service that never forgets a deletion keeps them.
QList<LibraryRemoteEntry> tombstones(qsizetype count, qsizetype first = 0)
{
    QList<LibraryRemoteEntry> result;
    result.reserve(count);
    // The number is written in hexadecimal, padded to 32 digits. Ranges of first and count that
    // don't overlap therefore give distinct keys, which the counts in the next test rely on.
    for (qsizetype i = first; i < first + count; ++i)
        result.append(entry(u"r1/user-%1.md"_s.arg(i, 32, 16, QLatin1Char('0')), 3, u""_s, true));
    return result;
}

} // namespace

TEST(LibraryState, MergeRefusesMoreKeysThanItMayHoldAndChangesNothing)
{
    const qsizetype bound = LibraryState::maximumMergedEntries;
    const QString tooMany = u"云端账号资料超过%1条上限，未合并。"_s.arg(bound);
    LibraryState state = readyState();
    state.set(habits, json(document(u"personal"_s, u"本机"_s)), false);
    // Local keys the service lacks stay through a merge, so they count with the snapshot's.
    LibraryState withLocalTombstones = state;
    // Numbering starts at bound, above the numbers any snapshot within the bound uses below, so
    // these ten add to its keys instead of coinciding with them.
    for (const LibraryRemoteEntry& tombstone : tombstones(10, bound))
        withLocalTombstones.entries.insert(tombstone.key, local(tombstone, false, 0));

    struct Case
    {
        const char* name;
        LibraryState before;
        // Tombstones beside the index.
        qsizetype tombstones;
        std::optional<QString> failure;
    };
    // In the last case the snapshot has bound - 4 entries including the index, which would pass
    // alone. The ten local tombstones, the profile and the habits bring the result to bound + 8.
    const Case cases[] = {
        // The index, r1's profile and the local edit of r1's habits beside them.
        {"as many keys as a merge may leave", state, bound - 3, std::nullopt},
        {"one key more", state, bound - 2, tooMany},
        {"100,000 tombstones", state, 100000, tooMany},
        {"few enough in the snapshot, too many with the local keys", withLocalTombstones, bound - 5, tooMany},
    };
    for (const Case& c : cases) {
        LibraryState merged = c.before;
        EXPECT_EQ(failureOf([&] { merged.merge(snapshot(tombstones(c.tombstones))); }), c.failure) << c.name;
        // Holds for both outcomes, since a refused merge leaves the small state it began with.
        EXPECT_LE(merged.entries.size(), bound) << c.name;
        if (c.failure)
            EXPECT_EQ(merged, c.before) << c.name;
        else
            EXPECT_TRUE(merged.entries.value(habits).dirty) << c.name;
    }
}

TEST(LibraryState, TheLimitRefusesANewKeyButNotAChange)
{
    LibraryState state = readyState();
    // Entries go straight into the map to reach the limit without passing set. The index and the
    // profile count too, so the loop adds two fewer than the maximum.
    for (int i = 0; state.entries.size() < LibraryState::maximumEntries; ++i) {
        const QString key = u"r1/user-%1.md"_s.arg(i, 32, 16, QLatin1Char('0'));
        state.entries.insert(key, local(entry(key, 1, document()), false, 0));
    }
    const LibraryState full = state;
    EXPECT_EQ(failureOf([&] { state.set(habits, json(document()), false); }), u"账号资料已达到2000条上限。"_s);
    EXPECT_EQ(state, full);
    // The profile already has an entry, so editing it adds no key and has to work in a full
    // library.
    EXPECT_FALSE(failureOf([&] { state.set(profile, json(document(u"personal"_s, u"改"_s)), false); }));
}

// An answer counts only if its key and value match what was sent and its revision is greater than
// the one sent. The entry then moves to the new revision, and it becomes clean unless it was
// edited after sending.
TEST(LibraryState, Acknowledge)
{
    const QString sentText = json(document(u"personal"_s, u"改"_s)).serialized();
    struct Case
    {
        const char* name;
        LibraryRemoteEntry answer;
        bool editedMeanwhile;
        std::optional<LibraryLocalEntry> after; // nothing: refused as not matching
    };
    // Unlike a merge, an accepted answer in another notation leaves the local text as it is. An
    // edit made meanwhile has seq 2 against the sent 1, so its text stays dirty, now based on
    // revision 8, and the next upload can name the right revision.
    const Case cases[] = {
        {"accepted", entry(profile, 8, sentText), false, local(entry(profile, 8, sentText), false, 1)},
        {"the service's own notation of the same value",
         entry(profile, 8, u"{ \"title\": \"标题\", \"content\": \"改\", \"kind\": \"personal\" }"_s), false,
         local(entry(profile, 8, sentText), false, 1)},
        {"edited while uploading: stays pending on the new revision", entry(profile, 8, sentText), true,
         local(entry(profile, 8, json(document(u"personal"_s, u"再改"_s)).serialized()), true, 2)},
        {"revision not greater", entry(profile, 7, sentText), false, std::nullopt},
        {"another value", entry(profile, 8, document()), false, std::nullopt},
        {"another key", entry(habits, 8, sentText), false, std::nullopt},
    };
    for (const Case& c : cases) {
        // The habits document also exists at revision 7, so the answer for another key cannot be
        // refused merely because that entry is missing.
        LibraryState state = readyState({entry(profile, 7, document()), entry(habits, 7, document())});
        state.set(profile, json(sentText), false);
        // A copy of the entry as uploaded; acknowledge compares against it, so it must be taken
        // before any further edit.
        const LibraryLocalEntry sent = state.entries.value(profile);
        if (c.editedMeanwhile)
            state.set(profile, json(document(u"personal"_s, u"再改"_s)), false);
        const LibraryState before = state;
        const auto failure = failureOf([&] { state.acknowledge(c.answer, sent); });
        if (c.after) {
            EXPECT_FALSE(failure) << c.name;
            EXPECT_EQ(state.entries.value(profile), *c.after) << c.name;
        } else {
            EXPECT_EQ(failure, u"资料保存响应不匹配。"_s) << c.name;
            EXPECT_EQ(state, before) << c.name;
        }
    }

    LibraryState state = readyState();
    state.set(profile, json(sentText), false);
    const LibraryLocalEntry sent = state.entries.value(profile);
    // An entry that disappeared after sending is not brought back by a late answer.
    state.entries.remove(profile);
    EXPECT_EQ(failureOf([&] { state.acknowledge(entry(profile, 8, sentText), sent); }), u"资料保存响应不匹配。"_s);
    // The entry is still missing here, yet the message is about the key, so the key is checked
    // first.
    EXPECT_EQ(failureOf([&] { state.acknowledge(entry(u"../x"_s, 8, sentText), sent); }),
              u"只允许保存账号自己的资料。"_s);

    const QString user = u"r1/"_s + userDocumentName();
    state.set(user, json(sentText), false);
    // The new document has base revision 0, so revision 1 is high enough and the refusal comes
    // from the deletion itself.
    EXPECT_EQ(failureOf([&] { state.acknowledge(entry(user, 1, u""_s, true), state.entries.value(user)); }),
              u"资料保存响应不匹配。"_s)
        << "a deletion answering an edit";
}

TEST(LibraryState, PendingListsDirtyEntriesWithoutConflictIndexLast)
{
    LibraryState state = readyState({entry(habits, 3, document())});
    state.set(habits, json(document(u"personal"_s, u"1"_s)), false);
    state.set(u"roles"_s, json(standardIndex(u"r1"_s)), false);
    state.set(u"a/角色档案.md"_s, json(document()), false);
    // The edits were made in the order habits, index, role a, so the list does not follow the time
    // of editing. Documents precede the index.
    EXPECT_EQ(state.pending(), (QStringList{u"a/角色档案.md"_s, habits, u"roles"_s}));

    // The habits move from base 3 to 4 with another text and become a conflict. The index is still
    // at revision 1 and role a's profile is unknown to the service, so both stay pending.
    state.merge(snapshot({entry(habits, 4, document(u"personal"_s, u"2"_s))}, standardIndex()));
    EXPECT_EQ(state.pending(), (QStringList{u"a/角色档案.md"_s, u"roles"_s})) << "a conflict waits";
    // Keeping the local side adopts the service's revision 4 as the new base and raises seq to 2.
    // Without the new base, the change built below would expect revision 3, which the service has
    // already left behind.
    state.resolve(habits, true);
    EXPECT_EQ(state.pending(), (QStringList{u"a/角色档案.md"_s, habits, u"roles"_s}));
    const LibraryLocalEntry kept = state.entries.value(habits);
    EXPECT_EQ(kept, local(entry(habits, 4, json(document(u"personal"_s, u"1"_s)).serialized()), true, 2));
    const LibraryChange change{habits, kept.entry.revision, kept.entry.deleted, kept.entry.value};
    EXPECT_EQ(change.expectedRevision, 4);
}

TEST(LibraryState, ResolveKeepingTheServicesCopy)
{
    LibraryState state = readyState();
    state.set(profile, json(document(u"personal"_s, u"本机"_s)), false);
    const LibraryRemoteEntry theirs = entry(profile, 9, document(u"personal"_s, u"云端"_s));
    state.merge(snapshot({theirs}));
    state.resolve(profile, false);
    // Taking the service's copy leaves nothing to upload, but still raises seq from 1 to 2, as any
    // decision on the entry does.
    EXPECT_EQ(state.entries.value(profile), local(theirs, false, 2));

    const LibraryState settled = state;
    // Neither a settled entry nor an unknown key is touched, and no entry is created for the
    // latter.
    state.resolve(profile, true);
    state.resolve(u"nothing"_s, true);
    EXPECT_EQ(state, settled) << "without a conflict nothing happens";
}

TEST(LibraryState, DocumentsOfADeletedRoleStayPending)
{
    LibraryState state = readyState();
    // This has to precede the new index, because set refuses documents of a role the index lacks.
    state.set(u"a/角色档案.md"_s, json(document()), false);
    state.set(profile, json(document(u"personal"_s, u"改"_s)), false);

    // Role a leaves the index before its document was uploaded: the document and its edit stay.
    state.set(u"roles"_s, json(index(builtinRoles() + u',' + role(u"r1"_s, u"我的角色"_s, u"none"_s, u"5"_s), u"r1"_s)),
              false);
    // The index goes from revision 1 to 2 as if its upload had been accepted, so the role's
    // removal is settled while its document still waits.
    state.acknowledge(entry(u"roles"_s, 2, state.entries.value(u"roles"_s).entry.value),
                      state.entries.value(u"roles"_s));
    EXPECT_TRUE(state.entries.value(u"a/角色档案.md"_s).dirty);
    EXPECT_EQ(state.pending(), (QStringList{u"a/角色档案.md"_s, profile}));
    // The leftover document does not keep another one from being acknowledged and leaving the
    // list.
    state.acknowledge(entry(profile, 8, state.entries.value(profile).entry.value), state.entries.value(profile));
    EXPECT_EQ(state.pending(), (QStringList{u"a/角色档案.md"_s}));
}

TEST(LibraryState, ValueAndCurrentRole)
{
    LibraryState state =
        readyState({entry(profile, 7, document()), entry(u"r1/"_s + userDocumentName(), 3, u""_s, true)});
    EXPECT_EQ(state.value(profile), json(document()));
    // A tombstone and a key without an entry look the same to the caller: no value.
    EXPECT_FALSE(state.value(u"r1/"_s + userDocumentName()));
    EXPECT_FALSE(state.value(habits));
    EXPECT_EQ(state.currentRole(), (LibraryRole{u"personal-daily"_s, u"个人日常"_s, u"personal-daily"_s, 0}));

    // The index lacks the current role, gives it as a number, names a role it doesn't list, or is
    // not JSON at all. Each gives no role instead of a failure.
    for (const QString& indexText :
         {u"{\"roles\":[%1]}"_s.arg(builtinRoles()), u"{\"currentRoleId\":5,\"roles\":[%1]}"_s.arg(builtinRoles()),
          standardIndex(u"gone"_s), u"{"_s}) {
        // Written directly into the entry, since set and merge refuse an invalid index.
        state.entries[u"roles"_s].entry.value = indexText;
        EXPECT_FALSE(state.currentRole()) << indexText.toStdString();
    }
    state.entries.remove(u"roles"_s);
    EXPECT_FALSE(state.currentRole());
}

TEST(LibraryState, RecordsReadBackWhatTheyWrite)
{
    LibraryState state = readyState();
    state.set(profile, json(document(u"personal"_s, u"本机"_s)), false);
    // The conflict is there to fill the optional remote field, so that the round trip covers it as
    // well.
    state.merge(snapshot({entry(profile, 9, document(u"personal"_s, u"云端"_s))}));

    const QJsonObject written = state.toJson();
    EXPECT_EQ(written.keys(), (QStringList{u"entries"_s, u"owner"_s, u"ready"_s, u"schema"_s}));
    const QJsonObject entries = written.value(u"entries"_s).toObject();
    EXPECT_EQ(entries.value(profile).toObject().keys(), (QStringList{u"dirty"_s, u"entry"_s, u"remote"_s, u"seq"_s}));
    // An entry without a conflict leaves remote out altogether instead of writing a null.
    EXPECT_EQ(entries.value(u"roles"_s).toObject().keys(), (QStringList{u"dirty"_s, u"entry"_s, u"seq"_s}));
    EXPECT_EQ(LibraryState::fromJson(written), state);

    const LibrarySnapshot fetched = snapshot({entry(profile, 9, document())});
    EXPECT_EQ(LibrarySnapshot::fromJson(fetched.toJson()), fetched);
    const LibraryChange change{profile, 9, false, document()};
    EXPECT_EQ(LibraryChange::fromJson(change.toJson()), change);
}
