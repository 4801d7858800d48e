// The library editor's dialogs over the real workspace model and library controller: what each kind shows, the
// two-step confirmation, Escape, the backdrop, a generation change, the disabled content underneath, the role
// manager and the create dialog's chips.

#include "app/library/WorkspaceRig.h"

#include "domain/library/LibraryRules.h"
#include "ui/design/FixedColors.h"
#include "ui/design/MacModalCloseButton.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/editor/LibraryBorder.h"
#include "ui/editor/LibraryDialogLayer.h"
#include "ui/editor/LibraryDialogSurface.h"
#include "ui/editor/LibraryMarkdownView.h"
#include "ui/editor/LibraryModalOwner.h"
#include "ui/editor/LibraryRoleManager.h"

#include "ui/design/DesignTestSupport.h"
#include "support/WidgetAudit.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>

using namespace WorkspaceRig;

namespace {

// The window of the tests: content with a field and a button under the owner, the dialog layer over it.
struct DialogRig
{
    // Declared before the window and so destroyed after it: the owner and the layer are given a
    // pointer to this rig's model and go with the window as its children.
    Rig rig;
    QWidget window;
    // Without a parent only until the constructor hands it to the owner.
    QWidget* content = new QWidget;
    QLineEdit* contentField = new QLineEdit(content);
    LibraryModalOwner* owner;
    LibraryDialogLayer* layer;

    // With `ready` false the role list starts out empty, which the zero row of the role list test
    // relies on.
    explicit DialogRig(bool ready = true) : rig(ready)
    {
        TWStyle::install();
        contentField->setGeometry(10, 10, 200, 30);
        owner = new LibraryModalOwner(&rig.model, content, &window);
        // The layer has to come after the owner: later siblings are stacked higher, and the layer
        // must cover the content.
        layer = new LibraryDialogLayer(&rig.model, &window);
        window.resize(1000, 680);
        owner->setGeometry(window.rect());
        window.show();
        // QApplication::focusWidget() is null while no window of the application is active, and
        // many of the tests ask for it.
        window.activateWindow();
        // An ASSERT macro returns from its function and does not compile in a constructor, so a
        // failure is recorded here and the set-up goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        rig.showPage();
        settle();
    }

    // Brings the window to rest after a change. processEvents() leaves deleteLater() objects
    // alone, so their deletion is sent by hand, and the last pass handles what the deletions
    // posted in turn.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    LibraryDialogSurface* surface() const { return layer->surface(); }

    // Opens a dialog the way the editor does, through the model, which may refuse and set its
    // error instead. The failure is only recorded, since a function with a result cannot use
    // ASSERT, so the returned surface may be null then.
    LibraryDialogSurface* show(const QString& kind, const std::optional<QString>& key = std::nullopt)
    {
        rig.model.show(kind, key);
        settle();
        EXPECT_TRUE(rig.model.dialog().has_value()) << rig.model.error().value_or(QString()).toStdString();
        return surface();
    }

    void click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        // click() does nothing on a disabled button yet works on a hidden one; both would mislead
        // a test, so both are ruled out first. A failure here returns from this helper only, and
        // the calling test goes on.
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
        button->click();
        settle();
    }

    // Presses a key where the keyboard focus is, as the desktop would deliver it.
    static void press(Qt::Key key)
    {
        QWidget* target = QApplication::focusWidget();
        if (!target)
            target = QApplication::activeWindow();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key);
        settle();
    }

    // Needs the model, the surface and the layer to agree. Its being false therefore proves only
    // that one of them is gone, and tests that care which one check it separately.
    bool open() const { return rig.model.dialog().has_value() && surface() && layer->isVisible(); }

    // The library's "roles" index listing `count` roles, set as it stands, unchecked.
    void listRoles(int count)
    {
        QStringList roles;
        for (int i = 0; i < count; ++i) {
            // The first four indexes take the built-in ids and names, later ones are made up: a
            // count of 6 gives the four built-in roles, then role-4 and role-5.
            const QString id = i < 4 ? LibraryRules::builtinIDs[std::size_t(i)].toString() : u"role-%1"_s.arg(i);
            const QString name = i < 4 ? LibraryRules::builtinNames[std::size_t(i)].toString() : u"自建角色%1"_s.arg(i);
            roles.append(LibraryFixtures::role(id, name, i < 4 ? id : u"none"_s, QString::number(i)));
        }
        LibraryState state = rig.state();
        state.entries[u"roles"_s].entry.value = LibraryFixtures::index(roles.join(u','), kRole);
        rig.library.setState(state);
        settle();
    }

    QPushButton* button(const QString& text) const
    {
        for (QPushButton* candidate : surface()->findChildren<QPushButton*>())
            if (candidate->text() == text && candidate->isVisible())
                return candidate;
        return nullptr;
    }

    // Does not ask for visibility, so null means that the row has no such control at all, not that
    // it is hidden.
    QAbstractButton* link(QWidget* row, const QString& text) const
    {
        for (QAbstractButton* candidate : row->findChildren<QAbstractButton*>())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }

    // Labels come first and buttons after them, hidden ones included, so the result suits
    // contains() but says nothing about the order on screen.
    QStringList texts(QWidget* row) const
    {
        QStringList found;
        for (QLabel* label : row->findChildren<QLabel*>())
            found.append(label->text());
        for (QAbstractButton* button : row->findChildren<QAbstractButton*>())
            found.append(button->text());
        return found;
    }
};

} // namespace

TEST(LibraryDialogs, EachKindHasItsTitleWidthButtonsAndBackdrop)
{
    DialogRig rig;
    struct Row
    {
        const char* kind;
        std::optional<QString> key;
        QString title;
        int width;
        QString confirm;
        bool dimmed;
    };
    const Row rows[] = {
        {"create", std::nullopt, u"创建我的内容"_s, 470, u"创建"_s, false},
        {"rename", kFirstUserKey, u"重命名我的内容"_s, 470, u"保存"_s, false},
        {"delete", kFirstUserKey, u"确认删除"_s, 430, u"确认删除"_s, false},
        {"roles", std::nullopt, u"角色管理"_s, 470, QString(), true},
        {"template", std::nullopt, u"查看最新模板"_s, 680, u"应用此模板"_s, true},
        {"backup", std::nullopt, u"查看个人备份"_s, 680, u"恢复到正文"_s, true},
        {"remote", kFirstUserKey, u"使用账号版本"_s, 470, u"确认使用"_s, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        LibraryDialogSurface* surface = rig.show(QString::fromLatin1(row.kind), row.key);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->width(), row.width);
        EXPECT_EQ(surface->x() + surface->width() / 2, rig.window.width() / 2);
        EXPECT_TRUE(rig.texts(surface).contains(row.title));
        EXPECT_EQ(rig.layer->dimmed(), row.dimmed);
        EXPECT_EQ(rig.layer->geometry(), rig.window.rect());
        EXPECT_EQ(surface->closeButton()->size(), QSize(18, 18));
        // The role dialog has nothing to confirm as a whole: it has no confirm button and offers
        // the button for adding a role.
        if (row.confirm.isEmpty()) {
            EXPECT_EQ(surface->confirmButton(), nullptr);
            EXPECT_NE(surface->addRoleButton(), nullptr);
        } else {
            EXPECT_EQ(surface->confirmButton()->text(), row.confirm);
            EXPECT_EQ(surface->cancelButton()->text(), u"取消"_s);
            // `kind` is a plain char pointer; the string_view makes this compare the characters
            // and not the addresses.
            EXPECT_EQ(surface->editBackupButton() != nullptr, row.kind == std::string_view("backup"));
        }
        // The backdrop: clear or dimmed, under the white card.
        const QImage picture = DesignTest::picture(rig.window);
        const QColor window = rig.window.palette().color(QPalette::Window);
        // This point is beside the card for each width: the widest, 680 in a window of 1000,
        // starts at x = 160. It also misses the content's field, which starts at (10, 10).
        const QColor beside = picture.pixelColor(3, 3);
        // A dimmed backdrop is mixed with the window colour. Over white, the red channel would
        // come to 0.22 * 21 + 0.78 * 255, about 204.
        EXPECT_TRUE(DesignTest::near(beside, row.dimmed ? DesignTest::over(QColor(21, 34, 58), window, 0.22) : window))
            << beside.name().toStdString();
        // Both points lie on the card's middle column, away from its corners: three rows down is
        // the white of the card, the top row itself is its border.
        EXPECT_EQ(picture.pixelColor(surface->geometry().center().x(), surface->y() + 3), FixedColors::white);
        EXPECT_EQ(picture.pixelColor(surface->geometry().center().x(), surface->y()), TWTokens::divider);
        // At the window's smallest size, the card's layout is clean too.
        const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(rig.window);
        EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();

        // One rig serves all the rows, so each has to close its dialog before the next is shown.
        rig.click(surface->closeButton());
        EXPECT_FALSE(rig.open());
    }
}

// The steps build on each other: applying the template makes the backup, the second template
// dialog then warns about replacing it, and the backup dialog offers it for restoring.
TEST(LibraryDialogs, TemplateAndBackupConfirmInTwoStepsAndWarnAccordingToTheBackup)
{
    DialogRig rig;
    // Both kinds are shown without a key and act on the open document, so the checks on
    // kProfileKey mean something only while the profile is open.
    ASSERT_EQ(rig.rig.model.navigation(), u"profile"_s);
    // Kept to prove that the arming press writes nothing.
    const std::optional<LibraryJSON> before = rig.rig.stored(kProfileKey);

    LibraryDialogSurface* surface = rig.show(u"template"_s);
    EXPECT_FALSE(surface->warningLabel()->isVisible());
    EXPECT_EQ(surface->preview()->shownText(), u"官方档案模板"_s);
    EXPECT_TRUE(surface->preview()->isReadOnly());
    rig.click(surface->confirmButton());
    EXPECT_TRUE(rig.open()) << "the first press only arms";
    EXPECT_TRUE(surface->confirmed());
    EXPECT_EQ(surface->confirmButton()->text(), u"确认应用"_s);
    EXPECT_TRUE(surface->warningLabel()->isVisible());
    EXPECT_EQ(surface->warningLabel()->text(), u"当前正文将保存为备份，然后采用眼前这份模板。是否继续？"_s);
    EXPECT_EQ(rig.rig.stored(kProfileKey), before);
    rig.click(surface->confirmButton());
    EXPECT_FALSE(rig.open());
    EXPECT_EQ(rig.rig.storedContent(kProfileKey), u"官方档案模板"_s);
    // The text replaced by the template has to survive as the backup; the dialogs below depend on
    // it.
    ASSERT_TRUE((*rig.rig.stored(kProfileKey))[u"backup"_s].has_value());

    // Now that there is a backup, the warning says it is replaced.
    surface = rig.show(u"template"_s);
    rig.click(surface->confirmButton());
    EXPECT_EQ(surface->warningLabel()->text(), u"当前正文将替换已有备份，然后采用眼前这份模板。是否继续？"_s);
    rig.click(surface->cancelButton());

    surface = rig.show(u"backup"_s);
    // The template dialog cancelled above changed nothing, though it was armed: the backup is
    // still the text from before the first application.
    EXPECT_EQ(surface->preview()->shownText(), u"档案正文"_s);
    rig.click(surface->confirmButton());
    EXPECT_EQ(surface->confirmButton()->text(), u"确认恢复"_s);
    EXPECT_EQ(surface->warningLabel()->text(), u"用这份备份恢复正文？备份仍会保留。"_s);
    EXPECT_EQ(rig.rig.storedContent(kProfileKey), u"官方档案模板"_s);
    // A failed second press leaves the dialog armed: the next press acts at once.
    rig.rig.localChange(
        [](LibraryState& state) { state.set(kProfileKey, json(document(u"角色档案"_s, u"别处改过"_s)), false); });
    // The profile was changed after the dialog opened, so restoring now would overwrite text that
    // the user has not seen there. The press is refused and the dialog stays.
    rig.click(surface->confirmButton());
    EXPECT_TRUE(rig.open());
    EXPECT_EQ(surface->errorLabel()->text(), kEditorChanged);
    EXPECT_TRUE(surface->errorLabel()->isVisible());
    EXPECT_EQ(surface->confirmButton()->text(), u"确认恢复"_s);
}

TEST(LibraryDialogs, EditBackupSwitchesTheEditorToTheBackup)
{
    DialogRig rig;
    LibraryDialogSurface* surface = rig.show(u"template"_s);
    // The first press arms and the second applies the template, which creates the backup that the
    // next dialog needs.
    rig.click(surface->confirmButton());
    rig.click(surface->confirmButton());
    surface = rig.show(u"backup"_s);
    rig.click(surface->editBackupButton());
    EXPECT_FALSE(rig.open());
    EXPECT_EQ(rig.rig.model.mode(), u"backup"_s);
    // In backup mode the model's text is the backup; the document's own text is the template by
    // now.
    EXPECT_EQ(rig.rig.model.text(), u"档案正文"_s);
}

TEST(LibraryDialogs, EscapeLeavesAnInlineRenameFirstAndOnlyActsForItsOwnWindowAndLayer)
{
    DialogRig rig;
    rig.rig.library.createRole(u"自建角色"_s, u"none"_s);
    // The role was created in the library, behind the model's back, so the model is brought up to
    // date before the dialog lists the roles.
    rig.rig.model.reconcile();
    LibraryDialogSurface* surface = rig.show(u"roles"_s);
    LibraryRoleManager* roles = surface->roleManager();
    // The created role is listed after the built-in ones, and those offer no rename.
    QWidget* custom = roles->rows().back();
    rig.click(qobject_cast<QAbstractButton*>(rig.link(custom, u"重命名"_s)));
    ASSERT_NE(roles->renameField(), nullptr);
    EXPECT_EQ(roles->renameField()->text(), u"自建角色"_s);
    EXPECT_EQ(QApplication::focusWidget(), roles->renameField());

    DialogRig::press(Qt::Key_Escape);
    EXPECT_TRUE(rig.open()) << "the first Escape only leaves the rename";
    EXPECT_EQ(roles->renameField(), nullptr);
    EXPECT_FALSE(roles->renameId().has_value());

    // Escape for another window, or for a layer of this one stacked above the dialog's, is not the dialog's.
    QWidget other;
    auto* otherField = new QLineEdit(&other);
    other.show();
    // Sent to the field itself and not through press(), which would follow the application's focus
    // and might reach the dialog.
    QTest::keyClick(otherField, Qt::Key_Escape);
    EXPECT_TRUE(rig.open());
    other.close();
    rig.window.activateWindow();
    // A widget becomes the application's focus widget only in the active window, so the next
    // setFocus() has to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.window));
    auto* above = new QLineEdit(&rig.window);
    above->setGeometry(0, 0, 100, 30);
    above->show();
    above->raise();
    above->setFocus();
    QTest::keyClick(above, Qt::Key_Escape);
    DialogRig::settle();
    EXPECT_TRUE(rig.open());
    delete above;

    // The deleted field had the focus, so the card has to take it back. No rename is open now, and
    // a single Escape closes the dialog.
    surface->takeFocus();
    DialogRig::press(Qt::Key_Escape);
    EXPECT_FALSE(rig.open());
    // Without a dialog, Escape goes where it always did.
    QTest::keyClick(rig.contentField, Qt::Key_Escape);
    EXPECT_FALSE(rig.open());
}

TEST(LibraryDialogs, TheBackdropTakesClicksAlsoWhereItIsClear)
{
    DialogRig rig;
    for (const char* kind : {"create", "roles"}) {
        SCOPED_TRACE(kind);
        LibraryDialogSurface* surface = rig.show(QString::fromLatin1(kind));
        // Inside the card: nothing.
        QTest::mouseClick(rig.layer, Qt::LeftButton, {}, surface->geometry().topLeft() + QPoint(200, 8));
        DialogRig::settle();
        EXPECT_TRUE(rig.open());
        // Over the content underneath: the backdrop takes it and closes the dialog.
        const QPoint onField = rig.contentField->geometry().center();
        // childAt() finds the topmost widget, so this proves that a real click would reach the
        // layer; the click below is sent to the layer directly and would not show it. The field's
        // centre, about (109, 24), is left of the card, which is 470 wide and starts at x = 265.
        EXPECT_EQ(rig.window.childAt(onField), rig.layer);
        QTest::mouseClick(rig.layer, Qt::LeftButton, {}, onField);
        DialogRig::settle();
        EXPECT_FALSE(rig.open());
        EXPECT_FALSE(rig.layer->isVisible());
        // Once closed, the layer must not go on swallowing clicks meant for the content.
        EXPECT_EQ(rig.window.childAt(onField), rig.contentField);
    }
}

TEST(LibraryDialogs, TheContentUnderneathIsDisabledWhileADialogIsOpenAndTheDialogWorks)
{
    DialogRig rig;
    EXPECT_TRUE(rig.contentField->isEnabled());
    LibraryDialogSurface* surface = rig.show(u"create"_s);
    EXPECT_FALSE(rig.content->isEnabled());
    EXPECT_FALSE(rig.contentField->isEnabled());
    // The keys go straight to the field, past the focus, so this tests the disabling itself and
    // not merely where the focus is.
    QTest::keyClicks(rig.contentField, u"abc"_s);
    EXPECT_TRUE(rig.contentField->text().isEmpty());
    EXPECT_TRUE(surface->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), surface->nameField());
    QTest::keyClicks(surface->nameField(), u"Hi"_s);
    EXPECT_EQ(surface->name(), u"Hi"_s);
    rig.click(surface->cancelButton());
    EXPECT_TRUE(rig.contentField->isEnabled());
}

TEST(LibraryDialogs, ClosingGivesTheFocusBackToTheControlThatOpenedTheDialog)
{
    DialogRig rig;
    // Being part of the content, the opener is disabled while the dialog is open and loses the
    // focus, so the focus has to be given back explicitly once the content is enabled again.
    auto* opener = new QPushButton(u"管理"_s, rig.content);
    opener->setGeometry(10, 60, 100, 30);
    // A child added to a parent that is already visible stays hidden until it is shown.
    opener->show();
    QString kind;
    // `kind` is captured by reference, so each row sets it before pressing the button.
    QObject::connect(opener, &QPushButton::clicked, &rig.rig.model, [&] { rig.rig.model.show(kind); });

    struct Row
    {
        const char* name;
        const char* kind;
        std::function<void(DialogRig&)> close;
    };
    const Row rows[] = {
        {"Escape", "roles", [](DialogRig&) { DialogRig::press(Qt::Key_Escape); }},
        {"the close button", "roles", [](DialogRig& dialogs) { dialogs.click(dialogs.surface()->closeButton()); }},
        {"cancel", "create", [](DialogRig& dialogs) { dialogs.click(dialogs.surface()->cancelButton()); }},
        {"a click beside the card", "create",
         [](DialogRig& dialogs) {
             QTest::mouseClick(dialogs.layer, Qt::LeftButton, {}, QPoint(3, 3));
             DialogRig::settle();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kind = QString::fromLatin1(row.kind);
        // Pressed from the keyboard, as a user who stays on the keyboard opens it.
        opener->setFocus(Qt::TabFocusReason);
        // Space goes to the focused button and clicks it, so the opener holds the focus at the
        // moment the dialog opens. Calling click() on it would not have moved the focus there.
        DialogRig::press(Qt::Key_Space);
        ASSERT_TRUE(rig.open());
        // Without this the check after closing could pass on a focus that had never left the
        // opener.
        ASSERT_TRUE(rig.surface()->isAncestorOf(QApplication::focusWidget()));
        row.close(rig);
        ASSERT_FALSE(rig.open());
        EXPECT_EQ(QApplication::focusWidget(), opener);
    }

    // An opener gone meanwhile (a deleted document's row) leaves the focus to the window.
    opener->setFocus(Qt::TabFocusReason);
    DialogRig::press(Qt::Key_Space);
    ASSERT_TRUE(rig.open());
    // Deleted while the dialog is open: whatever remembers the opener has to notice, as a plain
    // pointer would dangle when the dialog closes.
    delete opener;
    DialogRig::press(Qt::Key_Escape);
    EXPECT_FALSE(rig.open());
    EXPECT_TRUE(rig.contentField->isEnabled());
}

TEST(LibraryDialogs, AGenerationChangeClosesTheDialogAtOnce)
{
    DialogRig rig;
    rig.show(u"delete"_s, kFirstUserKey);
    ASSERT_TRUE(rig.open());
    // A dialog belongs to the owner and the generation it was opened under, so activating another
    // account takes it away without any press.
    rig.rig.library.activate(kOtherOwner);
    DialogRig::settle();
    EXPECT_FALSE(rig.rig.model.dialog().has_value());
    EXPECT_FALSE(rig.layer->isVisible());
    EXPECT_TRUE(rig.contentField->isEnabled());
}

TEST(LibraryDialogs, AStaleDialogIsRefusedWithTheAccountChangedText)
{
    DialogRig rig;
    LibraryDialogSurface* surface = rig.show(u"rename"_s, kFirstUserKey);
    // Unlike an account change, a change of role leaves the dialog open; the confirmation is where
    // the mismatch is found and refused.
    rig.rig.selectRole(u"personal-daily"_s);
    rig.click(surface->confirmButton());
    EXPECT_TRUE(rig.open());
    EXPECT_EQ(surface->errorLabel()->text(), kAccountChanged);
}

TEST(LibraryDialogs, RenameIsFilledInFocusedAndReturnSaves)
{
    DialogRig rig;
    LibraryDialogSurface* surface = rig.show(u"rename"_s, kFirstUserKey);
    EXPECT_EQ(surface->nameField()->text(), u"第一份"_s);
    EXPECT_EQ(QApplication::focusWidget(), surface->nameField());
    surface->nameField()->selectAll();
    // insert() replaces the selected old name. The blanks around the new one have to be trimmed on
    // the way: the stored title has none.
    surface->nameField()->insert(u"  新名字 "_s);
    DialogRig::press(Qt::Key_Return);
    EXPECT_FALSE(rig.open());
    EXPECT_EQ((*rig.rig.stored(kFirstUserKey))[u"title"_s]->stringValue(), u"新名字"_s);
}

TEST(LibraryDialogs, TheCreateChipsSetNameAndKindAndTypingKeepsTheKind)
{
    DialogRig rig;
    LibraryDialogSurface* surface = rig.show(u"create"_s);
    ASSERT_EQ(surface->chips().size(), 2);
    EXPECT_EQ(surface->kind(), u"phrases"_s);
    // The two labels differ in length, so equal widths have to come from the layout.
    EXPECT_EQ(surface->chips()[0]->width(), surface->chips()[1]->width()) << "equal widths";
    rig.click(surface->chips()[1]);
    EXPECT_EQ(surface->nameField()->text(), u"我的回复规则"_s);
    EXPECT_EQ(surface->kind(), u"rules"_s);
    // A line edit focused with the Tab reason selects all its text, and the digit would replace
    // the name. The default reason does not select, so the digit is appended.
    surface->nameField()->setFocus();
    QTest::keyClicks(surface->nameField(), u"2"_s);
    // The name no longer matches the chip's, yet the kind chosen with the chip has to stay.
    EXPECT_EQ(surface->kind(), u"rules"_s);
    rig.click(surface->confirmButton());
    EXPECT_FALSE(rig.open());
    ASSERT_TRUE(rig.rig.model.ticket().has_value());
    // The key of a new document is not known beforehand; creating also opens the document, so the
    // model's ticket gives it.
    const LibraryJSON created = *rig.rig.stored(rig.rig.model.ticket()->key);
    EXPECT_EQ(created[u"title"_s]->stringValue(), u"我的回复规则2"_s);
    EXPECT_EQ(created[u"kind"_s]->stringValue(), u"rules"_s);

    // A refused name keeps the dialog, its field and its chip.
    surface = rig.show(u"create"_s);
    rig.click(surface->chips()[1]);
    // Clearing the name after the chip was pressed leaves a valid kind with an empty title, so the
    // title alone is what gets refused.
    surface->nameField()->clear();
    rig.click(surface->confirmButton());
    EXPECT_TRUE(rig.open());
    EXPECT_EQ(surface->errorLabel()->text(), u"请输入1至60字标题并选择话术或规则。"_s);
    EXPECT_EQ(surface->kind(), u"rules"_s);
}

TEST(LibraryDialogs, TheRemoteDialogShowsTheAccountVersionAsText)
{
    DialogRig rig;
    struct Row
    {
        const char* name;
        std::optional<LibraryRemoteEntry> remote;
        std::optional<QString> shown;
    };
    const Row rows[] = {
        {"none", std::nullopt, std::nullopt},
        {"deleted", LibraryRemoteEntry{kFirstUserKey, 3, true, QString()}, u"账号版本已删除"_s},
        {"a document", LibraryRemoteEntry{kFirstUserKey, 3, false, document(u"第一份"_s, u"<b>账号</b>正文"_s)},
         u"<b>账号</b>正文"_s},
        {"not JSON", LibraryRemoteEntry{kFirstUserKey, 3, false, u"{坏的"_s}, u"{坏的"_s},
        {"long", LibraryRemoteEntry{kFirstUserKey, 3, false, document(u"第一份"_s, u"很长的正文。"_s.repeated(200))},
         u"很长的正文。"_s.repeated(200)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built by hand instead of through show(), so that the account's entry can be anything,
        // even absent, without staging a conflict for each row.
        LibraryDialog dialog;
        dialog.id = QUuid::createUuid();
        dialog.kind = u"remote"_s;
        dialog.owner = kOwner;
        // Owner, epoch and role have to be the current ones, or the dialog would count as one left
        // over from another account or role.
        dialog.epoch = rig.rig.library.generation();
        dialog.role = kRole;
        dialog.remote = row.remote;
        rig.rig.model.setDialog(dialog);
        DialogRig::settle();
        // Each dialog has a fresh id and replaces the one before it without a close in between, so
        // the surface is asked for again.
        LibraryDialogSurface* surface = rig.surface();
        ASSERT_NE(surface, nullptr);
        EXPECT_TRUE(rig.texts(surface).contains(u"使用账号版本将替换本机这份正文与备份。请先确认已保留需要的内容。"_s));
        EXPECT_EQ(surface->remoteText() != nullptr, row.shown.has_value());
        if (!row.shown)
            continue;
        EXPECT_EQ(surface->remoteText()->text(), *row.shown);
        // A scroll area's widget is a child of the viewport, and the viewport is a child of the
        // scroll area, hence two steps up.
        const auto* scroll = qobject_cast<QScrollArea*>(surface->remoteText()->parentWidget()->parentWidget());
        ASSERT_NE(scroll, nullptr);
        EXPECT_LE(scroll->height(), 160);
        // Six characters 200 times make 1200, too much for 160 pixels of height; the other texts
        // fit and must show no scroll bar.
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), std::string_view(row.name) == "long");
    }
}

TEST(LibraryDialogs, TheRoleListIsThirtyEightPixelsARowUpToTwoHundredFortyFour)
{
    struct Row
    {
        int roles;
        int height;
        bool scrolls;
    };
    // The height is 38 for each role plus 16 of padding, capped at 244: none gives 16, one gives
    // 54, six give 228 + 16 = 244 exactly, and seven would need 282, so the list scrolls.
    const Row rows[] = {{0, 16, false}, {1, 54, false}, {6, 244, false}, {7, 244, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.roles);
        // Each row has a rig of its own, because the empty list needs one that was never made
        // ready.
        DialogRig rig(row.roles > 0);
        if (row.roles > 0)
            rig.listRoles(row.roles);
        LibraryDialogSurface* surface = rig.show(u"roles"_s);
        LibraryRoleManager* roles = surface->roleManager();
        EXPECT_EQ(roles->rows().size(), row.roles);
        EXPECT_EQ(roles->list()->height(), row.height);
        EXPECT_EQ(roles->scrollArea()->verticalScrollBar()->isVisible(), row.scrolls);
        for (QWidget* item : roles->rows())
            EXPECT_EQ(item->height(), 38);
        if (row.roles > 0) {
            // Half of the 16 pixels of padding lies above the first row.
            EXPECT_EQ(roles->rows().front()->y(), 8);
        }
    }
}

TEST(LibraryDialogs, BuiltInRolesAreReadOnlyAndCustomOnesCanBeRenamedOrDeleted)
{
    DialogRig rig;
    rig.rig.library.createRole(u"自建角色"_s, u"none"_s);
    rig.rig.model.reconcile();
    LibraryDialogSurface* surface = rig.show(u"roles"_s);
    LibraryRoleManager* roles = surface->roleManager();
    // The four built-in roles and the one just created, which comes last.
    ASSERT_EQ(roles->rows().size(), 5);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(rig.texts(roles->rows()[i]).contains(u"内置 · 只读"_s));
        EXPECT_EQ(rig.link(roles->rows()[i], u"重命名"_s), nullptr);
        EXPECT_EQ(rig.link(roles->rows()[i], u"删除"_s), nullptr);
    }
    QWidget* custom = roles->rows()[4];
    EXPECT_FALSE(rig.texts(custom).contains(u"内置 · 只读"_s));

    // A refused rename keeps the field and shows why; a good one closes the field, the dialog stays.
    rig.click(qobject_cast<QAbstractButton*>(rig.link(custom, u"重命名"_s)));
    // This is the name of a built-in role, so it is refused as a duplicate.
    roles->renameField()->setText(u"零售销售"_s);
    DialogRig::press(Qt::Key_Return);
    EXPECT_TRUE(rig.open());
    EXPECT_FALSE(surface->errorLabel()->text().isEmpty());
    ASSERT_NE(roles->renameField(), nullptr);
    roles->renameField()->setText(u"改过的角色"_s);
    DialogRig::press(Qt::Key_Return);
    EXPECT_TRUE(rig.open());
    EXPECT_FALSE(surface->errorLabel()->isVisible()) << "a later success clears the error line";
    EXPECT_EQ(roles->renameField(), nullptr);
    // The row is asked for again and not read from `custom`, which would dangle if the rename
    // rebuilt the list.
    EXPECT_TRUE(rig.texts(roles->rows()[4]).contains(u"改过的角色"_s));

    // Delete asks first, then closes the dialog and opens the then current role's profile.
    rig.click(qobject_cast<QAbstractButton*>(rig.link(roles->rows()[4], u"删除"_s)));
    EXPECT_TRUE(rig.open());
    // The first press on delete only brings up this button; the role goes when the button is
    // pressed.
    ASSERT_TRUE(roles->confirmDeleteButton()->isVisible());
    rig.click(roles->confirmDeleteButton());
    EXPECT_FALSE(rig.open());
    EXPECT_EQ(rig.rig.library.roles().size(), 4);
    EXPECT_EQ(rig.rig.model.navigation(), u"profile"_s);
}

TEST(LibraryDialogs, AddingARoleRefusesBadNamesAndOpensTheNewRolesProfile)
{
    DialogRig rig;
    LibraryDialogSurface* surface = rig.show(u"roles"_s);
    LibraryRoleManager* roles = surface->roleManager();
    EXPECT_FALSE(roles->addField()->isVisible());
    rig.click(surface->addRoleButton());
    EXPECT_TRUE(roles->addField()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), roles->addField());
    // One name for each reason to refuse: empty, already taken, holding a path character, and 61
    // characters where 60 are allowed. The field stays open after each refusal, so the next name
    // can go straight in.
    for (const QString& bad : {QString(), u"零售销售"_s, u"a/b"_s, u"长"_s.repeated(61)}) {
        SCOPED_TRACE(bad.toStdString());
        roles->addField()->setText(bad);
        rig.click(roles->addButton());
        EXPECT_TRUE(rig.open());
        EXPECT_EQ(surface->errorLabel()->text(), u"角色名需1至60字，不能重名或含路径字符。"_s);
    }
    roles->addField()->setText(u"新角色"_s);
    // The button was pressed with click(), which does not move the focus, so Return still reaches
    // the name field.
    DialogRig::press(Qt::Key_Return);
    EXPECT_FALSE(rig.open());
    EXPECT_EQ(rig.rig.model.role().name, u"新角色"_s);
    EXPECT_EQ(rig.rig.model.navigation(), u"profile"_s);
    // "添加角色" toggles the row.
    surface = rig.show(u"roles"_s);
    rig.click(surface->addRoleButton());
    rig.click(surface->addRoleButton());
    EXPECT_FALSE(surface->roleManager()->addField()->isVisible());
}

TEST(LibraryDialogs, TabGoesThroughTheCardInReadingOrderAndEveryControlHasAName)
{
    DialogRig rig;
    // Built-in roles have no rename or delete, so without a custom role the list would add no
    // stops to the Tab order.
    rig.rig.library.createRole(u"自建角色"_s, u"none"_s);
    rig.rig.model.reconcile();
    struct Row
    {
        const char* kind;
        std::optional<QString> key;
        QStringList names;
    };
    const Row rows[] = {
        {"create",
         std::nullopt,
         {u"关闭弹窗"_s, u"内容名称"_s, u"我的话术"_s, u"我的回复规则"_s, u"取消"_s, u"创建"_s}},
        // With the add row open: the list's rows come before it.
        {"roles", std::nullopt, {u"关闭弹窗"_s, u"添加角色"_s, u"重命名"_s, u"删除"_s, u"角色名称"_s, u"添加"_s}},
        {"backup", std::nullopt, {u"关闭弹窗"_s, u"查看个人备份"_s, u"编辑备份"_s, u"取消"_s, u"恢复到正文"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        LibraryDialogSurface* surface = rig.show(QString::fromLatin1(row.kind), row.key);
        if (surface->roleManager())
            surface->roleManager()->toggleAdding();
        // Starts at the first expected name, wherever the dialog itself had put the focus.
        surface->closeButton()->setFocus(Qt::TabFocusReason);
        QStringList visited;
        // Goes one step further than there are names: with six names it makes seven visits, and
        // the seventh has to be the first control again.
        for (qsizetype step = 0; step <= row.names.size(); ++step) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            // Stops at the first step out of the card, as the names gathered after that would
            // belong to other widgets.
            ASSERT_TRUE(surface->isAncestorOf(focus)) << focus->metaObject()->className();
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(focus);
            ASSERT_NE(accessible, nullptr);
            // The name a screen reader would get. A control without one adds an empty string and
            // fails the comparison below.
            visited.append(accessible->text(QAccessible::Name));
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        EXPECT_EQ(visited.mid(0, row.names.size()), row.names);
        EXPECT_EQ(visited.back(), row.names.front()) << "round the card";
        rig.click(surface->closeButton());
    }
}
