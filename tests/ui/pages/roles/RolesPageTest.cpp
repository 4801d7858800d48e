// The roles page over the real editor model: what it enables by the library's readiness, choosing a role, leaving
// and returning, the toolbar, the sync state, the conflict banners and the backup links, and that it reacts to a
// change only once it is complete and only when something changed.

#include "RolesPageRig.h"

#include "ui/design/FixedColors.h"
#include "ui/design/OneLineLabel.h"
#include "ui/design/TWText.h"
#include "ui/design/WrappingLabel.h"
#include "ui/editor/LibraryBorder.h"
#include "ui/editor/LibraryLinkButton.h"
#include "ui/editor/LibraryMarkdownView.h"
#include "ui/editor/TextCursorProbe.h"
#include "ui/library/SystemContentSyncButton.h"
#include "ui/pages/roles/LibraryReplacementPanel.h"
#include "ui/pages/roles/RolesConflictBanner.h"
#include "ui/pages/roles/RolesFormattingToolbar.h"
#include "ui/pages/roles/RolesGroupHeader.h"
#include "ui/pages/roles/RolesPage.h"
#include "ui/pages/roles/RolesPlainButton.h"

#include "app/store/StoreHarness.h"

#include <QLabel>
#include <QPushButton>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>

using namespace RolesPageTest;
using WorkspaceRig::document;
using WorkspaceRig::kAccountChanged;
using WorkspaceRig::kCacheRefused;
using WorkspaceRig::kFirstUserKey;
using WorkspaceRig::kHabitsKey;
using WorkspaceRig::kOtherOwner;
using WorkspaceRig::kOwner;
using WorkspaceRig::kProfileKey;
using WorkspaceRig::kRole;

namespace {

// The buttons are looked up by accessible name. A name not found is recorded as a failure and
// gives null, which Rig::click turns into a failed assertion of its own instead of a crash.
RolesPlainButton* toolbarButton(const Rig& rig, const QString& name)
{
    for (RolesPlainButton* button : rig.pane().toolbar()->buttons()) {
        if (button->accessibleName() == name)
            return button;
    }
    ADD_FAILURE() << "no toolbar button " << name.toStdString();
    return nullptr;
}

// The built-in roles and a custom one named `custom`, retail-sales current.
QString rolesIndex(const QString& custom)
{
    // Two lists made with different names differ in the custom role alone, which is enough for a
    // conflict, while the current role stays the same on both sides.
    return LibraryFixtures::index(
        LibraryFixtures::builtinRoles() + u',' + LibraryFixtures::role(u"role-1"_s, custom, kRole, u"4"_s), kRole);
}

} // namespace

TEST(RolesPage, BeforeTheLibraryIsReadyNothingEditsAndRowsOpenTemplatesReadOnly)
{
    // False leaves the library not ready, so the page has only built-in roles and official
    // templates to show.
    Rig rig(false);
    rig.show();
    RolesEditorPane& pane = rig.pane();

    EXPECT_FALSE(rig.page->rolePicker()->isEnabled());
    EXPECT_FALSE(rig.page->manageButton()->isEnabled());
    for (RolesGroupHeader* header : rig.page->navigation()->groupHeaders()) {
        // Not each group has a button for adding, so null is skipped here.
        if (header->addButton()) {
            EXPECT_FALSE(header->addButton()->isEnabled());
        }
    }
    EXPECT_EQ(rig.pickedRole(), kRole) << "the built-in fallback role";
    EXPECT_EQ(rig.model.text(), u"官方档案模板"_s);

    // Rows still open although nothing can be edited. The model and the view are checked apart, as
    // the view has a read-only state of its own.
    rig.openRow(u"我的习惯"_s);
    EXPECT_EQ(rig.model.navigation(), u"habits"_s);
    EXPECT_TRUE(rig.model.isReadonly());
    EXPECT_EQ(pane.editor()->shownText(), u"官方习惯模板"_s);
    EXPECT_TRUE(pane.editor()->isReadOnly());
    EXPECT_FALSE(pane.toolbar()->isVisible());
    EXPECT_FALSE(pane.importButton()->isEnabled());
    EXPECT_FALSE(pane.saveButton()->isEnabled());
    EXPECT_EQ(pane.subtitleLabel()->text(), u"个人模板预览 · 登录并同步后可编辑。"_s);
    EXPECT_EQ(pane.descriptionLabel()->text(), u"模板预览 · 登录并同步后可编辑"_s);
    EXPECT_FALSE(pane.syncDot()->isVisible());
    EXPECT_TRUE(rig.row(u"我的习惯"_s)->isSelected());
    EXPECT_FALSE(rig.row(u"角色档案"_s)->isSelected());

    // The replacement rules in the editor's place, and no buttons for them.
    rig.openRow(u"违禁词替换"_s);
    EXPECT_FALSE(pane.editorCard()->isVisible());
    EXPECT_TRUE(pane.replacementPanel()->isVisible());
    ASSERT_EQ(pane.replacementPanel()->rules().size(), 1);
    EXPECT_EQ(pane.replacementPanel()->rules()[0].heard, u"旧词"_s);
    EXPECT_FALSE(pane.importButton()->isVisible());
    EXPECT_FALSE(pane.saveButton()->isVisible());
    EXPECT_EQ(pane.countLabel()->text(), u"共1条 · 只读"_s);
    EXPECT_EQ(pane.descriptionLabel()->text(), u"当前角色专用 · 由后台维护"_s);
}

// Each case brings the page into a state where the model must turn the change down, then picks
// another role. Rig::pick has already moved the picker to the new entry when the page hears of it,
// so finding the old role there afterwards shows that the page put it back.
TEST(RolesPage, ARefusedRoleChangeKeepsThePickerTheRoleAndShowsWhy)
{
    struct Case
    {
        const char* name;
        std::function<void(Rig&)> arrange;
        QString error;
    };
    const Case cases[] = {
        {"the open document can't be saved",
         [](Rig& rig) {
             // Typing comes first and the disk failure second: the text is still an unsaved draft,
             // and the save that the role change calls for is the one that fails.
             rig.type(u"新"_s);
             rig.persistFailure = u"磁盘已满"_s;
         },
         kCacheRefused},
        {"the role list has a synchronisation conflict",
         [](Rig& rig) {
             rig.conflict(u"roles"_s, rolesIndex(u"本机改名"_s), rolesIndex(u"账号改名"_s));
             settle();
         },
         u"请先处理角色列表同步冲突。"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Rig rig;
        rig.show();
        test.arrange(rig);
        // Read after the arrangement, so in the first case it includes the typed character that
        // the refused change must not lose.
        const QString text = rig.model.text();

        rig.pick(u"personal-daily"_s);

        EXPECT_EQ(rig.pickedRole(), kRole);
        EXPECT_EQ(rig.model.role().id, kRole);
        EXPECT_EQ(rig.model.navigation(), u"profile"_s);
        EXPECT_EQ(rig.model.text(), text) << "the input stays";
        EXPECT_EQ(rig.model.error(), test.error);
        EXPECT_TRUE(rig.pane().errorLine()->isVisible());
        EXPECT_EQ(rig.pane().errorLine()->text(), test.error);
        EXPECT_TRUE(rig.pane().errorLine()->isSelectable());
    }
}

// Covers the picker's entries, a role with a visible profile, and a role that hides it, where
// another document opens instead.
TEST(RolesPage, PickingARoleOpensItsProfileOrItsDefaultDocument)
{
    Rig rig;
    rig.show();
    EXPECT_TRUE(rig.page->rolePicker()->isEnabled());
    EXPECT_EQ(rig.page->rolePicker()->size(), AccountRolesWorkspace::pickerSize);
    // The library's roles, names shown, ids kept.
    const QList<LibraryRole> roles = rig.library.roles();
    ASSERT_EQ(rig.page->rolePicker()->count(), roles.size());
    for (int i = 0; i < roles.size(); ++i) {
        EXPECT_EQ(rig.page->rolePicker()->itemText(i), roles[i].name);
        EXPECT_EQ(rig.page->rolePicker()->itemData(i).toString(), roles[i].id);
    }
    // Starting from the habits makes the later "profile" a real change of navigation and not what
    // was open already.
    rig.openRow(u"我的习惯"_s);

    // The pick is followed through the library's current role, the picker, the model's navigation
    // and the text in the editor; one of them left behind would mix two roles on the page.
    rig.pick(u"personal-daily"_s);
    EXPECT_EQ(rig.library.state()->currentRole()->id, u"personal-daily"_s);
    EXPECT_EQ(rig.pickedRole(), u"personal-daily"_s);
    EXPECT_EQ(rig.model.navigation(), u"profile"_s);
    EXPECT_FALSE(rig.model.isReadonly());
    EXPECT_EQ(rig.pane().editor()->shownText(), u"日常档案"_s);
    EXPECT_TRUE(rig.row(u"角色档案"_s)->isSelected());
    EXPECT_EQ(rig.model.error(), std::nullopt);

    // Its profile and habits hidden: the role's phrases document, which it has not stored yet.
    rig.pick(u"cash-sales"_s);
    // This role's only row is its phrases document. Its navigation is "user:" followed by the
    // document's key, and with nothing stored under that key the page is read-only.
    EXPECT_EQ(rig.pickedRole(), u"cash-sales"_s);
    EXPECT_EQ(rig.model.navigation(), u"user:cash-sales/我的话术.md"_s);
    EXPECT_TRUE(rig.model.isReadonly());
    EXPECT_EQ(rig.pane().titleLabel()->text(), u"我的内容"_s);
    QStringList titles;
    for (RolesDocumentRow* row : rig.page->navigation()->documentRows())
        titles.append(row->row().title);
    EXPECT_EQ(titles, QStringList{u"我的话术"_s});
    ASSERT_NE(rig.page->navigation()->note(), nullptr);
    EXPECT_EQ(rig.page->navigation()->note()->text(), u"暂无内置能力"_s);
}

TEST(RolesPage, LeavingSavesAndReturningReopensTheDocumentLeft)
{
    Rig rig;
    rig.show();
    rig.openRow(u"我的习惯"_s);
    // The clock is not moved after this, so the autosave pause does not end and the draft is still
    // unsaved when the page is hidden.
    rig.type(u"再"_s);
    ASSERT_TRUE(rig.model.dirty());

    // The page goes as the shell drops it: hidden, then deleted.
    rig.page->hide();
    // Hiding alone has saved: the draft is gone from the model and the stored text has it, before
    // the page is deleted.
    EXPECT_FALSE(rig.model.dirty());
    EXPECT_TRUE(rig.storedContent(kHabitsKey).endsWith(u"再"_s));
    // The QPointer becomes null here, so the rig's helpers that go through the page must wait
    // until it is set again below.
    delete rig.page.data();

    // Meanwhile another change of the document, which no page follows.
    rig.localChange([](LibraryState& state) {
        state.set(kHabitsKey, LibraryFixtures::json(document(u"我的习惯"_s, u"别处改过"_s)), false);
    });
    settle();
    // The model outlives the page and still shows its old text; taking up the library's change is
    // left to the next page.
    EXPECT_NE(rig.model.text(), u"别处改过"_s);

    // The same model goes to the new page, which is how it knows to reopen the habits. The window
    // owns the page, and the rig's pointer is set to it before pane() and row() are used again.
    auto* again = new AccountRolesWorkspace(&rig.library, &rig.system, &rig.model, {}, rig.window.get());
    rig.window->layout()->addWidget(again);
    rig.page = again;
    again->show();
    settle();
    EXPECT_EQ(rig.model.navigation(), u"habits"_s);
    EXPECT_EQ(rig.pane().editor()->shownText(), u"别处改过"_s);
    EXPECT_TRUE(rig.row(u"我的习惯"_s)->isSelected());
}

// Unlike leaving by way of hide(), the page is deleted while visible, and the text must be stored
// before the model loses its page.
TEST(RolesPage, APageDestroyedWhileShownSavesWhatWasTyped)
{
    Rig rig;
    rig.show();
    rig.type(u"末"_s);
    // Counted after typing, so the one further save is the deletion's. Exactly one: being hidden
    // and being destroyed must not each write the document.
    const int persists = rig.persists;
    delete rig.page.data();
    EXPECT_EQ(rig.persists, persists + 1);
    EXPECT_TRUE(rig.storedContent(kProfileKey).endsWith(u"末"_s));
}

// Uses a whole store instead of the rig, because the counts reach the page from the store: once
// when it is built and again when the statistics change under it.
TEST(RolesPage, TheHeaderCountsWithTheLocalesGroupingAndFollowsTheStore)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    // The rig installs the style itself; without a rig the test has to do it before it makes the
    // page.
    TWStyle::install();
    UsageStatistics statistics;
    statistics.todayCharacters = 12345;
    statistics.totalCharacters = 1234567;
    store.setStatistics(statistics);
    RolesPage page(store);
    EXPECT_EQ(page.workspace()->todayLabel()->text(), u"今日输入：12,345字"_s);
    EXPECT_EQ(page.workspace()->totalLabel()->text(), u"累计输入：1,234,567字"_s);
    EXPECT_EQ(page.workspace()->todayLabel()->palette().color(QPalette::WindowText), FixedColors::rolesTodayCount);

    statistics.todayCharacters = 12346;
    // The page is not made again; the label has to follow the store by itself.
    store.setStatistics(statistics);
    EXPECT_EQ(page.workspace()->todayLabel()->text(), u"今日输入：12,346字"_s);
}

TEST(RolesPage, TheToolbarFormatsTheSelectionAndLeavesTheFocusInTheEditor)
{
    Rig rig;
    rig.show();
    LibraryMarkdownView* editor = rig.pane().editor();
    rig.model.setText(u"abcd"_s);
    // A range is a start and a length: {1, 2} in "abcd" is "bc". The two asterisks put before it
    // move it to {3, 2}, and the link's bracket then to {4, 2}, so each button works on the same
    // two letters.
    rig.model.setSelection({1, 2});
    settle();
    editor->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), editor);

    // A real mouse click, since only that could take the focus away; undo and redo below depend on
    // the editor still having it.
    rig.click(toolbarButton(rig, u"粗体"_s));
    EXPECT_EQ(rig.model.text(), u"a**bc**d"_s);
    EXPECT_EQ(rig.model.selection(), (TextRange{3, 2}));
    EXPECT_EQ(editor->shownSelection(), (TextRange{3, 2}));
    EXPECT_EQ(QApplication::focusWidget(), editor);

    rig.click(toolbarButton(rig, u"链接"_s));
    EXPECT_EQ(rig.model.text(), u"a**[bc](https://)**d"_s);
    EXPECT_EQ(rig.model.selection(), (TextRange{4, 2}));

    rig.click(toolbarButton(rig, u"标题2"_s));
    // The marker goes directly before the selection, not to the start of the line, so it lands
    // inside the link's brackets.
    EXPECT_EQ(rig.model.text(), u"a**[## bc](https://)**d"_s);

    // Typing, then undo: the editor's own history, through the focus.
    QTextCursor end = editor->textCursor();
    // The caret goes to the end first, so that the typed letters do not replace the selected "bc".
    end.movePosition(QTextCursor::End);
    editor->setTextCursor(end);
    const QString before = rig.model.text();
    QTest::keyClicks(editor, u"xy"_s);
    settle();
    EXPECT_EQ(rig.model.text(), before + u"xy"_s);
    rig.click(toolbarButton(rig, u"撤销"_s));
    EXPECT_EQ(rig.model.text(), before);
    EXPECT_EQ(QApplication::focusWidget(), editor);
    rig.click(toolbarButton(rig, u"重做"_s));
    EXPECT_EQ(rig.model.text(), before + u"xy"_s);

    for (RolesPlainButton* button : rig.pane().toolbar()->buttons())
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->accessibleName().toStdString();
    EXPECT_EQ(rig.pane().toolbar()->height(), RolesFormattingToolbar::barHeight);
}

// Runs the same steps once through the toolbar and once through the keyboard. Typing and
// formatting have to share one undo history, and each step back or forward has to reach the model
// too, or a later save would store a text the editor no longer shows.
TEST(RolesPage, UndoAndRedoStepThroughTypingAndFormattingAlikeWithTheModelInStep)
{
    struct Row
    {
        const char* name;
        std::function<void(Rig&)> undo;
        std::function<void(Rig&)> redo;
    };
    const auto keys = [](QKeySequence::StandardKey action) {
        // The action is captured by value because the returned function runs long after this call.
        // The key is the first one the platform lists for the action, so the test does not fix a
        // shortcut.
        return [action](Rig& rig) {
            const QKeyCombination key = QKeySequence(action)[0];
            QTest::keyClick(rig.pane().editor(), key.key(), key.keyboardModifiers());
            settle();
        };
    };
    const Row rows[] = {
        {"the toolbar's buttons", [](Rig& rig) { rig.click(toolbarButton(rig, u"撤销"_s)); },
         [](Rig& rig) { rig.click(toolbarButton(rig, u"重做"_s)); }},
        {"the keyboard", keys(QKeySequence::Undo), keys(QKeySequence::Redo)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.show();
        LibraryMarkdownView* editor = rig.pane().editor();
        const QString opened = rig.model.text();
        ASSERT_EQ(opened, u"档案正文"_s);
        // Both letters make one undo step: the second undo below goes from "档案正文xy" straight to
        // "档案正文".
        rig.type(u"xy"_s);
        const QString typed = opened + u"xy"_s;
        ASSERT_EQ(rig.model.text(), typed);
        // Selects the first two characters, "档案", which bold turns into "**档案**".
        TextCursorProbe::select(*editor, 0, 2);
        settle();
        rig.click(toolbarButton(rig, u"粗体"_s));
        const QString bold = u"**档案**正文xy"_s;
        ASSERT_EQ(rig.model.text(), bold);
        ASSERT_EQ(QApplication::focusWidget(), editor);

        // Each step lands in the model as an edit, and the view shows what the model holds.
        const auto expectText = [&](const QString& text) {
            // Both sides are compared with the expected text, not with each other, so an undo that
            // reached neither would also fail.
            EXPECT_EQ(rig.model.text(), text);
            EXPECT_EQ(editor->shownText(), text);
        };
        row.undo(rig);
        expectText(typed);
        row.undo(rig);
        expectText(opened);
        EXPECT_FALSE(editor->document()->isUndoAvailable()) << "the opened document is where undo stops";
        row.redo(rig);
        expectText(typed);
        row.redo(rig);
        expectText(bold);
        EXPECT_EQ(rig.model.status(), u"正在自动保存…"_s);

        // A heading after an undo: the redo history gives way to it, and undo takes it back again.
        row.undo(rig);
        // An empty selection at the start, so the marker stands before the whole text: "档案正文xy"
        // becomes "# 档案正文xy".
        TextCursorProbe::select(*editor, 0, 0);
        settle();
        rig.click(toolbarButton(rig, u"标题1"_s));
        expectText(u"# "_s + typed);
        EXPECT_FALSE(editor->document()->isRedoAvailable());
        // Typing right after the marker is a step of its own.
        QTest::keyClicks(editor, u"T"_s);
        settle();
        expectText(u"# T"_s + typed);
        row.undo(rig);
        expectText(u"# "_s + typed);
        row.undo(rig);
        expectText(typed);
    }
}

TEST(RolesPage, TheSyncStateShowsSavingThenTheLibrarysMessageAndTurnsGreenWhenIdle)
{
    Rig rig;
    // The service answers only when the test lets it.
    bool release = false;
    // Each pass waits here in steps of 10 ms of the manual clock until `release` is true, so the
    // test can look at the page in the middle of a pass. Cancelling also ends the wait, which lets
    // the library shut down while a pass is held.
    rig.library.setFetch([&](QString owner, QUuid, CancellationToken token) -> QCoro::Task<LibrarySnapshot> {
        while (!release && !token.isCancelled())
            co_await sleepFor(rig.clock, 10ms, token);
        co_return LibrarySnapshot{1, owner, rig.remote};
    });
    // Uploads are accepted at once with the next revision number; only the fetch is held back.
    rig.library.setPut([&](LibraryChange change, QString, QUuid, CancellationToken) -> QCoro::Task<LibraryRemoteEntry> {
        co_return LibraryRemoteEntry{change.key, change.expectedRevision + 1, change.deleted, change.value};
    });
    rig.show();
    // The first pass is let through before anything is typed, so the page starts from an idle
    // library. The flag is read only when the clock moves, hence the second 10 ms after it is set.
    rig.clock.advance(10ms);
    release = true;
    rig.clock.advance(10ms);
    // The pass writes the library on its own thread before it ends.
    ASSERT_TRUE(waitUntil([&] { return !rig.library.syncing(); }));
    settle();
    RolesEditorPane& pane = rig.pane();
    EXPECT_FALSE(pane.syncPending());
    // Closed again, so that the pass the save starts stays open while its state is checked.
    release = false;

    rig.type(u"字"_s);
    // The unsaved draft alone makes the state pending: the library is idle here, and its own
    // message has moved to the tooltip.
    EXPECT_TRUE(pane.syncPending()) << "orange";
    EXPECT_EQ(pane.syncLabel()->text(), u"正在自动保存…"_s);
    EXPECT_EQ(pane.syncLabel()->toolTip(), TWText::plainToolTip(rig.library.message()));
    // The four characters of "档案正文" and the typed one.
    EXPECT_EQ(pane.countLabel()->text(), u"字数：5"_s);

    // Ends the autosave pause. The text is now stored, yet the state stays pending because the
    // library has taken over, and the label changes from the saving text to the library's message.
    rig.clock.advance(700ms);
    ASSERT_TRUE(rig.saved());
    settle();
    EXPECT_EQ(rig.storedContent(kProfileKey), u"档案正文字"_s);
    ASSERT_TRUE(rig.library.syncing());
    EXPECT_TRUE(pane.syncPending()) << "orange while the library synchronises";
    EXPECT_EQ(pane.syncLabel()->text(), rig.library.message());

    release = true;
    rig.clock.advance(10ms);
    // The pass writes the library on its own thread before it ends.
    ASSERT_TRUE(waitUntil([&] { return !rig.library.syncing(); }));
    settle();
    EXPECT_FALSE(pane.syncPending()) << "green";
    EXPECT_EQ(pane.syncLabel()->text(), rig.library.message());
}

TEST(RolesPage, BothConflictBannersShowTheRoleListFirstAndLeadToTheirWaysOut)
{
    Rig rig;
    rig.show();
    // Both entries are in conflict together, so the banners' order and their independence can be
    // checked in one page.
    rig.conflict(u"roles"_s, rolesIndex(u"本机改名"_s), rolesIndex(u"账号改名"_s));
    rig.conflict(
        kProfileKey, document(u"角色档案"_s, u"本机"_s),
        uR"({"title":"角色档案","kind":"personal","content":"账号正文","scenes":[{"name":"开场","reply":"您好"}]})"_s);
    settle();
    RolesEditorPane& pane = rig.pane();
    RolesConflictBanner* roles = pane.rolesBanner();
    RolesConflictBanner* document = pane.documentBanner();
    ASSERT_TRUE(roles->isVisible());
    ASSERT_TRUE(document->isVisible());
    EXPECT_LT(roles->y(), document->y());
    EXPECT_EQ(document->key(), kProfileKey);

    // The account's copy as the editor would show it, behind the closed disclosure.
    EXPECT_FALSE(document->copyArea()->isVisible());
    document->disclosure()->click();
    settle();
    EXPECT_TRUE(document->copyArea()->isVisible());
    // The copy is put together as the editor would have it, not shown as JSON: the content, a
    // blank line, then the scene's name with a colon and its reply on the next line.
    EXPECT_EQ(document->copyLabel()->text(), u"账号正文\n\n开场：\n您好"_s);
    EXPECT_LE(document->copyArea()->height(), RolesConflictBanner::copyHeight);

    rig.click(document->useAccountButton());
    // Taking the account's copy would give up the local text, so the button only opens a dialog,
    // tied to this document's key. The conflict is still there for the next step.
    ASSERT_TRUE(rig.model.dialog());
    EXPECT_EQ(rig.model.dialog()->kind, u"remote"_s);
    EXPECT_EQ(rig.model.dialog()->ticket->key, kProfileKey);

    rig.click(document->keepButton());
    // Keeping the local text drops the account's copy from the entry, and with it the reason for
    // this banner. The role list's conflict is another entry and needs its own answer.
    EXPECT_FALSE(rig.state().entries.value(kProfileKey).remote);
    EXPECT_FALSE(document->isVisible());
    EXPECT_TRUE(roles->isVisible());
    rig.click(roles->keepButton());
    EXPECT_FALSE(roles->isVisible());
}

TEST(RolesPage, TheAccountsCopyShowsADeletionOrTheRawTextAndScrollsWithinItsHeight)
{
    const auto remote = [](const QString& value, bool deleted = false) {
        return LibraryRemoteEntry{kProfileKey, 3, deleted, value};
    };
    // A deletion is named even though the entry still carries a value; the value must not be shown
    // as if the account still had it.
    EXPECT_EQ(RolesConflictBanner::copyText(remote(document(u"t"_s, u"正文"_s), true)), u"账号版本已删除"_s);
    // Text that is not JSON is shown as it came, so the user can still see what the account holds.
    EXPECT_EQ(RolesConflictBanner::copyText(remote(u"{not json"_s)), u"{not json"_s);
    EXPECT_EQ(RolesConflictBanner::copyText(remote(document(u"t"_s, u"正文"_s))), u"正文"_s);

    TWStyle::install();
    RolesConflictBanner banner(u"其他设备已修改此资料，两份内容均保留"_s);
    banner.resize(500, 400);
    // 2,400 characters on one paragraph, which wrap to far more lines than the area's height can
    // take.
    banner.present(kProfileKey, remote(document(u"t"_s, u"很长的一行。"_s.repeated(400))));
    banner.show();
    banner.disclosure()->click();
    settle();
    // The height is asked for only after the copy is open and laid out, since the closed banner
    // needs less. The area must then stop at its fixed height and scroll, not grow with the text.
    banner.resize(500, banner.sizeHint().height());
    settle();
    EXPECT_EQ(banner.copyArea()->height(), RolesConflictBanner::copyHeight);
    EXPECT_TRUE(banner.copyArea()->verticalScrollBar()->isVisible());
    EXPECT_GT(banner.copyArea()->verticalScrollBar()->maximum(), 0);
}

// The stored entry goes from no backup, to a null one, to a real one, and the link appears only
// for the last. Then the way into the backup and back to the body is followed.
TEST(RolesPage, TheBackupLinksFollowTheStoredBackupAndTheMode)
{
    Rig rig;
    rig.show();
    RolesEditorPane& pane = rig.pane();
    EXPECT_FALSE(pane.backupLink()->isVisible());
    EXPECT_TRUE(pane.templateLink()->isVisible()) << "the profile's official template";

    // The key is present but null, which must count the same as no key at all.
    rig.localChange([](LibraryState& state) {
        state.set(
            kProfileKey,
            LibraryFixtures::json(uR"({"title":"角色档案","kind":"personal","content":"档案正文","backup":null})"_s),
            false);
    });
    settle();
    EXPECT_FALSE(pane.backupLink()->isVisible()) << "a null backup is none";

    rig.localChange([](LibraryState& state) {
        state.set(
            kProfileKey,
            LibraryFixtures::json(
                uR"({"title":"角色档案","kind":"personal","content":"档案正文","backup":{"title":"角色档案","kind":"personal","content":"旧正文"}})"_s),
            false);
    });
    settle();
    ASSERT_TRUE(pane.backupLink()->isVisible());
    // The link back to the body is of use only while the backup is being edited, so it stays
    // hidden until then.
    EXPECT_FALSE(pane.bodyLink()->isVisible());
    rig.click(pane.backupLink());
    ASSERT_TRUE(rig.model.dialog());
    EXPECT_EQ(rig.model.dialog()->kind, u"backup"_s);

    // Does what confirming the dialog would lead to: the model changes to the backup, and the
    // title and the editor must follow it.
    rig.model.editBackup(*rig.model.dialog());
    settle();
    EXPECT_EQ(pane.titleLabel()->text(), u"角色档案 · 备份"_s);
    EXPECT_EQ(pane.editor()->shownText(), u"旧正文"_s);
    ASSERT_TRUE(pane.bodyLink()->isVisible());
    rig.click(pane.bodyLink());
    EXPECT_EQ(rig.model.mode(), u"body"_s);
    EXPECT_EQ(pane.titleLabel()->text(), u"角色档案"_s);
    EXPECT_FALSE(pane.bodyLink()->isVisible());
}

TEST(RolesPage, TheCountIsOfUserPerceivedCharactersAndAKeystrokeLeavesTheListAlone)
{
    Rig rig;
    rig.show();
    // A QPointer becomes null when its row is deleted, so it shows at the end whether the list was
    // built again, even if the new rows looked the same.
    QPointer<RolesDocumentRow> first = rig.page->navigation()->documentRows().constFirst();
    // Four UTF-16 units but three characters to the reader: "中", "a", and "e" with its combining
    // accent. A count by QString's length would give 4.
    rig.model.setText(u"中a"_s + u"e\u0301"_s);
    settle();
    EXPECT_EQ(rig.pane().countLabel()->text(), u"字数：3"_s);
    rig.type(u"z"_s);
    EXPECT_EQ(rig.pane().countLabel()->text(), u"字数：4"_s);
    rig.clock.advance(700ms);
    ASSERT_TRUE(rig.saved());
    settle();
    ASSERT_FALSE(rig.model.dirty());
    EXPECT_TRUE(first) << "neither typing nor saving made the rows again";
}

// A state published again without a change must not reopen the document, since that would reset
// the selection and rebuild what the user is looking at.
TEST(RolesPage, AnUnchangedStateRepublishedChangesNothing)
{
    Rig rig;
    rig.show();
    // A document the library does not hold: its template, read-only although the library is ready.
    const QString missing = u"user:retail-sales/"_s + LibraryFixtures::userDocumentName('f');
    rig.model.open(missing, false);
    settle();
    ASSERT_TRUE(rig.model.isReadonly());
    // Set before the spies exist, so that what they count comes from the republished state alone.
    rig.model.setSelection({1, 2});
    QSignalSpy navigation(&rig.model, &LibraryWorkspaceModel::navigationChanged);
    QSignalSpy text(&rig.model, &LibraryWorkspaceModel::textChanged);

    // The library's pass republishes what it holds.
    rig.library.setState(rig.library.state());
    rig.library.setState(rig.library.state());
    settle();
    EXPECT_EQ(navigation.count(), 0);
    EXPECT_EQ(text.count(), 0);
    EXPECT_EQ(rig.model.selection(), (TextRange{1, 2}));

    // A save publishes the state before it takes its new ticket: the page answers once the save is through.
    rig.model.open(u"profile"_s, false);
    settle();
    rig.type(u"改"_s);
    // Typing leaves the caret at the end; a selection elsewhere would give it away if the save
    // made the editor load its text anew.
    rig.model.setSelection({0, 1});
    const int persists = rig.persists;
    rig.clock.advance(700ms);
    ASSERT_TRUE(rig.saved());
    settle();
    // One save for one edit: the state published by the save must not start another.
    EXPECT_EQ(rig.persists, persists + 1);
    EXPECT_EQ(rig.model.text(), u"档案正文改"_s);
    EXPECT_EQ(rig.model.selection(), (TextRange{0, 1}));
    EXPECT_FALSE(rig.model.dirty());
    EXPECT_EQ(rig.model.error(), std::nullopt);
}

// Switches to another account while the draft can't be saved, then back. The draft must not show
// under the other account, nor be lost for its own.
TEST(RolesPage, AnAccountSwitchIsFollowedOnceItIsCompleteSoTheDraftWaitsForItsAccount)
{
    Rig rig;
    rig.show();
    rig.type(u"未存"_s);
    // Set after typing, so the text exists only as a draft and the save on leaving the account
    // fails.
    rig.persistFailure = u"磁盘已满"_s;

    rig.library.activate(kOtherOwner);
    settle();
    // No ticket: the model has no document to save to in the other account, so the draft can't end
    // up there.
    EXPECT_FALSE(rig.model.ticket());
    EXPECT_NE(rig.model.text(), u"档案正文未存"_s);

    // The disk works again before the return. The draft still comes back with a message asking to
    // save or copy it, as its text was not stored when the account was left.
    rig.persistFailure.reset();
    rig.library.activate(kOwner);
    settle();
    EXPECT_EQ(rig.model.text(), u"档案正文未存"_s);
    EXPECT_EQ(rig.model.error(), u"上次保存失败的输入仍保留在本次运行中，请先保存或复制保留。"_s);
    EXPECT_EQ(rig.pane().errorLine()->text(), rig.model.error());
    EXPECT_NE(rig.model.error(), kAccountChanged);
}
