// The editor's dialogs and conflict banners: what each confirmation writes, and what it refuses.
#include "WorkspaceRig.h"

#include "domain/library/LibraryRules.h"

#include <gtest/gtest.h>

#include <functional>

using namespace WorkspaceRig;
using LibraryFixtures::failureOf;

namespace {

// Begins with a comma because document() takes it as extra members to follow the ones it writes
// itself.
const QString kBackupMember = uR"(,"backup":{"title":"角色档案","kind":"personal","content":"备份正文"})"_s;

// The dialog show() opened; fails the test when there is none.
LibraryDialog shown(Rig& rig, const QString& kind, const std::optional<QString>& key = std::nullopt)
{
    // The dialog is returned as a copy, so tests can hold several and submit one after the model
    // has replaced or cleared its own. EXPECT is used because ASSERT can't return from a function
    // with a result; an empty dialog then stands in for the absent one.
    rig.model.show(kind, key);
    EXPECT_TRUE(rig.model.dialog()) << kind.toStdString() << ": "
                                    << rig.model.error().value_or(QString()).toStdString();
    return rig.model.dialog().value_or(LibraryDialog{});
}

// Gives the failure's text, or nothing when the submission went through, so one comparison covers
// both outcomes.
std::optional<QString> submitting(Rig& rig, const LibraryDialog& dialog, const QString& name = {},
                                  const QString& kind = {})
{
    return failureOf([&] { rig.model.submit(dialog, name, kind); });
}

// A dialog carries the owner, epoch and role it was opened under and, when it concerns a document,
// a ticket with that document's key and value. Later confirmations are checked against these, so
// each must match the library at the time of show().
TEST(LibraryWorkspaceActions, ShowRecordsWhatTheDialogIsAbout)
{
    Rig rig;
    rig.showPage();
    const LibraryDialog roles = shown(rig, u"roles"_s);
    EXPECT_EQ(roles.kind, u"roles"_s);
    EXPECT_EQ(roles.owner, kOwner);
    EXPECT_EQ(roles.epoch, rig.library.generation());
    EXPECT_EQ(roles.role, kRole);
    // The roles dialog is about no single document, so there is no ticket to hold.
    EXPECT_FALSE(roles.ticket);

    const LibraryDialog rename = shown(rig, u"rename"_s, kFirstUserKey);
    // Each opening gets its own id, which lets two dialogs be told apart.
    EXPECT_NE(rename.id, roles.id);
    EXPECT_EQ(rename.ticket->key, kFirstUserKey);
    EXPECT_EQ(rename.ticket->value, *rig.stored(kFirstUserKey));
    EXPECT_EQ(rename.title, u"第一份"_s);
    EXPECT_FALSE(rename.preview);

    const LibraryDialog templated = shown(rig, u"template"_s);
    EXPECT_EQ(templated.ticket->key, kProfileKey) << "no key: the open document";
    EXPECT_EQ(LibraryRules::editableText(*templated.preview), u"官方档案模板"_s);

    EXPECT_FALSE(shown(rig, u"backup"_s).preview) << "shown without a backup all the same";
}

// A refusal leaves an error and no dialog. The last case shows that opening a dialog saves pending
// input first: with that save failing, even the roles dialog, which needs no document, stays shut.
TEST(LibraryWorkspaceActions, ShowRefusesWithoutWhatTheDialogNeeds)
{
    struct Case
    {
        const char* name;
        bool ready;
        std::function<void(Rig&)> prepare;
        QString kind;
        std::optional<QString> key;
        QString error;
    };
    const QList<Case> cases = {
        {"no official template for the document", true,
         [](Rig& rig) { rig.model.open(u"user:"_s + kFirstUserKey, true); }, u"template"_s, std::nullopt,
         u"当前没有可应用的官方模板。"_s},
        {"a document that is not stored",
         true,
         {},
         u"rename"_s,
         u"retail-sales/"_s + LibraryFixtures::userDocumentName('c'),
         kNotReady},
        {"a library not ready", false, {}, u"delete"_s, kFirstUserKey, kNotReady},
        {"open input that can't be saved", true,
         [](Rig& rig) {
             rig.model.setText(u"未保存"_s);
             rig.persistFailure = u"磁盘已满"_s;
         },
         u"roles"_s, std::nullopt, kCacheRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.ready);
        rig.showPage();
        // Cases without preparation hold an empty std::function, and calling one throws
        // std::bad_function_call.
        if (c.prepare)
            c.prepare(rig);
        rig.model.show(c.kind, c.key);
        EXPECT_FALSE(rig.model.dialog());
        EXPECT_EQ(rig.model.error(), c.error);
    }
}

TEST(LibraryWorkspaceActions, RenameTakesOneToSixtyCharactersTrimmed)
{
    const QString family = u"👨‍👩‍👧"_s; // one character of eight UTF-16 units
    // Each case sets exactly one of stored and error, and the loop below branches on stored.
    struct Case
    {
        const char* name;
        QString key;
        QString input;
        std::optional<QString> stored;
        std::optional<QString> error;
    };
    // Length is counted in visible characters, not in UTF-16 units. 59 characters and the family
    // emoji make 60 and pass, although the string has 59 + 8 = 67 units; 60 and the emoji make 61
    // and fail. U+3000, the ideographic space, is trimmed like the other white space.
    const QList<Case> cases = {
        {"trimmed", kFirstUserKey, u"  新名字\n"_s, u"新名字"_s, {}},
        {"sixty characters, one of them an emoji",
         kFirstUserKey,
         QString(59, u'字') + family,
         QString(59, u'字') + family,
         {}},
        {"sixty-one characters", kFirstUserKey, QString(60, u'字') + family, {}, u"请输入1到60字的内容名称。"_s},
        {"white space only", kFirstUserKey, u" \n\t\u3000"_s, {}, u"请输入1到60字的内容名称。"_s},
        {"the phrases document", kPhrasesKey, u"新名字"_s, {}, u"默认资料不能重命名。"_s},
        {"the profile", kProfileKey, u"新名字"_s, {}, u"默认资料不能重命名。"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.showPage();
        // The first user document is open throughout, so a successful rename must also reach the
        // title on display.
        rig.model.open(u"user:"_s + kFirstUserKey, false);
        // The dialog opens for the fixed documents too; it is the submission that refuses them.
        const LibraryDialog dialog = shown(rig, u"rename"_s, c.key);
        // Value and persist count are taken after the dialog opened, so a refused rename has to
        // leave both exactly as they were.
        const LibraryJSON before = *rig.stored(c.key);
        const int persists = rig.persists;

        EXPECT_EQ(submitting(rig, dialog, c.input), c.error);
        if (c.stored) {
            EXPECT_EQ((*rig.stored(c.key))[u"title"_s]->stringValue(), *c.stored);
            // Renaming replaces the title and must carry the content over untouched.
            EXPECT_EQ((*rig.stored(c.key))[u"content"_s], before[u"content"_s]);
            EXPECT_FALSE(rig.model.dialog());
            EXPECT_EQ(rig.model.title(), *c.stored) << "the open document shows its new name";
            EXPECT_EQ(rig.library.message(), u"已保存到本机 · 将自动同步账号"_s);
        } else {
            EXPECT_EQ(rig.stored(c.key), before);
            EXPECT_EQ(rig.persists, persists);
            EXPECT_EQ(rig.model.dialog(), dialog) << "a refused dialog stays open";
        }
    }
}

// Dialogs opened before a change of account, activation or role are confirmed after it. All four
// ways of using them must fail with the same message and neither change the state nor persist.
TEST(LibraryWorkspaceActions, AStaleDialogChangesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(Rig&)> change;
    };
    // The second case returns to the same owner, so comparing owners would miss it; the activation
    // itself has to count, which is what the dialog's epoch records.
    const QList<Case> cases = {
        {"another account", [](Rig& rig) { rig.library.activate(kOtherOwner); }},
        {"the same account activated anew",
         [](Rig& rig) {
             rig.library.activate(std::nullopt);
             rig.library.activate(kOwner);
         }},
        {"another role", [](Rig& rig) { rig.selectRole(u"personal-daily"_s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Gives the other account a library of its own, so a confirmation let through by mistake
        // would have documents to write to.
        rig.seed(kOtherOwner, accountEntries());
        rig.showPage();
        const LibraryDialog rename = shown(rig, u"rename"_s, kFirstUserKey);
        const LibraryDialog create = shown(rig, u"create"_s);
        // The backup is added here so that the third dialog has one to edit. Without it,
        // editBackup() could be refused for want of a backup and prove nothing about staleness.
        rig.localChange([](LibraryState& state) {
            state.set(kProfileKey, json(document(u"角色档案"_s, u"档案正文"_s, u"personal"_s, kBackupMember)), false);
        });
        rig.model.reconcile();
        const LibraryDialog backup = shown(rig, u"backup"_s);
        c.change(rig);
        // Taken after the change, because switching account or activation alters the state by
        // itself.
        const std::optional<LibraryState> before = rig.library.state();
        const int persists = rig.persists;

        EXPECT_EQ(submitting(rig, rename, u"新名字"_s), kAccountChanged);
        EXPECT_EQ(submitting(rig, create, u"开场白"_s, u"phrases"_s), kAccountChanged);
        EXPECT_EQ(failureOf([&] { rig.model.editBackup(backup); }), kAccountChanged);
        EXPECT_EQ(failureOf([&] { rig.model.checkDialog(backup); }), kAccountChanged);
        EXPECT_EQ(rig.library.state(), before);
        EXPECT_EQ(rig.persists, persists);
        // A refused editBackup() must not have switched the editor over to the backup.
        EXPECT_EQ(rig.model.mode(), u"body"_s);
    }
}

// A new document is either phrases or rules; another kind is refused even with a valid title, and
// the dialog stays open for a second try. Success trims the title, creates a key under the current
// role and opens the document empty and writable.
TEST(LibraryWorkspaceActions, CreateOpensTheNewDocument)
{
    Rig rig;
    rig.showPage();
    const LibraryDialog create = shown(rig, u"create"_s);
    EXPECT_EQ(submitting(rig, create, u"开场白"_s, u"talk"_s), u"请输入1至60字标题并选择话术或规则。"_s);
    EXPECT_TRUE(rig.model.dialog());

    EXPECT_EQ(submitting(rig, create, u" 开场白 "_s, u"rules"_s), std::nullopt);
    EXPECT_FALSE(rig.model.dialog());
    // Asserted because the next line dereferences the ticket.
    ASSERT_TRUE(rig.model.ticket());
    // The key is generated, so the test reads it from the open document and checks no more than
    // its prefix.
    const QString key = rig.model.ticket()->key;
    EXPECT_TRUE(key.startsWith(u"retail-sales/user-"_s));
    EXPECT_EQ(rig.model.navigation(), u"user:"_s + key);
    EXPECT_EQ(rig.model.title(), u"开场白"_s);
    EXPECT_FALSE(rig.model.isReadonly());
    EXPECT_EQ(rig.model.text(), QString());
    EXPECT_TRUE(rig.model.userKeys().contains(key));
}

// The editor moves to the profile when the document it shows is deleted; deleting a different one
// leaves it where it is.
TEST(LibraryWorkspaceActions, DeleteOpensTheProfileOnlyWhenTheOpenDocumentGoes)
{
    Rig rig;
    rig.showPage();
    rig.model.open(u"user:"_s + kFirstUserKey, false);

    EXPECT_EQ(submitting(rig, shown(rig, u"delete"_s, kSecondUserKey)), std::nullopt);
    EXPECT_FALSE(rig.stored(kSecondUserKey));
    EXPECT_EQ(rig.model.navigation(), u"user:"_s + kFirstUserKey);

    // Confirmed with the published dialog itself, as the dialog view does: confirming clears it.
    rig.model.show(u"delete"_s);
    // show() was given no key, so the dialog is about the open document. The assertion guards the
    // dereference that follows.
    ASSERT_TRUE(rig.model.dialog());
    EXPECT_EQ(submitting(rig, *rig.model.dialog()), std::nullopt);
    EXPECT_FALSE(rig.stored(kFirstUserKey));
    EXPECT_EQ(rig.model.navigation(), u"profile"_s);
    // The phrases document is listed among the user keys as well, so it remains once both user
    // documents are gone.
    EXPECT_EQ(rig.model.userKeys(), QStringList{kPhrasesKey});

    // The library keeps the fixed documents.
    EXPECT_EQ(submitting(rig, shown(rig, u"delete"_s, kPhrasesKey)), u"默认资料不能删除，可以清空正文。"_s);
}

// Applying a template moves the current body into the backup and drops the backup that was there.
// The first application backs up the original body. The second backs up the edited one, and the
// original is then gone, not nested inside.
TEST(LibraryWorkspaceActions, ATemplateAppliedTwiceKeepsOneBackupLevel)
{
    Rig rig;
    rig.showPage();
    EXPECT_EQ(submitting(rig, shown(rig, u"template"_s)), std::nullopt);
    LibraryJSON stored = *rig.stored(kProfileKey);
    EXPECT_EQ(stored[u"content"_s]->stringValue(), u"官方档案模板"_s);
    EXPECT_EQ((*stored[u"backup"_s])[u"content"_s]->stringValue(), u"档案正文"_s);
    EXPECT_EQ(rig.model.text(), u"官方档案模板"_s);
    EXPECT_EQ(rig.model.mode(), u"body"_s);
    EXPECT_FALSE(rig.model.dialog());

    // Left unsaved on purpose: the text can only turn up in the backup if the model saves it
    // before applying the template.
    rig.model.setText(u"改过的正文"_s);
    EXPECT_EQ(submitting(rig, shown(rig, u"template"_s)), std::nullopt) << "the open input is saved first";
    stored = *rig.stored(kProfileKey);
    EXPECT_EQ(stored[u"content"_s]->stringValue(), u"官方档案模板"_s);
    const LibraryJSON backup = *stored[u"backup"_s];
    EXPECT_EQ(backup[u"content"_s]->stringValue(), u"改过的正文"_s);
    // The backup must not carry a backup itself, or the document would grow with each application.
    EXPECT_FALSE(backup[u"backup"_s]);
}

// Between the publication and reconcile() the dialog is still open on a template that has been
// withdrawn. Submitting must check the published roles again instead of applying the preview it
// holds.
TEST(LibraryWorkspaceActions, AWithdrawnTemplateIsRefusedThenItsDialogCloses)
{
    Rig rig;
    rig.showPage();
    const LibraryDialog dialog = shown(rig, u"template"_s);
    SystemRoleSnapshot withdrawn = systemFixture(1);
    // Switches off the one document behind the open dialog; the others keep the value they had.
    for (SystemRoleDocument& d : withdrawn.documents)
        d.enabled = d.roleId == kRole && d.fileName == u"角色档案.md" ? std::optional(false) : d.enabled;
    rig.publish(withdrawn);

    EXPECT_EQ(submitting(rig, dialog), u"官方模板已下架，请重新检查资料。"_s);
    EXPECT_EQ(rig.storedContent(kProfileKey), u"档案正文"_s);
    EXPECT_TRUE(rig.model.dialog());
    // The refusal left the dialog up; reconcile() is what closes it.
    rig.model.reconcile();
    EXPECT_FALSE(rig.model.dialog());
}

// Follows a backup through its life: shown as a preview, opened in the editor, changed and saved
// back into the backup member, then restored as the body.
TEST(LibraryWorkspaceActions, BackupIsEditedRestoredAndSavedIntoItsPlace)
{
    Rig rig;
    // The backup is in place before the page is shown, so no reconcile() is needed here.
    rig.localChange([](LibraryState& state) {
        state.set(kProfileKey, json(document(u"角色档案"_s, u"档案正文"_s, u"personal"_s, kBackupMember)), false);
    });
    rig.showPage();

    const LibraryDialog dialog = shown(rig, u"backup"_s);
    EXPECT_EQ(LibraryRules::editableText(*dialog.preview), u"备份正文"_s);
    rig.model.editBackup(dialog);
    EXPECT_FALSE(rig.model.dialog());
    EXPECT_EQ(rig.model.mode(), u"backup"_s);
    EXPECT_EQ(rig.model.text(), u"备份正文"_s);
    EXPECT_EQ(rig.model.navigation(), u"profile"_s);
    // Loading the backup's text into the editor is not an edit, so there is nothing to save yet.
    EXPECT_FALSE(rig.model.dirty());

    rig.model.setText(u"备份改过"_s);
    // In backup mode flush() writes to the backup member; the body must come through unchanged.
    ASSERT_TRUE(rig.model.flush());
    EXPECT_EQ(rig.storedContent(kProfileKey), u"档案正文"_s);
    EXPECT_EQ((*(*rig.stored(kProfileKey))[u"backup"_s])[u"content"_s]->stringValue(), u"备份改过"_s);

    // Restoring also takes the editor out of backup mode, so later input goes to the body again.
    EXPECT_EQ(submitting(rig, shown(rig, u"backup"_s)), std::nullopt);
    EXPECT_EQ(rig.storedContent(kProfileKey), u"备份改过"_s);
    EXPECT_EQ(rig.model.mode(), u"body"_s);
    EXPECT_EQ(rig.model.text(), u"备份改过"_s);

    // A document without a backup: the dialog opens, its confirmation has nothing to restore.
    rig.model.open(u"habits"_s, false);
    const LibraryDialog empty = shown(rig, u"backup"_s);
    EXPECT_EQ(submitting(rig, empty), kNotReady);
    // The same empty dialog fails differently by route: confirming it reports that nothing is
    // ready, while opening it for editing reports that the editor has changed.
    EXPECT_EQ(failureOf([&] { rig.model.editBackup(empty); }), kEditorChanged);
}

// The backup disappears while the editor is on it. The editor stays in backup mode with empty
// text, and what is typed next is saved as the body instead of being lost or bringing a backup
// back.
TEST(LibraryWorkspaceActions, BackupInputGoesIntoTheBodyOnceTheBackupIsGone)
{
    Rig rig;
    rig.localChange([](LibraryState& state) {
        state.set(kProfileKey, json(document(u"角色档案"_s, u"档案正文"_s, u"personal"_s, kBackupMember)), false);
    });
    rig.showPage();
    rig.model.editBackup(shown(rig, u"backup"_s));
    // Stores the document again without the backup member, which is how the backup goes away.
    rig.localChange(
        [](LibraryState& state) { state.set(kProfileKey, json(document(u"角色档案"_s, u"档案正文"_s)), false); });
    rig.model.reconcile();
    EXPECT_EQ(rig.model.mode(), u"backup"_s);
    EXPECT_EQ(rig.model.text(), QString());

    rig.model.setText(u"写进正文"_s);
    ASSERT_TRUE(rig.model.flush());
    EXPECT_EQ(rig.storedContent(kProfileKey), u"写进正文"_s);
    EXPECT_FALSE((*rig.stored(kProfileKey))[u"backup"_s]);
}

// The dialog keeps the account's version it displayed. If that version has moved on by the time of
// confirmation, the submission is refused, so nobody accepts text they haven't seen; a newly
// opened dialog can then take the current one.
TEST(LibraryWorkspaceActions, TheAccountVersionIsTakenOnlyAsItWasShown)
{
    Rig rig;
    // The local edit comes first: the entry is then already dirty when the server's change
    // arrives, so that change is held as a remote version beside the local text.
    rig.localChange([](LibraryState& state) {
        state.set(kFirstUserKey, json(document(u"第一份"_s, u"本机改的"_s, u"phrases"_s)), false);
    });
    rig.serverChange(kFirstUserKey, document(u"第一份"_s, u"云端一"_s, u"phrases"_s));
    rig.showPage();
    rig.model.open(u"user:"_s + kFirstUserKey, false);
    // Without a held remote version there would be no conflict, and the rest of the test would
    // have no meaning.
    ASSERT_TRUE(rig.state().entries.value(kFirstUserKey).remote);

    const LibraryDialog first = shown(rig, u"remote"_s, kFirstUserKey);
    EXPECT_EQ(first.remote, rig.state().entries.value(kFirstUserKey).remote);
    // The account's version moves on while the dialog is open.
    rig.serverChange(kFirstUserKey, document(u"第一份"_s, u"云端二"_s, u"phrases"_s));
    EXPECT_EQ(submitting(rig, first), kEditorChanged);
    EXPECT_EQ(rig.storedContent(kFirstUserKey), u"本机改的"_s);

    const QString message = rig.library.message();
    EXPECT_EQ(submitting(rig, shown(rig, u"remote"_s, kFirstUserKey)), std::nullopt);
    EXPECT_EQ(rig.storedContent(kFirstUserKey), u"云端二"_s);
    // Taking the account's version ends the conflict and also clears the dirty mark, so the
    // discarded local text is not left waiting for upload.
    EXPECT_FALSE(rig.state().entries.value(kFirstUserKey).remote);
    EXPECT_FALSE(rig.state().entries.value(kFirstUserKey).dirty);
    EXPECT_EQ(rig.model.navigation(), u"profile"_s);
    // Unlike a rename, this leaves the library's message alone.
    EXPECT_EQ(rig.library.message(), message);
}

// Resolving saves the open input first. When that save fails, the conflict and the typed text both
// stay, so nothing is decided over unsaved work.
TEST(LibraryWorkspaceActions, ResolveSettlesAConflictUnlessTheInputCantBeSaved)
{
    Rig rig;
    rig.localChange(
        [](LibraryState& state) { state.set(kProfileKey, json(document(u"角色档案"_s, u"本机改的"_s)), false); });
    rig.serverChange(kProfileKey, document(u"角色档案"_s, u"云端改的"_s));
    rig.showPage();
    rig.model.setText(u"还在输入"_s);
    rig.persistFailure = u"磁盘已满"_s;

    rig.model.resolve(kProfileKey, true);
    EXPECT_EQ(rig.model.error(), kCacheRefused);
    EXPECT_TRUE(rig.state().entries.value(kProfileKey).remote);
    EXPECT_EQ(rig.model.text(), u"还在输入"_s);

    // A second rig, because persistFailure is still set on the first. Passing false here takes the
    // account's version, as the text at the end shows.
    Rig other;
    other.localChange(
        [](LibraryState& state) { state.set(kProfileKey, json(document(u"角色档案"_s, u"本机改的"_s)), false); });
    other.serverChange(kProfileKey, document(u"角色档案"_s, u"云端改的"_s));
    other.showPage();
    other.model.resolve(kProfileKey, false);
    EXPECT_EQ(other.model.error(), std::nullopt);
    EXPECT_FALSE(other.state().entries.value(kProfileKey).remote);
    EXPECT_EQ(other.model.text(), u"云端改的"_s);
}

} // namespace
