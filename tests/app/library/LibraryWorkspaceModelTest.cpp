// The editor workspace: opening, autosave, saving against a stale base, following the library, drafts kept across
// an account switch, the formatting of the selection and the role's document list.
#include "WorkspaceRig.h"

#include "domain/library/LibraryRules.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace WorkspaceRig;

namespace {

// Shown from an edit until its save is done; a failed save leaves it standing.
const QString kAutosaving = u"正在自动保存…"_s;
const QString kSaved = u"本机已保存，等待账号同步"_s;
const QString kDraftRestored = u"上次保存失败的输入仍保留在本次运行中，请先保存或复制保留。"_s;

// The expected text of a phrases document that doesn't exist yet. It is taken from the rig's own
// system snapshot through LibraryRules, so the tests follow the fixture's template instead of
// repeating it.
QString phrasesTemplateText(Rig& rig, const QString& base)
{
    return LibraryRules::editableText(rig.system.snapshot().templateFor(base, u"我的话术.md"_s));
}

// Nothing is shown or opened here. Navigation and title already name the profile, but there is no
// text and no ticket, so nothing could be saved.
TEST(LibraryWorkspaceModel, StartsReadOnlyOnTheProfileAndOpensNothingByItself)
{
    Rig rig;
    EXPECT_EQ(rig.model.navigation(), u"profile"_s);
    EXPECT_TRUE(rig.model.isReadonly());
    EXPECT_EQ(rig.model.title(), u"角色档案"_s);
    EXPECT_EQ(rig.model.text(), QString());
    EXPECT_FALSE(rig.model.ticket());
    EXPECT_EQ(rig.model.mode(), u"body"_s);
    EXPECT_FALSE(rig.model.dirty());
}

// The edits fall at 0, 400 and 800 ms and each restarts the wait. At 1400 ms nothing is written
// yet; at 1500 ms, 700 after the last edit, one save writes the last text.
TEST(LibraryWorkspaceModel, SavesOnceSevenTenthsOfASecondAfterTheLastEdit)
{
    Rig rig;
    rig.showPage();
    ASSERT_FALSE(rig.model.isReadonly());
    const int before = rig.persists;

    rig.model.setText(u"档案正文一"_s);
    rig.clock.advance(400ms);
    rig.model.setText(u"档案正文二"_s);
    rig.clock.advance(400ms);
    // The same text again is an edit all the same: it counts and restarts the wait.
    rig.model.setText(u"档案正文二"_s);
    EXPECT_EQ(rig.model.editSerial(), 3);
    EXPECT_EQ(rig.model.status(), kAutosaving);

    rig.clock.advance(600ms);
    EXPECT_EQ(rig.persists, before);
    rig.clock.advance(100ms);
    // Advancing the clock only starts the write. It ends on the library's writer thread, so the
    // test has to wait for it.
    ASSERT_TRUE(rig.saved());
    EXPECT_EQ(rig.persists, before + 1);
    EXPECT_EQ(rig.storedContent(kProfileKey), u"档案正文二"_s);
    EXPECT_EQ(rig.model.status(), kSaved);
    EXPECT_EQ(rig.library.message(), u"已保存到本机 · 将自动同步账号"_s);
    EXPECT_FALSE(rig.model.dirty());
    // The ticket moves on to the value just saved; with the old one the next save would look
    // stale.
    EXPECT_EQ(rig.model.ticket()->value, *rig.stored(kProfileKey));

    // Without a new edit no further save follows, however long the wait.
    rig.clock.advance(5s);
    EXPECT_EQ(rig.persists, before + 1);
}

// The autosave writes on the library's writer and the window keeps turning meanwhile (a record takes milliseconds to
// tens of them at 2,000 documents, behind whatever a pass queued): the text counts as saved, and the library publishes
// it, only once it is written. Typing meanwhile is saved after it, and a save asked for meanwhile writes at once.
TEST(LibraryWorkspaceModel, TheAutosaveWritesWithoutHoldingUpTheWindow)
{
    Rig rig;
    rig.showPage();
    const int before = rig.persists;
    // A semaphore without permits: the write stops at it until the test releases some, which keeps
    // the autosave in progress for the checks below.
    rig.persistGate = std::make_shared<QSemaphore>();
    rig.model.setText(u"档案正文一"_s);
    rig.clock.advance(700ms);
    ASSERT_TRUE(waitUntil([&] { return rig.persisting.load(); }, 2000)) << "the event loop turns while it is written";
    // Persisting on this thread would block the very event loop that the wait above relies on.
    EXPECT_NE(rig.persistThread.load(), QThread::currentThread());
    EXPECT_TRUE(rig.model.dirty()) << "saved only once written";
    EXPECT_EQ(rig.model.status(), kAutosaving);
    EXPECT_EQ(rig.storedContent(kProfileKey), u"档案正文"_s) << "published only once written";

    // Typed, and its 700 ms run out, while the first write still stands at the gate.
    rig.model.setText(u"档案正文二"_s);
    rig.clock.advance(700ms);
    // More permits than there are writes, so the second save passes the gate without another
    // release.
    rig.persistGate->release(10);
    ASSERT_TRUE(rig.saved());
    // Both texts are written, one after the other; the newer one neither replaces the first write
    // nor gets lost.
    ASSERT_TRUE(waitUntil([&] { return rig.persists == before + 2; }, 2000));
    EXPECT_EQ(rig.storedContent(kProfileKey), u"档案正文二"_s);
    EXPECT_EQ(rig.model.status(), kSaved);
    EXPECT_FALSE(rig.model.error());
    // What was persisted and what the library publishes must agree, so the older write must not
    // have landed last.
    EXPECT_EQ(rig.cache.value(kOwner), rig.state());

    // Leaving the document while its autosave is written saves what it holds then; the autosave gives way.
    rig.persistGate = std::make_shared<QSemaphore>();
    // The gate above is a new one because the old one still has permits left and would let this
    // write through.
    rig.model.setText(u"档案正文三"_s);
    rig.clock.advance(700ms);
    ASSERT_TRUE(waitUntil([&] { return rig.persisting.load(); }, 2000));
    rig.model.setText(u"档案正文四"_s);
    // Has to come before flush(): it writes while this thread waits, so nobody would be left to
    // open the gate.
    rig.persistGate->release(10);
    ASSERT_TRUE(rig.model.flush());
    // Turns the event loop for a moment, so the end of the overtaken autosave can arrive. It must
    // neither bring back the older text nor raise an error.
    QTest::qWait(20);
    EXPECT_EQ(rig.storedContent(kProfileKey), u"档案正文四"_s);
    EXPECT_FALSE(rig.model.dirty());
    EXPECT_FALSE(rig.model.error());
    EXPECT_EQ(rig.cache.value(kOwner), rig.state());
}

TEST(LibraryWorkspaceModel, FlushAndOpenCancelThePendingSave)
{
    Rig rig;
    rig.showPage();
    const int before = rig.persists;

    rig.model.setText(u"甲"_s);
    // Saves at once and takes the pending autosave with it: the clock then passes the 700 ms
    // without a second write.
    EXPECT_TRUE(rig.model.flush());
    EXPECT_EQ(rig.persists, before + 1);
    rig.clock.advance(1s);
    EXPECT_EQ(rig.persists, before + 1);

    rig.model.setText(u"乙"_s);
    // With true the open goes ahead without saving, so the input 乙 is dropped along with its
    // pending save. With false, as in AFailedSaveKeepsTheDocumentOpenWithItsInput, the open input
    // is saved first.
    rig.model.open(u"habits"_s, true);
    rig.clock.advance(1s);
    EXPECT_EQ(rig.persists, before + 1);
    EXPECT_EQ(rig.storedContent(kProfileKey), u"甲"_s);
    // Opening is no edit.
    EXPECT_EQ(rig.model.editSerial(), 2);
    EXPECT_EQ(rig.model.status(), kAutosaving) << "the status line keeps the last word";
}

// Each case opens one target in a fresh rig. The navigation may differ from the target: one that
// isn't offered falls back to the profile, or to the phrases where the role hides its profile.
TEST(LibraryWorkspaceModel, OpensEachKindOfTarget)
{
    struct Case
    {
        const char* name;
        std::function<void(Rig&)> prepare;
        QString target;
        QString navigation;
        QString title;
        // A function of the rig, since a template's text can only be read from the rig built for
        // the case.
        std::function<QString(Rig&)> text;
        bool readonly;
        std::optional<QString> systemDocument;
    };
    // Wraps a constant for the cases that need no rig. The inner lambda copies the text, as the
    // argument is gone by the time it is called.
    const auto fixed = [](const QString& text) { return [text](Rig&) { return text; }; };
    // A well-formed user key that the fixture has no document for, so it opens read-only with the
    // template's text and the general title.
    const QString missingKey = u"retail-sales/"_s + LibraryFixtures::userDocumentName('c');
    const QList<Case> cases = {
        {"profile", {}, u"profile"_s, u"profile"_s, u"角色档案"_s, fixed(u"档案正文"_s), false, {}},
        {"habits with its scene rendered",
         {},
         u"habits"_s,
         u"habits"_s,
         u"我的习惯"_s,
         fixed(u"习惯正文\n\n开场：\n您好"_s),
         false,
         {}},
        {"user document titled by its value",
         {},
         u"user:"_s + kFirstUserKey,
         u"user:"_s + kFirstUserKey,
         u"第一份"_s,
         fixed(u"我的正文"_s),
         false,
         {}},
        {"user key without a document",
         {},
         u"user:"_s + missingKey,
         u"user:"_s + missingKey,
         u"我的内容"_s,
         [](Rig& rig) { return phrasesTemplateText(rig, kRole); },
         true,
         {}},
        {"capability",
         {},
         u"system:"_s + kLogicId,
         u"system:"_s + kLogicId,
         u"销售逻辑"_s,
         fixed(u"先问需求。"_s),
         true,
         kLogicId},
        {"supplement of the personal group",
         {},
         u"system:"_s + kSupplementId,
         u"system:"_s + kSupplementId,
         u"产品手册"_s,
         fixed(u"手册"_s),
         true,
         kSupplementId},
        {"system document the role does not offer",
         {},
         u"system:elsewhere"_s,
         u"profile"_s,
         u"角色档案"_s,
         fixed(u"档案正文"_s),
         false,
         {}},
        {"role hiding its profile and habits",
         [](Rig& rig) { rig.selectRole(u"cash-sales"_s); },
         u"profile"_s,
         u"user:cash-sales/我的话术.md"_s,
         u"我的内容"_s,
         [](Rig& rig) { return phrasesTemplateText(rig, u"cash-sales"_s); },
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.prepare)
            c.prepare(rig);
        // Something other than the default, so the empty selection checked below can only come
        // from open().
        rig.model.setSelection({1, 1});
        // Scheduling a save changes the status line, so a count of zero shows that opening
        // scheduled none.
        QSignalSpy edits(&rig.model, &LibraryWorkspaceModel::statusChanged);
        rig.model.open(c.target, true);
        EXPECT_EQ(rig.model.navigation(), c.navigation);
        EXPECT_EQ(rig.model.title(), c.title);
        EXPECT_EQ(rig.model.text(), c.text(rig));
        EXPECT_EQ(rig.model.isReadonly(), c.readonly);
        // A ticket is what a save is based on, so only an editable document has one; templates and
        // system documents have none.
        EXPECT_EQ(rig.model.ticket().has_value(), !c.readonly && !c.systemDocument);
        // Both branches have to be optionals, so that no open system document compares equal to a
        // case that expects none.
        EXPECT_EQ(rig.model.openedSystemDocument() ? std::optional(rig.model.openedSystemDocument()->id)
                                                   : std::optional<QString>(),
                  c.systemDocument);
        EXPECT_EQ(rig.model.selection(), TextRange{});
        EXPECT_EQ(rig.model.mode(), u"body"_s);
        EXPECT_EQ(rig.model.editSerial(), 0);
        EXPECT_EQ(edits.count(), 0) << "no save is scheduled";
    }
}

// Rules appear when the replacement document is open and go away again with another system
// document or with the profile.
TEST(LibraryWorkspaceModel, OnlyTheRolesReplacementDocumentGivesRules)
{
    Rig rig;
    rig.model.open(u"system:"_s + kRulesId, true);
    ASSERT_TRUE(rig.model.replacements());
    // Fatal, because first() below needs an element.
    ASSERT_EQ(rig.model.replacements()->size(), 1);
    EXPECT_EQ(rig.model.replacements()->first().heard, u"旧词"_s);
    EXPECT_EQ(rig.model.replacements()->first().replacement, u"新词"_s);
    rig.model.open(u"system:"_s + kLogicId, true);
    EXPECT_FALSE(rig.model.replacements());
    rig.model.open(u"profile"_s, true);
    EXPECT_FALSE(rig.model.replacements());
}

TEST(LibraryWorkspaceModel, AFailedSaveKeepsTheDocumentOpenWithItsInput)
{
    Rig rig;
    rig.showPage();
    rig.model.setText(u"新的输入"_s);
    // Set after the typing, so the save that open() makes below is the one that fails.
    rig.persistFailure = u"磁盘已满"_s;

    // With false the input is saved before the document is left. The save fails, so the habits
    // don't open and the profile stays with its input.
    rig.model.open(u"habits"_s, false);
    EXPECT_EQ(rig.model.navigation(), u"profile"_s);
    EXPECT_EQ(rig.model.text(), u"新的输入"_s);
    EXPECT_EQ(rig.model.error(), kCacheRefused);
    EXPECT_EQ(rig.model.status(), kAutosaving);
    EXPECT_TRUE(rig.model.dirty());
    EXPECT_TRUE(rig.library.blocked());
    EXPECT_EQ(rig.storedContent(kProfileKey), u"档案正文"_s);

    // A blocked library takes nothing more until the account changes.
    rig.persistFailure.reset();
    // The cache would accept writes again, but the failed one blocked the library. The reason
    // therefore changes from the cache's refusal to not being ready.
    EXPECT_FALSE(rig.model.flush());
    EXPECT_EQ(rig.model.error(), kNotReady);
}

// The server's version arrives without reconcile(), so the ticket still holds the old value while
// the stored one has moved on. Both the autosave and flush() notice the difference.
TEST(LibraryWorkspaceModel, InputOnAStaleVersionIsRefusedAndKept)
{
    Rig rig;
    rig.showPage();
    // A copy, to show that the refusal doesn't move the ticket to the newer version; otherwise the
    // next save would overwrite the server's text.
    const LibraryEditTicket based = *rig.model.ticket();
    rig.model.setText(u"本机输入"_s);
    rig.serverChange(kProfileKey, document(u"角色档案"_s, u"云端正文"_s));
    const int before = rig.persists;

    rig.clock.advance(700ms);
    EXPECT_EQ(rig.model.error(), kEditorChanged);
    EXPECT_FALSE(rig.model.flush());
    EXPECT_EQ(rig.model.text(), u"本机输入"_s);
    EXPECT_EQ(rig.model.ticket(), based);
    EXPECT_TRUE(rig.model.dirty());
    // The refusal comes before the cache is touched, so no write is counted.
    EXPECT_EQ(rig.persists, before);
    EXPECT_EQ(rig.storedContent(kProfileKey), u"云端正文"_s);
}

// The habits open with their scene rendered below the body. Saving stores that whole text as the
// content and leaves title and kind as they were.
TEST(LibraryWorkspaceModel, TheFirstSaveTurnsScenesIntoTheBody)
{
    Rig rig;
    rig.model.open(u"habits"_s, true);
    const QString edited = rig.model.text() + u"\n补充"_s;
    rig.model.setText(edited);
    ASSERT_TRUE(rig.model.flush());
    const LibraryJSON stored = *rig.stored(kHabitsKey);
    // The scene is part of the content now; if the field stayed, the next opening would render it
    // a second time.
    EXPECT_FALSE(stored[u"scenes"_s]);
    EXPECT_EQ(stored[u"content"_s]->stringValue(), u"习惯正文\n\n开场：\n您好\n补充"_s);
    EXPECT_EQ(stored[u"title"_s]->stringValue(), u"我的习惯"_s);
    EXPECT_EQ(stored[u"kind"_s]->stringValue(), u"personal"_s);
}

// Each rule of reconcile(), in its order: what the model shows after it.
TEST(LibraryWorkspaceModel, ReconcileAppliesTheFirstRuleThatFits)
{
    struct Case
    {
        const char* name;
        // Passed to the Rig's constructor; false starts the case with a library that isn't ready.
        bool ready;
        std::function<void(Rig&)> prepare;
        std::function<void(Rig&)> check;
    };
    // Shows the page and then opens the target. Many cases also set a selection: since open()
    // resets it, a selection that survives shows that the document was not opened again.
    const auto showing = [](Rig& rig, const QString& target) {
        rig.showPage();
        rig.model.open(target, false);
    };
    const QList<Case> cases = {
        {"the account changed", true,
         [](Rig& rig) {
             rig.showPage();
             rig.seed(kOtherOwner, accountEntries());
             rig.model.show(u"roles"_s);
             // accountChanged() is deliberately not called, so it is reconcile() that has to
             // notice the switch.
             rig.library.activate(kOtherOwner);
         },
         [](Rig& rig) {
             EXPECT_EQ(rig.model.ticket()->owner, kOtherOwner);
             // The ticket carries the library's generation, so one from before the switch would no
             // longer match.
             EXPECT_EQ(rig.model.ticket()->epoch, rig.library.generation());
             EXPECT_EQ(rig.model.navigation(), u"profile"_s);
             EXPECT_FALSE(rig.model.dialog());
         }},
        {"another role was selected", true,
         [&](Rig& rig) {
             showing(rig, u"habits"_s);
             // An open dialog belongs to the role shown, so moving to another role has to close
             // it.
             rig.model.show(u"roles"_s);
             rig.selectRole(u"personal-daily"_s);
         },
         [](Rig& rig) {
             EXPECT_EQ(rig.model.navigation(), u"profile"_s);
             // The key's first part is the new role's id, so later saves go to that role's profile
             // and not to the old one's.
             EXPECT_EQ(rig.model.ticket()->key, u"personal-daily/角色档案.md"_s);
             EXPECT_EQ(rig.model.text(), u"日常档案"_s);
             EXPECT_FALSE(rig.model.dialog());
         }},
        {"another role was selected, the open input can't be saved", true,
         [&](Rig& rig) {
             showing(rig, u"habits"_s);
             rig.model.setText(u"未保存"_s);
             rig.selectRole(u"personal-daily"_s);
             rig.persistFailure = u"磁盘已满"_s;
         },
         [](Rig& rig) {
             // The role change waits: following it would lose input that couldn't be saved, so the
             // old role's document stays open with the reason shown.
             EXPECT_EQ(rig.model.ticket()->key, kHabitsKey);
             EXPECT_EQ(rig.model.text(), u"未保存"_s);
             EXPECT_EQ(rig.model.error(), kCacheRefused);
         }},
        {"the target is no longer offered", true,
         [&](Rig& rig) {
             showing(rig, u"system:"_s + kLogicId);
             rig.model.show(u"roles"_s);
             // A snapshot in which only the logic document is disabled; the loop leaves the
             // others' setting as it was.
             SystemRoleSnapshot withdrawn = systemFixture(1);
             for (SystemRoleDocument& d : withdrawn.documents)
                 d.enabled = d.id == kLogicId ? std::optional(false) : d.enabled;
             rig.publish(withdrawn);
         },
         [](Rig& rig) {
             EXPECT_EQ(rig.model.navigation(), u"profile"_s);
             EXPECT_FALSE(rig.model.openedSystemDocument());
             EXPECT_FALSE(rig.model.dialog());
         }},
        {"a template dialog without a template for the open document closes", true,
         [&](Rig& rig) {
             showing(rig, u"user:"_s + kFirstUserKey);
             rig.model.show(u"template"_s, kProfileKey);
             ASSERT_TRUE(rig.model.dialog());
             rig.model.setSelection({1, 2});
         },
         [](Rig& rig) {
             // This rule closes the dialog only. Document and selection stay, which shows that
             // reconcile() went on to the later rules instead of opening something else.
             EXPECT_FALSE(rig.model.dialog());
             EXPECT_EQ(rig.model.navigation(), u"user:"_s + kFirstUserKey);
             EXPECT_EQ(rig.model.selection(), (TextRange{1, 2})) << "and the next rules decide";
         }},
        {"a system document stays", true,
         [&](Rig& rig) {
             showing(rig, u"system:"_s + kLogicId);
             rig.model.setSelection({1, 1});
             // A change to a library document, while the open one comes from the system; it must
             // not disturb the open one.
             rig.serverChange(kProfileKey, document(u"角色档案"_s, u"云端正文"_s));
         },
         [](Rig& rig) {
             EXPECT_EQ(rig.model.openedSystemDocument()->id, kLogicId);
             EXPECT_EQ(rig.model.selection(), (TextRange{1, 1}));
         }},
        {"a library not ready yet is waited for", false,
         [&](Rig& rig) {
             rig.showPage();
             rig.model.setSelection({2, 0});
         },
         [](Rig& rig) {
             EXPECT_TRUE(rig.model.isReadonly());
             EXPECT_EQ(rig.model.selection(), (TextRange{2, 0}));
         }},
        {"unsaved input is never replaced", true,
         [&](Rig& rig) {
             rig.showPage();
             rig.model.setText(u"本机"_s);
             rig.serverChange(kProfileKey, document(u"云端标题"_s, u"云端正文"_s));
         },
         [](Rig& rig) {
             // Text, title and ticket all stay on the old version. Keeping the ticket's old value
             // matters: it lets the next save see that the base is stale.
             EXPECT_EQ(rig.model.text(), u"本机"_s);
             EXPECT_EQ(rig.model.title(), u"角色档案"_s);
             EXPECT_EQ(rig.model.ticket()->value, json(document(u"角色档案"_s, u"档案正文"_s)));
         }},
        {"a clean document takes a newer version in place", true,
         [&](Rig& rig) {
             showing(rig, u"user:"_s + kFirstUserKey);
             rig.model.setSelection({1, 2});
             // Title and content both change, so the checks can tell that the whole document was
             // taken and not only its text.
             rig.serverChange(kFirstUserKey, document(u"改名了"_s, u"云端正文"_s, u"phrases"_s));
         },
         [](Rig& rig) {
             EXPECT_EQ(rig.model.title(), u"改名了"_s);
             EXPECT_EQ(rig.model.text(), u"云端正文"_s);
             EXPECT_EQ(rig.model.ticket()->value, *rig.stored(kFirstUserKey));
             // The selection survives because the text is replaced in place, not by opening the
             // document again.
             EXPECT_EQ(rig.model.selection(), (TextRange{1, 2}));
             // Taking a server version is no edit, so no save of it is scheduled and the status
             // stays empty.
             EXPECT_EQ(rig.model.editSerial(), 0);
             EXPECT_EQ(rig.model.status(), QString());
         }},
        {"an unchanged document stays", true,
         [&](Rig& rig) {
             rig.showPage();
             rig.model.setSelection({2, 2});
         },
         [](Rig& rig) {
             EXPECT_EQ(rig.model.text(), u"档案正文"_s);
             EXPECT_EQ(rig.model.selection(), (TextRange{2, 2}));
         }},
        {"a read-only document opens again once the library is ready", false,
         [&](Rig& rig) {
             rig.showPage();
             ASSERT_TRUE(rig.model.isReadonly());
             // Until the library is ready the profile shows the official template, read-only,
             // instead of the user's text.
             EXPECT_EQ(rig.model.text(), u"官方档案模板"_s);
             // Merging the remote snapshot into a copy of the state and setting it is what makes
             // the library ready here.
             LibraryState merged = rig.state();
             merged.merge(LibrarySnapshot{1, kOwner, rig.remote});
             rig.library.setState(merged);
         },
         [](Rig& rig) {
             EXPECT_FALSE(rig.model.isReadonly());
             EXPECT_EQ(rig.model.text(), u"档案正文"_s);
         }},
        {"a deleted document opens again as its template", true,
         [&](Rig& rig) {
             showing(rig, u"user:"_s + kFirstUserKey);
             // A null string in place of a document means the server deleted it.
             rig.serverChange(kFirstUserKey, QString());
         },
         [](Rig& rig) {
             // The key stays open although its document is gone, now as a read-only template under
             // the general title.
             EXPECT_EQ(rig.model.navigation(), u"user:"_s + kFirstUserKey);
             EXPECT_TRUE(rig.model.isReadonly());
             EXPECT_EQ(rig.model.title(), u"我的内容"_s);
             EXPECT_EQ(rig.model.text(), phrasesTemplateText(rig, kRole));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.ready);
        c.prepare(rig);
        // An ASSERT inside a prepare lambda leaves only that lambda. This stops the test before it
        // checks a rig that was never fully set up.
        if (::testing::Test::HasFatalFailure())
            return;
        rig.model.reconcile();
        c.check(rig);
    }
}

// Goes to the other account and back twice. The first switch can't save, so the input comes back
// as a draft; the second one saves it, so the draft is used up.
TEST(LibraryWorkspaceModel, AFailedSaveAtAnAccountSwitchComesBackOnceAsADraft)
{
    Rig rig;
    rig.seed(kOtherOwner, accountEntries());
    rig.showPage();
    rig.model.open(u"habits"_s, false);
    rig.model.setText(u"没存上的输入"_s);
    // Taken before the switch; its key and value must be those of the restored ticket.
    const LibraryEditTicket based = *rig.model.ticket();
    rig.persistFailure = u"磁盘已满"_s;

    rig.library.activate(kOtherOwner);
    // The failure covers the activation alone. It is lifted before accountChanged(), so the other
    // account starts with a cache that works.
    rig.persistFailure.reset();
    rig.model.accountChanged();
    EXPECT_EQ(rig.model.ticket()->owner, kOtherOwner);
    EXPECT_EQ(rig.model.navigation(), u"profile"_s);
    // The failed save belongs to the account just left, so the other one shows no error for it.
    EXPECT_EQ(rig.model.error(), std::nullopt);

    rig.library.activate(kOwner);
    rig.model.accountChanged();
    EXPECT_EQ(rig.model.text(), u"没存上的输入"_s);
    EXPECT_EQ(rig.model.navigation(), u"habits"_s);
    EXPECT_EQ(rig.model.mode(), u"body"_s);
    EXPECT_EQ(rig.model.title(), u"我的习惯"_s);
    EXPECT_FALSE(rig.model.isReadonly());
    EXPECT_EQ(rig.model.error(), kDraftRestored);
    // The draft keeps its key and the value it was based on, but gets the library's current
    // generation. With the old one it could not be saved, and with a newer value a change made
    // meanwhile would go unnoticed.
    EXPECT_EQ(rig.model.ticket(), (LibraryEditTicket{kOwner, rig.library.generation(), based.key, based.value}));
    // The restored text is still unsaved, which is why the next switch saves it.
    EXPECT_TRUE(rig.model.dirty());
    EXPECT_EQ(rig.model.editSerial(), 1) << "restoring is no edit";

    // The next switch saves it; coming back finds no draft any more.
    rig.library.activate(kOtherOwner);
    rig.model.accountChanged();
    rig.library.activate(kOwner);
    rig.model.accountChanged();
    EXPECT_EQ(rig.model.navigation(), u"profile"_s);
    EXPECT_EQ(rig.model.error(), std::nullopt);
    EXPECT_EQ(rig.storedContent(kHabitsKey), u"没存上的输入"_s);
}

// The model goes while an autosave is pending. Neither the timer running out nor an account
// switch, which would otherwise save the open input, may reach it afterwards.
TEST(LibraryWorkspaceModel, AModelThatIsGoneIsLeftAlone)
{
    Rig rig;
    auto model = std::make_unique<LibraryWorkspaceModel>(&rig.library, &rig.system, rig.clock);
    model->open(u"profile"_s, true);
    model->setText(u"写到一半"_s);
    const int before = rig.persists;
    model.reset();
    // Longer than the 700 ms the autosave waits.
    rig.clock.advance(1s);
    rig.library.activate(kOtherOwner);
    EXPECT_EQ(rig.persists, before);
}

// The new selection covers the same characters as before, moved by the prefix: in abcd, {1, 2} is
// bc, and after ** it starts at 1 + 2 = 3 with length 2.
TEST(LibraryWorkspaceModel, FormatWrapsTheSelectionInUtf16Units)
{
    struct Case
    {
        const char* name;
        QString text;
        TextRange selection;
        QString prefix;
        QString suffix;
        QString result;
        TextRange selected;
    };
    // Ranges past the end are cut to the text. In abcd, {2, 10} becomes {2, 2} and {9, 3} becomes
    // {4, 0}, so a one-unit prefix puts that caret at 5. The emoji takes two units, so {1, 2}
    // covers it whole.
    const QList<Case> cases = {
        {"bold around two characters", u"abcd"_s, {1, 2}, u"**"_s, u"**"_s, u"a**bc**d"_s, {3, 2}},
        {"empty selection at the end", u"abcd"_s, {4, 0}, u"**"_s, u"**"_s, u"abcd****"_s, {6, 0}},
        {"selection past the end", u"abcd"_s, {2, 10}, u"**"_s, u"**"_s, u"ab**cd**"_s, {4, 2}},
        {"caret past the end", u"abcd"_s, {9, 3}, u"*"_s, u"*"_s, u"abcd**"_s, {5, 0}},
        {"a character of two units", u"a😀b"_s, {1, 2}, u"`"_s, u"`"_s, u"a`😀`b"_s, {2, 2}},
        {"line prefix only", u"标题"_s, {0, 0}, u"## "_s, QString(), u"## 标题"_s, {3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.showPage();
        rig.model.setText(c.text);
        rig.model.setSelection(c.selection);
        // Read after setText(), which counts as an edit itself; format() must add exactly one.
        const qint64 serial = rig.model.editSerial();
        rig.model.format(c.prefix, c.suffix);
        EXPECT_EQ(rig.model.text(), c.result);
        EXPECT_EQ(rig.model.selection(), c.selected);
        EXPECT_EQ(rig.model.editSerial(), serial + 1);
        // Formatting schedules the autosave just as typing does.
        rig.clock.advance(700ms);
        ASSERT_TRUE(rig.saved());
        EXPECT_EQ(rig.storedContent(kProfileKey), c.result);
    }

    // On a read-only document format() does nothing at all: neither text nor selection changes.
    Rig rig;
    rig.model.open(u"system:"_s + kLogicId, true);
    rig.model.setSelection({0, 2});
    rig.model.format(u"**"_s, u"**"_s);
    EXPECT_EQ(rig.model.text(), u"先问需求。"_s) << "read-only text stays";
    EXPECT_EQ(rig.model.selection(), (TextRange{0, 2}));
}

TEST(LibraryWorkspaceModel, UserKeysListThePhrasesFirstThenTheUserDocumentsInOrder)
{
    Rig rig;
    const QString deletedKey = u"retail-sales/"_s + LibraryFixtures::userDocumentName('0');
    const QString unreadableKey = u"retail-sales/"_s + LibraryFixtures::userDocumentName('1');
    rig.localChange([&](LibraryState& state) {
        // Set first and then deleted, which leaves an entry marked as deleted rather than no
        // entry.
        state.set(deletedKey, json(document(u"删掉的"_s, QString(), u"rules"_s)), false);
        state.set(deletedKey, LibraryJSON(), true);
        // A lone brace is not valid JSON, so this entry exists but can't be read as a document and
        // must not be listed.
        state.entries.insert(unreadableKey,
                             LibraryLocalEntry{LibraryFixtures::entry(unreadableKey, 1, u"{"_s), false, 0, {}});
        // A role whose id begins like this one's.
        const QString neighbourKey = u"retail-sales2/"_s + LibraryFixtures::userDocumentName('2');
        state.entries.insert(
            neighbourKey,
            LibraryLocalEntry{LibraryFixtures::entry(neighbourKey, 1, document(u"邻居"_s, QString())), false, 0, {}});
    });
    // Three of the added entries are left out: the deleted one, the unreadable one and the
    // neighbour's. The neighbour's key also begins with retail-sales, so comparing the role id
    // without the slash after it would let that key in.
    EXPECT_EQ(rig.model.userKeys(), (QStringList{kPhrasesKey, kFirstUserKey, kSecondUserKey}));

    rig.selectRole(u"cash-sales"_s);
    // Without stored documents the list is empty; the phrases template that this role shows when
    // opened doesn't count as one.
    EXPECT_EQ(rig.model.userKeys(), QStringList());
}

TEST(LibraryWorkspaceModel, WithoutALibraryTheBuiltinRolesStandIn)
{
    Rig rig(false);
    // No owner at all, as when nobody is signed in.
    rig.library.activate(std::nullopt);
    EXPECT_EQ(rig.model.role(), (LibraryRole{u"retail-sales"_s, u"零售销售"_s, u"retail-sales"_s, 2}));
    // Id and order joined into one string each, so a single comparison checks both the sequence
    // and the numbers.
    QStringList ids;
    for (const LibraryRole& role : rig.model.roles())
        ids.append(role.id + u':' + QString::number(role.order));
    EXPECT_EQ(ids,
              (QStringList{u"personal-daily:0"_s, u"sales-recruitment:1"_s, u"retail-sales:2"_s, u"cash-sales:3"_s}));
    EXPECT_EQ(rig.model.userKeys(), QStringList());
    // A ticket names an owner, and there is none here, so asking for one throws instead of
    // returning an empty ticket.
    EXPECT_THROW(rig.model.currentTicket(kProfileKey), LibraryFailure);
}

} // namespace
