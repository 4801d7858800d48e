/*
 * Runs the role and document edits of AccountLibraryController against a rig with a cache and a
 * remote, and checks both the answer and the side effects. An edit ends in one of two ways:
 * expectRefused wants an exact text with state, cache writes and sync requests untouched, while
 * expectCommitted wants one cache write equal to the published state plus one sync request.
 * EditingRig supplies the starting library and counts the requests. Both helpers read counters
 * that add up over a rig's life, so a test that edits during its setup must zero them first, and
 * most loops build a fresh rig per case.
 */
#include "LibraryRig.h"

#include "domain/library/LibraryRules.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace LibraryFixtures;

namespace {

// These texts are compared in full, so a change of wording in the controller has to be repeated
// here.
const QString kNotReady = u"请登录并完成账号资料首次同步后再编辑。"_s;
const QString kAccountChanged = u"账号已切换，旧编辑或同步已停止。"_s;
const QString kEditorChanged = u"编辑期间这份资料已更新，输入仍保留，请先复制保留，再处理同步或重新打开。"_s;
const QString kBadName = u"角色名需1至60字，不能重名或含路径字符。"_s;
// A document key is the role id, a slash and the document name, so this one belongs to r1.
const QString kUserDocument = u"r1/"_s + userDocumentName();

using Edit = std::function<void(AccountLibraryController&)>;

struct NamedEdit
{
    // Not only a trace label: WithoutAnAccountNothingIsEdited picks the expected text by comparing
    // it with "deleteContent".
    const char* name;
    Edit edit;
};

// One of each operation, each of which succeeds on the standard library.
QList<NamedEdit> everyEdit()
{
    // Order matters: AnOpenIndexConflictStopsRoleEditsOnly takes the first four entries as the
    // role edits, so a new document edit belongs after them.
    return {
        {"selectRole", [](AccountLibraryController& c) { c.selectRole(u"r1"_s); }},
        {"createRole", [](AccountLibraryController& c) { c.createRole(u"新角色"_s, u"retail-sales"_s); }},
        {"renameRole", [](AccountLibraryController& c) { c.renameRole(u"r1"_s, u"新名字"_s); }},
        {"deleteRole", [](AccountLibraryController& c) { c.deleteRole(u"r1"_s); }},
        {"createContent", [](AccountLibraryController& c) { c.createContent(u"r1"_s, u"开场白"_s, u"phrases"_s); }},
        {"deleteContent",
         [](AccountLibraryController& c) {
             // The generation is read when the edit runs, so it is the controller's own at that
             // moment, while the owner stays fixed. After a sign-out it is therefore the owner
             // that no longer fits.
             c.deleteContent(kUserDocument, json(document(u"phrases"_s)), kLibraryOwner, c.generation());
         }},
    };
}

// A library rig whose account holds the built-in roles, the user role r1 "Alpha" and one user document of r1.
struct EditingRig : LibraryRig
{
    // Compared with absolute values by both expect helpers, so it must be 0 before the edit under
    // test.
    int syncRequests = 0;

    explicit EditingRig(bool synchronised = true)
    {
        // Order 4 puts r1 behind the four built-in roles, making five roles in all.
        remote = {entry(u"roles"_s, 1, index(builtinRoles() + u',' + role(u"r1"_s, u"Alpha"_s, u"none"_s, u"4"_s))),
                  entry(kUserDocument, 1, document(u"phrases"_s))};
        // Has to come before activate below. Tests that seed later must switch the account off and
        // on again for the seeded cache to take effect.
        if (synchronised)
            seedReadyCache();
        QObject::connect(&controller, &AccountLibraryController::syncRequested, [this] { ++syncRequests; });
        controller.activate(kLibraryOwner);
        // Drops any request raised by the activation itself, so that only edits are counted.
        syncRequests = 0;
    }

    // Needs an active account, because the optional is dereferenced unchecked. expectRefused goes
    // to the controller directly, since it also runs signed out.
    const LibraryState& state() const { return *controller.state(); }
    LibraryJSON indexValue() const { return *state().value(u"roles"_s); }
    QString currentRoleId() const { return indexValue()[u"currentRoleId"_s]->stringValue(); }
};

// Expects the failure text and that nothing was written, published or asked for.
void expectRefused(EditingRig& rig, const Edit& edit, const QString& text)
{
    // A copy, so the comparison after the edit sees the earlier state. Signed out it is empty and
    // must stay empty.
    const std::optional<LibraryState> before = rig.controller.state();
    // Writes are compared with this earlier count, so previous ones do no harm. Sync requests are
    // compared with 0 instead and need a reset by the caller.
    const int persists = rig.persists;
    EXPECT_EQ(failureOf([&] { edit(rig.controller); }), text);
    EXPECT_EQ(rig.controller.state(), before);
    EXPECT_EQ(rig.persists, persists);
    EXPECT_EQ(rig.syncRequests, 0);
}

// Expects the edit published exactly what it persisted, and asked for one pass.
void expectCommitted(EditingRig& rig)
{
    // Exactly one write over the rig's life: a test with a preparatory edit has to zero persists
    // as well as syncRequests.
    EXPECT_EQ(rig.persists, 1);
    EXPECT_EQ(rig.cache.value(kLibraryOwner), rig.state());
    EXPECT_EQ(rig.syncRequests, 1);
}

TEST(AccountLibraryEditing, NothingIsEditedBeforeTheFirstSynchronisation)
{
    for (const NamedEdit& edit : everyEdit()) {
        SCOPED_TRACE(edit.name);
        EditingRig rig(false);
        // Without the seeded cache, activation alone must not make the controller ready, or the
        // refusals below would prove nothing.
        ASSERT_FALSE(rig.controller.ready());
        expectRefused(rig, edit.edit, kNotReady);
    }
}

TEST(AccountLibraryEditing, WithoutAnAccountNothingIsEdited)
{
    for (const NamedEdit& edit : everyEdit()) {
        SCOPED_TRACE(edit.name);
        EditingRig rig;
        rig.controller.activate(std::nullopt);
        // The document's own owner and generation are no longer current.
        const QString text = QByteArrayView(edit.name) == "deleteContent" ? kAccountChanged : kNotReady;
        expectRefused(rig, edit.edit, text);
    }
}

TEST(AccountLibraryEditing, CreateRoleWritesTheIndexThenSeedsTheDefaultDocuments)
{
    EditingRig rig;
    QStringList asked;
    // Records each request and returns content that names its base and file, such as
    // "none的我的习惯.md", so a swapped template would show up below.
    rig.controller.setTemplateProvider([&](const QString& base, const QString& name) {
        asked.append(base + u':' + name);
        return json(document(name == u"我的话术.md" ? u"phrases"_s : u"personal"_s, base + u"的" + name));
    });
    rig.controller.createRole(u"  新角色\n"_s, u"none"_s);

    const QList<LibraryRole> roles = rig.controller.roles();
    // Four built-in roles, r1 and the new one. The assertion also guards the call to last().
    ASSERT_EQ(roles.size(), 6);
    const LibraryRole created = roles.last();
    EXPECT_TRUE(QRegularExpression(u"^role-[0-9a-f]{32}$"_s).match(created.id).hasMatch()) << created.id.toStdString();
    EXPECT_EQ(created.name, u"新角色"_s);
    EXPECT_EQ(created.baseId, u"none"_s);
    EXPECT_EQ(created.order, 5) << "the element count before it";
    // Creating a role also selects it.
    EXPECT_EQ(rig.currentRoleId(), created.id);

    // Templates are requested in this order, but pending() below lists them by key: 我 (U+6211)
    // sorts before 角 (U+89D2), and 习 (U+4E60) before 话 (U+8BDD).
    EXPECT_EQ(asked, (QStringList{u"none:角色档案.md"_s, u"none:我的习惯.md"_s, u"none:我的话术.md"_s}));
    const QString prefix = created.id + u'/';
    // Uploaded in key order, each as a new document, and the index after them.
    EXPECT_EQ(rig.state().pending(),
              (QStringList{prefix + u"我的习惯.md", prefix + u"我的话术.md", prefix + u"角色档案.md", u"roles"_s}));
    for (const QString& name : {u"角色档案.md"_s, u"我的习惯.md"_s, u"我的话术.md"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(rig.state().entries.value(prefix + name).entry.revision, 0);
        EXPECT_EQ(rig.state().value(prefix + name)->operator[](u"content"_s)->stringValue(), u"none的"_s + name);
    }
    // Three documents and the index changed, yet they must go out as a single cache write and a
    // single sync request.
    expectCommitted(rig);
}

TEST(AccountLibraryEditing, RoleNamesFollowOneRule)
{
    const QString sixty = QString(60, u'名');
    // Sixty characters of two code units each: characters are counted as the user sees them.
    const QString sixtyComposed = QString(u"e\u0301"_s).repeated(60);
    struct Case
    {
        QString name;
        std::optional<QString> stored; // nothing: refused
    };
    // Whitespace is trimmed at the ends only, so the inner space of the third name survives. Blank
    // names count as empty after trimming. "ALPHA" is well formed but clashes with r1 "Alpha",
    // because case is ignored.
    QList<Case> cases = {
        {sixty, sixty},
        {sixtyComposed, sixtyComposed},
        {u"\t中文 名\r\n"_s, u"中文 名"_s},
        {sixty + u'名', std::nullopt},
        {QString(), std::nullopt},
        {u" \n "_s, std::nullopt},
        {u"个人日常"_s, std::nullopt},
        {u"ALPHA"_s, std::nullopt},
    };
    // The character sits between two letters because a line break at either end would be trimmed
    // away and the name accepted.
    for (const QChar refused : u"/\\:*?\"<>|\n\r"_s)
        cases.append({u"a"_s + refused + u"b"_s, std::nullopt});
    // Eight listed names plus eleven characters; a slip in the escapes of the string above would
    // change the count.
    ASSERT_EQ(cases.size(), 8 + 11);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EditingRig rig;
        const Edit create = [&](AccountLibraryController& controller) {
            controller.createRole(c.name, u"personal-daily"_s);
        };
        if (!c.stored) {
            expectRefused(rig, create, kBadName);
            continue;
        }
        create(rig.controller);
        EXPECT_EQ(rig.controller.roles().last().name, *c.stored);
    }
}

// Canonically equivalent spellings are one name, as they are one document name; letter case is ignored as ever.
TEST(AccountLibraryEditing, NamesThatDifferOnlyInSpellingAreOneName)
{
    struct Row
    {
        const char* name;
        QString existing;
        QString candidate;
        bool accepted;
    };
    // A match needs both normalisation and case folding. "Café" is four code units composed and
    // five decomposed. U+01F0 has no single capital, so its upper case is J followed by U+030C,
    // which only matches if the two steps are combined properly. The last two rows show that
    // accents themselves still distinguish names.
    const Row rows[] = {
        {"decomposed after composed", u"Caf\u00e9"_s, u"Cafe\u0301"_s, false},
        {"composed after decomposed", u"Cafe\u0301"_s, u"Caf\u00e9"_s, false},
        {"decomposed and in capitals", u"Caf\u00e9"_s, u"CAFE\u0301"_s, false},
        {"composed capital after decomposed small", u"cafe\u0301"_s, u"CAF\u00c9"_s, false},
        {"angstrom sign after the letter", u"\u00c5ngstr\u00f6m"_s, u"\u212bngstro\u0308m"_s, false},
        {"Hangul syllable after its jamo", u"\u1112\u1161\u11ab"_s, u"\ud55c"_s, false},
        {"a capital without a composed form of its own", u"\u01f0a"_s, u"J\u030cA"_s, false},
        {"without the accent", u"Caf\u00e9"_s, u"Cafe"_s, true},
        {"another accent", u"Caf\u00e9"_s, u"Cafe\u0300"_s, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EditingRig rig;
        rig.controller.renameRole(u"r1"_s, row.existing);
        // The rename above was a real commit and asked for a sync. The write it made needs no
        // reset, as expectRefused compares writes relatively.
        rig.syncRequests = 0;
        const Edit create = [&](AccountLibraryController& c) { c.createRole(row.candidate, u"none"_s); };
        if (!row.accepted) {
            expectRefused(rig, create, kBadName);
            // A role may still be given another spelling of its own name.
            EXPECT_EQ(failureOf([&] { rig.controller.renameRole(u"r1"_s, row.candidate); }), std::nullopt);
            continue;
        }
        create(rig.controller);
        // The name is stored in the spelling given: "Cafe" with U+0300 stays decomposed, since
        // QString equality compares code units.
        EXPECT_EQ(rig.controller.roles().last().name, row.candidate);
    }
}

TEST(AccountLibraryEditing, RoleOperationsRefuseWhatTheyMayNotTouch)
{
    struct Case
    {
        const char* what;
        Edit edit;
        QString text;
    };
    // Renaming or deleting an unknown id gives the same text as for a built-in role, whereas
    // selecting an unknown id has a text of its own.
    const QList<Case> cases = {
        {"unknown role selected", [](AccountLibraryController& c) { c.selectRole(u"nobody"_s); }, u"角色不存在。"_s},
        {"unknown base", [](AccountLibraryController& c) { c.createRole(u"新角色"_s, u"personal"_s); },
         u"角色基础无效。"_s},
        {"built-in renamed", [](AccountLibraryController& c) { c.renameRole(u"retail-sales"_s, u"新名字"_s); },
         u"内置角色不能改名。"_s},
        {"unknown renamed", [](AccountLibraryController& c) { c.renameRole(u"nobody"_s, u"新名字"_s); },
         u"内置角色不能改名。"_s},
        {"renamed to a taken name", [](AccountLibraryController& c) { c.renameRole(u"r1"_s, u"零售销售"_s); },
         kBadName},
        {"built-in deleted", [](AccountLibraryController& c) { c.deleteRole(u"retail-sales"_s); },
         u"内置角色不能删除。"_s},
        {"unknown deleted", [](AccountLibraryController& c) { c.deleteRole(u"nobody"_s); }, u"内置角色不能删除。"_s},
        {"document of an unlisted role",
         [](AccountLibraryController& c) { c.createContent(u"nobody"_s, u"开场白"_s, u"rules"_s); },
         u"当前角色已被删除。"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditingRig rig;
        expectRefused(rig, c.edit, c.text);
    }
}

TEST(AccountLibraryEditing, SelectingWritesEvenTheCurrentRole)
{
    // personal-daily is already current in the fresh rig, and selecting it must still write and
    // ask for a sync.
    for (const QString& id : {u"r1"_s, u"personal-daily"_s}) {
        SCOPED_TRACE(id.toStdString());
        EditingRig rig;
        rig.controller.selectRole(id);
        EXPECT_EQ(rig.controller.state()->currentRole()->id, id);
        expectCommitted(rig);
    }
}

TEST(AccountLibraryEditing, RenamingKeepsEverythingButTheName)
{
    EditingRig rig;
    // Trimmed, this differs from r1's present name only in case, so it passes only because a role
    // does not clash with itself.
    rig.controller.renameRole(u"r1"_s, u" alpha "_s);
    EXPECT_EQ(rig.controller.roles().last(), (LibraryRole{u"r1"_s, u"alpha"_s, u"none"_s, 4}));
    EXPECT_EQ(rig.currentRoleId(), u"personal-daily"_s);
    expectCommitted(rig);
}

TEST(AccountLibraryEditing, DeletingARoleKeepsItsDocumentsAndMovesOnlyItsOwnSelection)
{
    struct Case
    {
        QString current;
        QString after;
    };
    // Deleting the selected role moves the selection to retail-sales; with cash-sales selected,
    // deleting r1 leaves it alone.
    const QList<Case> cases = {{u"r1"_s, u"retail-sales"_s}, {u"cash-sales"_s, u"cash-sales"_s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current.toStdString());
        EditingRig rig;
        rig.controller.selectRole(c.current);
        // selectRole above already wrote and asked for a sync, and expectCommitted wants exactly
        // one of each from the deletion.
        rig.persists = 0;
        rig.syncRequests = 0;
        rig.controller.deleteRole(u"r1"_s);
        EXPECT_EQ(rig.controller.roles().size(), 4);
        EXPECT_EQ(rig.currentRoleId(), c.after);
        EXPECT_EQ(rig.state().value(kUserDocument), json(document(u"phrases"_s))) << "the document stays";
        expectCommitted(rig);
        // Its role is no longer listed, so the document can no longer change.
        EXPECT_EQ(failureOf([&] { rig.controller.createContent(u"r1"_s, u"开场白"_s, u"rules"_s); }),
                  u"当前角色已被删除。"_s);
    }
}

TEST(AccountLibraryEditing, AnOpenIndexConflictStopsRoleEditsOnly)
{
    EditingRig rig(false);
    rig.seedReadyCache([](LibraryState& state) {
        // The local index lists and selects r1, while the remote copy at revision 2 lacks it.
        // Holding both in one entry is what makes the conflict.
        state.set(u"roles"_s,
                  json(index(builtinRoles() + u',' + role(u"r1"_s, u"Alpha"_s, u"none"_s, u"4"_s), u"r1"_s)), false);
        state.entries[u"roles"_s].remote = entry(u"roles"_s, 2, index(builtinRoles()));
    });
    // The constructor has already activated the account, so it is switched off and on to pick up
    // the cache seeded just now.
    rig.controller.activate(std::nullopt);
    rig.controller.activate(kLibraryOwner);
    rig.syncRequests = 0;
    for (const NamedEdit& edit : everyEdit().mid(0, 4)) {
        SCOPED_TRACE(edit.name);
        expectRefused(rig, edit.edit, u"请先处理角色列表同步冲突。"_s);
    }
    // Allowed although the index is in conflict: the role is looked up in the local index, which
    // still lists r1.
    rig.controller.createContent(u"r1"_s, u"开场白"_s, u"rules"_s);
    rig.controller.deleteContent(kUserDocument, json(document(u"phrases"_s)), kLibraryOwner,
                                 rig.controller.generation());
    // One write for each document edit, which also shows that neither the refused role edits nor
    // the reactivation wrote anything.
    EXPECT_EQ(rig.persists, 2);
}

TEST(AccountLibraryEditing, CreateContentTakesATrimmedTitleAndAKnownKind)
{
    EditingRig rig;
    const QString key = rig.controller.createContent(u"r1"_s, u" 开场白 \n"_s, u"phrases"_s);
    EXPECT_TRUE(QRegularExpression(u"^r1/user-[0-9a-f]{32}\\.md$"_s).match(key).hasMatch()) << key.toStdString();
    // A new document starts with empty content, and its title is stored trimmed.
    EXPECT_EQ(rig.state().value(key), json(u"{\"content\":\"\",\"kind\":\"phrases\",\"title\":\"开场白\"}"_s));
    expectCommitted(rig);

    // "personal" is a kind that the default documents use, but it cannot be chosen here. A wrong
    // kind, 61 characters and a blank title share one text.
    const QList<std::pair<QString, QString>> refused = {
        {u"开场白"_s, u"personal"_s}, {QString(61, u'题'), u"rules"_s}, {u" \n"_s, u"rules"_s}};
    for (const auto& [title, kind] : refused) {
        SCOPED_TRACE(QString(title + u'|' + kind).toStdString());
        EditingRig fresh;
        expectRefused(
            fresh, [&](AccountLibraryController& c) { c.createContent(u"r1"_s, title, kind); },
            u"请输入1至60字标题并选择话术或规则。"_s);
    }
    EditingRig longest;
    EXPECT_NO_THROW(longest.controller.createContent(u"r1"_s, QString(60, u'题'), u"rules"_s));
}

TEST(AccountLibraryEditing, DeleteContentOnlyDeletesWhatTheEditorSaw)
{
    struct Case
    {
        const char* what;
        QString key;
        QString expected;
        bool otherOwner;
        bool otherGeneration;
        bool conflict;
        std::optional<QString> text; // nothing: deleted
    };
    const QString seen = document(u"phrases"_s);
    // The expected value is compared as JSON, so member order is irrelevant but one changed member
    // refuses. The conflict row expects exactly the local copy and is refused all the same.
    const QList<Case> cases = {
        {"as seen", kUserDocument, seen, false, false, false, std::nullopt},
        {"as seen, members in another order", kUserDocument,
         u"{\"content\":\"正文\",\"kind\":\"phrases\",\"title\":\"标题\"}"_s, false, false, false, std::nullopt},
        {"one member differs", kUserDocument, document(u"phrases"_s, u"旧正文"_s), false, false, false, kEditorChanged},
        {"missing", u"r1/"_s + userDocumentName('b'), seen, false, false, false, kEditorChanged},
        {"in conflict", kUserDocument, document(u"phrases"_s, u"本机"_s), false, false, true, kEditorChanged},
        {"opened under another activation", kUserDocument, seen, false, true, false, kAccountChanged},
        {"opened under another account", kUserDocument, seen, true, false, false, kAccountChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A conflict case starts unseeded, so that the cache written below is the one holding both
        // versions.
        EditingRig rig(!c.conflict);
        if (c.conflict) {
            rig.seedReadyCache([&](LibraryState& state) {
                state.set(kUserDocument, json(c.expected), false);
                state.entries[kUserDocument].remote = entry(kUserDocument, 2, document(u"phrases"_s, u"云端"_s));
            });
            rig.controller.activate(std::nullopt);
            rig.controller.activate(kLibraryOwner);
            rig.syncRequests = 0;
            // The editor saw the local copy, which still holds the value it expects.
            ASSERT_EQ(rig.state().value(kUserDocument), json(c.expected));
        }
        const QString owner = c.otherOwner ? u"u2"_s : kLibraryOwner;
        const QUuid generation = c.otherGeneration ? QUuid::createUuid() : rig.controller.generation();
        const Edit remove = [&](AccountLibraryController& controller) {
            controller.deleteContent(c.key, json(c.expected), owner, generation);
        };
        if (c.text) {
            expectRefused(rig, remove, *c.text);
            continue;
        }
        remove(rig.controller);
        // Deleting keeps the entry, marked deleted and dirty, while value() reports nothing for
        // it.
        const LibraryLocalEntry& deleted = rig.state().entries.value(kUserDocument);
        EXPECT_TRUE(deleted.entry.deleted);
        EXPECT_TRUE(deleted.dirty);
        EXPECT_FALSE(rig.state().value(kUserDocument).has_value());
        expectCommitted(rig);
    }
}

TEST(AccountLibraryEditing, AFailedCacheWriteBlocksAndPublishesNothing)
{
    for (const NamedEdit& edit : everyEdit()) {
        SCOPED_TRACE(edit.name);
        EditingRig rig;
        rig.persistFailure = u"写后校验失败。"_s;
        // The cause is appended to a fixed prefix. expectRefused also proves that the new state
        // was not published ahead of the failed write.
        expectRefused(rig, edit.edit, u"账号资料缓存无法安全读写，已停止覆盖：写后校验失败。"_s);
        EXPECT_TRUE(rig.controller.blocked());
        EXPECT_FALSE(rig.controller.ready());
        rig.persistFailure.reset();
        // Clearing the cause does not lift the block: the same edit is still refused, now as not
        // ready.
        expectRefused(rig, edit.edit, kNotReady);
    }
}

} // namespace
