// The main window's shell: the sidebar and its page switch, the account card and menu, the account dialogs'
// keyboard, and the alert.

#include "ui/shell/ShellTestSupport.h"

#include "ui/account/AccountAvatarView.h"
#include "ui/account/HelpFeedbackView.h"
#include "ui/account/LoginRequiredView.h"
#include "ui/account/LoginView.h"
#include "ui/account/ProfileView.h"
#include "ui/design/NavigationIcon.h"
#include "ui/design/TWTokens.h"
#include "ui/pages/home/HomePage.h"
#include "ui/pages/materials/MaterialsPage.h"
#include "ui/pages/roles/RolesPage.h"
#include "ui/shell/AccountCard.h"
#include "ui/shell/AccountMenu.h"
#include "ui/shell/AccountMenuItem.h"
#include "ui/shell/NavigationEntry.h"
#include "ui/shell/Sidebar.h"

#include "ui/design/DesignTestSupport.h"

#include "domain/core/BuildSettings.h"
#include "ui/design/FixedColors.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

namespace {

// Drives a shown main window with clicks and key presses, or sets state straight on the store, and
// compares the store with the widgets that should follow it. Each case builds a StoreHarness and
// then a ShellRig, which starts the store and shows the window; some table cases do so anew for
// each row. Pages, menus and dialogs come and go with the store's state, so they are asked for
// again after a change or watched through a QPointer. Clicks and lookups that depend on a position
// in the window use centreIn, which maps a widget's centre into an ancestor's coordinates.
QPoint centreIn(const QWidget& widget, const QWidget& ancestor)
{
    return widget.mapTo(&ancestor, widget.rect().center());
}

} // namespace

TEST(MainWindowView, EachEntryShowsItsPageAndIsTheOneDrawnSelected)
{
    StoreHarness harness;
    ShellRig rig(harness);
    const Sidebar& sidebar = *rig.view.sidebar();
    ASSERT_EQ(sidebar.entries().size(), 7);
    struct Row
    {
        AppPage page;
        const char* title;
    };
    // One rig serves all the rows, so each click starts from the page the row before it chose. The
    // loop over the other entries therefore also shows that the earlier one lost its highlight.
    const Row rows[] = {
        {AppPage::models, "大模型"},      {AppPage::inputModes, "输入方式"}, {AppPage::roles, "IP角色档案"},
        {AppPage::materials, "专业资料"}, {AppPage::glossary, "常用词库"},   {AppPage::settings, "设置"},
        {AppPage::home, "首页"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        NavigationEntry* entry = sidebar.entry(row.page);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->text(), QString::fromUtf8(row.title));
        EXPECT_EQ(entry->accessibleName(), QString()) << "named by its text";

        QTest::mouseClick(entry, Qt::LeftButton);

        EXPECT_EQ(rig.store.selectedPage(), row.page);
        EXPECT_EQ(rig.view.shownPage(), row.page);
        ASSERT_NE(rig.view.page(), nullptr);
        EXPECT_TRUE(rig.view.page()->isVisible());
        if (row.page == AppPage::home) {
            EXPECT_NE(qobject_cast<HomePage*>(rig.view.page()), nullptr);
        }
        if (row.page == AppPage::roles) {
            EXPECT_NE(qobject_cast<RolesPage*>(rig.view.page()), nullptr);
        }
        if (row.page == AppPage::materials) {
            EXPECT_NE(qobject_cast<MaterialsPage*>(rig.view.page()), nullptr);
        }
        for (const NavigationEntry* other : sidebar.entries()) {
            const bool selected = other == entry;
            EXPECT_EQ(other->isSelected(), selected) << other->text().toStdString();
            EXPECT_EQ(other->icon()->color(), selected ? TWTokens::brandBlue : TWTokens::mainText);
            EXPECT_EQ(other->titleLabel()->palette().color(QPalette::WindowText),
                      selected ? TWTokens::brandBlue : TWTokens::mainText);
        }
        // The light blue rounded background, under the blue title.
        QWidget& shown = *entry;
        const QImage picture = DesignTest::picture(shown);
        // Samples mid-height, 8 pixels in from the right edge, and expects brand blue at 8% laid
        // over the sidebar's colour.
        EXPECT_TRUE(DesignTest::near(picture.pixelColor(picture.width() - 8, picture.height() / 2),
                                     DesignTest::over(TWTokens::brandBlue, FixedColors::sidebar, 0.08)));
        // The corner pixel lies outside the rounded shape, so the plain sidebar colour must show
        // through there even though the entry is selected.
        EXPECT_TRUE(DesignTest::near(picture.pixelColor(0, 0), FixedColors::sidebar, 3)) << "rounded corners";
    }
}

TEST(MainWindowView, ChoosingThePageShownKeepsItAndLeavingItDropsItsViewState)
{
    StoreHarness harness;
    ShellRig rig(harness);
    rig.store.setSelectedPage(AppPage::glossary);
    // Turns null when the page is deleted, which lets the checks tell a page that was kept from
    // one that was left and destroyed.
    QPointer<QWidget> page = rig.view.page();
    ASSERT_TRUE(page);
    // Something typed into the page, as into a page's own field.
    auto* field = new QLineEdit(page);
    field->setObjectName(u"typed"_s);
    field->show();
    QTest::keyClicks(field, u"half a line"_s);
    // Created after the first selection, so the count covers only the repeated choice below.
    QSignalSpy published(&rig.store, &AppStore::selectedPageChanged);

    rig.view.sidebar()->entry(AppPage::glossary)->click();
    // A widget given to deleteLater() lives until its deferred delete is delivered. Without this
    // flush the next checks could pass on a page that was about to go.
    ShellRig::flushDeletes();

    EXPECT_EQ(published.count(), 1) << "the store still reports the choice";
    EXPECT_EQ(rig.view.page(), page.data());
    EXPECT_EQ(field->text(), u"half a line"_s);

    rig.view.sidebar()->entry(AppPage::settings)->click();
    ShellRig::flushDeletes();
    EXPECT_FALSE(page) << "the page left is gone";
    rig.view.sidebar()->entry(AppPage::glossary)->click();
    ASSERT_NE(rig.view.page(), nullptr);
    EXPECT_EQ(rig.view.page()->findChild<QLineEdit*>(u"typed"_s), nullptr) << "shown again, it starts afresh";
}

TEST(MainWindowView, TheSidebarHasItsSizesAndBrand)
{
    StoreHarness harness;
    ShellRig rig(harness);
    const Sidebar& sidebar = *rig.view.sidebar();
    const QRect view = rig.view.rect();
    EXPECT_EQ(sidebar.geometry(), QRect(0, 0, 194, view.height()));
    EXPECT_EQ(rig.view.page()->parentWidget()->geometry(), QRect(194, 0, view.width() - 194, view.height()));
    EXPECT_EQ(sidebar.productName()->text(), u"声笺"_s);
    EXPECT_EQ(sidebar.platformLine()->text(), u"Linux · v"_s + QString::fromUtf8(BuildSettings::clientVersion));
    EXPECT_EQ(sidebar.logo()->size(), QSize(30, 30));
    EXPECT_FALSE(sidebar.logo()->pixmap().isNull());

    // Entries start at 68 and advance by 46, the height of 42 plus a gap of 4: 68, 114, 160 and so
    // on, which puts a seventh at 344. The width of 170 with 12 on either side adds up to the
    // sidebar's 194.
    int top = 56 + 12;
    for (const NavigationEntry* entry : sidebar.entries()) {
        SCOPED_TRACE(entry->text().toStdString());
        EXPECT_EQ(entry->geometry(), QRect(12, top, 170, 42));
        top += 42 + 4;
    }
    const AccountCard& card = *rig.view.accountCard();
    // The card is placed from the bottom up: 30 left free below it and 52 for its own height. In a
    // view 800 high its top would be at 718.
    EXPECT_EQ(card.geometry(), QRect(12, view.height() - 30 - 52, 170, 52));
    EXPECT_EQ(card.avatar()->size(), QSize(28, 28));
}

TEST(MainWindowView, SignedOutTheAccountCardStartsTheSignIn)
{
    StoreHarness harness;
    ShellRig rig(harness);
    AccountCard& card = *rig.view.accountCard();
    EXPECT_EQ(card.nameLabel()->text(), u"未登录"_s);
    EXPECT_EQ(card.hintLabel()->text(), u"微信扫码登录"_s);
    EXPECT_EQ(card.accessibleName(), u"微信扫码登录"_s);

    QTest::mouseClick(&card, Qt::LeftButton);

    EXPECT_TRUE(rig.store.showingLogin());
    EXPECT_NE(qobject_cast<LoginView*>(rig.dialog()), nullptr);
    EXPECT_FALSE(rig.view.showingAccountMenu());
    EXPECT_EQ(rig.view.accountMenu(), nullptr);
    // Ends the sign-in that the click began, before the rig goes out of scope.
    rig.store.cancelLogin();
}

TEST(MainWindowView, ALongNameKeepsToOneLineOnTheCard)
{
    StoreHarness harness;
    ShellRig rig(harness);
    const QString name = u"一个非常非常非常非常非常非常非常非常长的名字"_s;
    rig.signIn(name);
    const QLabel& label = *rig.view.accountCard()->nameLabel();
    // The label keeps the whole string even though it cannot show it; the size hint checked below,
    // wider than the label, is what proves that the name does not fit.
    EXPECT_EQ(label.text(), name);
    EXPECT_EQ(rig.view.accountCard()->hintLabel()->text(), u"个人中心"_s);
    EXPECT_EQ(rig.view.accountCard()->accessibleName(), name);
    EXPECT_GT(label.sizeHint().width(), label.width()) << "cut short";
    // A name wrapped onto a second line would need at least two line spacings of height.
    EXPECT_LT(label.height(), 2 * label.fontMetrics().lineSpacing());
    EXPECT_LE(label.geometry().right(), rig.view.accountCard()->width());
}

TEST(MainWindowView, TheSignedInCardOpensTheMenuAndEveryWayOutClosesIt)
{
    struct Row
    {
        const char* name;
        std::function<void(ShellRig&)> close;
    };
    const Row rows[] = {
        {"the card again",
         [](ShellRig& rig) {
             // The open menu covers the whole window, so a click meant for the card is sent to the
             // menu at the card's position. Sending it to the card itself would bypass the layer
             // that a real click meets first.
             QTest::mouseClick(rig.view.accountMenu(), Qt::LeftButton, {}, centreIn(*rig.view.accountCard(), rig.view));
         }},
        {"a click on the page",
         [](ShellRig& rig) {
             QTest::mouseClick(rig.view.accountMenu(), Qt::LeftButton, {}, centreIn(*rig.view.page(), rig.view));
         }},
        {"Escape", [](ShellRig&) { ShellRig::press(Qt::Key_Escape); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StoreHarness harness;
        ShellRig rig(harness);
        rig.signIn();
        QTest::mouseClick(rig.view.accountCard(), Qt::LeftButton);
        ASSERT_TRUE(rig.view.showingAccountMenu());
        AccountMenu* menu = rig.view.accountMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->isVisible());
        EXPECT_TRUE(menu->isAncestorOf(QApplication::focusWidget())) << "the keyboard is in the menu";

        row.close(rig);

        EXPECT_FALSE(rig.view.showingAccountMenu());
        EXPECT_EQ(rig.view.accountMenu(), nullptr);
        // Closing must do nothing else: none of the dialogs may open, and the account checked next
        // must still be the one signed in.
        EXPECT_FALSE(rig.store.showingLogin() || rig.store.showingProfile() || rig.store.showingHelp());
        EXPECT_EQ(rig.store.account()->displayName, u"小明"_s);
    }
}

TEST(MainWindowView, TheMenuOpensAtTheBottomLeftAboveTheCard)
{
    StoreHarness harness;
    ShellRig rig(harness);
    rig.signIn();
    rig.view.accountCard()->click();
    const AccountMenu* menu = rig.view.accountMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->geometry(), rig.view.rect()) << "the click catcher covers the window";
    const QRect box = menu->box()->geometry();
    EXPECT_EQ(box.left(), 12);
    // QRect::bottom() is top + height - 1, so 1 is added to get the true lower edge, 86 above the
    // window's bottom. The card's top is 82 above it (30 + 52), which leaves a gap of 4 between
    // the two.
    EXPECT_EQ(box.bottom() + 1, rig.view.height() - 86);
    // An item's width of 170 plus 8 of padding on each side gives 186.
    EXPECT_EQ(box.width(), 170 + 2 * 8);
    EXPECT_LT(box.bottom(), rig.view.accountCard()->mapTo(&rig.view, QPoint(0, 0)).y());

    struct Row
    {
        const char* title;
        const char* symbol;
        QColor color;
    };
    const Row rows[] = {
        {"个人中心", "person.crop.circle", TWTokens::mainText},
        {"帮助与反馈", "questionmark.circle", TWTokens::mainText},
        {"退出当前账号", "rectangle.portrait.and.arrow.right", TWTokens::danger},
    };
    ASSERT_EQ(menu->items().size(), 3);
    for (qsizetype index = 0; index < 3; ++index) {
        SCOPED_TRACE(rows[index].title);
        const AccountMenuItem& item = *menu->items().at(index);
        EXPECT_EQ(item.text(), QString::fromUtf8(rows[index].title));
        EXPECT_EQ(item.symbol(), QString::fromUtf8(rows[index].symbol));
        EXPECT_EQ(item.color(), rows[index].color);
        EXPECT_EQ(item.width(), 170);
    }
    EXPECT_GT(menu->logoutItem()->y(), menu->helpItem()->geometry().bottom() + 3 + 4) << "the divider between";
}

TEST(MainWindowView, TheMenuEntriesCloseTheMenuThenOpenTheirDialog)
{
    struct Row
    {
        const char* name;
        // A getter instead of a pointer, because each row builds its own rig and the menu exists
        // only once the card has been clicked.
        std::function<AccountMenuItem*(AccountMenu&)> item;
        // Compared whole with the meta-object's class name, so a dialog of another class, even a
        // subclass with its own Q_OBJECT, fails the row.
        const char* dialog;
    };
    const Row rows[] = {
        {"个人中心", [](AccountMenu& menu) { return menu.profileItem(); }, "ProfileView"},
        {"帮助与反馈", [](AccountMenu& menu) { return menu.helpItem(); }, "HelpFeedbackView"},
        {"退出当前账号", [](AccountMenu& menu) { return menu.logoutItem(); }, "LoginRequiredView"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StoreHarness harness;
        ShellRig rig(harness);
        rig.signIn();
        rig.view.accountCard()->click();
        ASSERT_NE(rig.view.accountMenu(), nullptr);

        QTest::mouseClick(row.item(*rig.view.accountMenu()), Qt::LeftButton);

        EXPECT_FALSE(rig.view.showingAccountMenu());
        ASSERT_NE(rig.dialog(), nullptr);
        EXPECT_STREQ(rig.dialog()->metaObject()->className(), row.dialog);
    }
}

TEST(MainWindowView, SigningOutFromTheMenuLeavesTheCardSignedOut)
{
    StoreHarness harness;
    ShellRig rig(harness);
    rig.signIn();
    // Planted so that the check after signing out shows the notice was cleared, not merely that
    // there had never been one.
    rig.store.setSessionNotice(u"旧的说明"_s);
    rig.view.accountCard()->click();

    rig.view.accountMenu()->logoutItem()->click();

    EXPECT_FALSE(rig.store.account());
    EXPECT_FALSE(rig.store.sessionNotice());
    EXPECT_TRUE(rig.store.showingLoginRequired());
    EXPECT_NE(qobject_cast<LoginRequiredView*>(rig.dialog()), nullptr);
    EXPECT_EQ(rig.view.accountCard()->nameLabel()->text(), u"未登录"_s);
    EXPECT_EQ(rig.view.accountCard()->hintLabel()->text(), u"微信扫码登录"_s);
}

TEST(MainWindowView, AMenuLeftOpenWhileSignedOutComesBackWithTheNextSignIn)
{
    StoreHarness harness;
    ShellRig rig(harness);
    rig.signIn();
    rig.view.accountCard()->click();
    ASSERT_NE(rig.view.accountMenu(), nullptr);

    // Takes the account away without touching the menu. The menu widget goes, but the view's flag
    // stays set, and that flag is what brings the menu back when an account returns.
    rig.store.setAccount(std::nullopt);
    EXPECT_EQ(rig.view.accountMenu(), nullptr);
    EXPECT_TRUE(rig.view.showingAccountMenu());

    rig.signIn();
    EXPECT_NE(rig.view.accountMenu(), nullptr);
}

TEST(MainWindowView, TheOpenMenuLiesAboveAnAccountDialog)
{
    StoreHarness harness;
    ShellRig rig(harness);
    rig.signIn();
    rig.view.accountCard()->click();
    // Opened after the menu on purpose: a new child normally lands on top of its older siblings,
    // so the menu stays above only if the view keeps the order itself.
    rig.store.setShowingHelp(true);

    AccountMenu* menu = rig.view.accountMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(rig.view.accountDialog(), nullptr);
    const QObjectList& layers = rig.view.children();
    // Qt stacks sibling widgets in the order of the parent's child list, the last on top, so the
    // higher index is the upper layer.
    EXPECT_GT(layers.indexOf(menu), layers.indexOf(rig.view.accountDialog()));
    // Looks up the widget at that point as a mouse click would; a dialog layer above the menu
    // would be returned in place of the item.
    EXPECT_EQ(rig.view.childAt(centreIn(*menu->helpItem(), rig.view)), menu->helpItem());

    ShellRig::press(Qt::Key_Escape);
    EXPECT_EQ(rig.view.accountMenu(), nullptr) << "Escape closes the menu first";
    EXPECT_TRUE(rig.store.showingHelp());
}

TEST(MainWindowView, EscapeOnADialogIsAClickBesideIt)
{
    struct Row
    {
        const char* name;
        std::function<void(AppStore&)> show;
        bool closes;
    };
    const Row rows[] = {
        {"sign-in",
         [](AppStore& store) {
             // Both flags are set so that one Escape has to clear both. If help stayed set, its
             // dialog could take the place of the sign-in and the row would not end without a
             // dialog.
             store.setShowingLogin(true);
             store.setShowingHelp(true);
         },
         true},
        {"profile", [](AppStore& store) { store.setShowingProfile(true); }, true},
        {"help", [](AppStore& store) { store.setShowingHelp(true); }, true},
        {"login required", [](AppStore& store) { store.presentLoginRequired(); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StoreHarness harness;
        ShellRig rig(harness);
        row.show(rig.store);
        ASSERT_NE(rig.dialog(), nullptr);
        // press() sends the key to the focus widget, so Escape can reach the dialog only if the
        // focus is already inside it.
        ASSERT_TRUE(rig.view.accountDialog()->isAncestorOf(QApplication::focusWidget()));

        ShellRig::press(Qt::Key_Escape);

        EXPECT_EQ(rig.view.accountDialog() == nullptr, row.closes);
        // With closes false, this check and the next pass whatever the flags are; the one after
        // them covers the row that must stay open.
        EXPECT_FALSE(rig.store.showingLogin() && row.closes);
        EXPECT_FALSE(rig.store.showingHelp() && row.closes);
        EXPECT_EQ(rig.store.showingLoginRequired(), !row.closes);
        rig.store.cancelLogin();
    }
}

TEST(MainWindowView, TheKeyboardStaysInAnOpenDialog)
{
    for (bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        StoreHarness harness;
        ShellRig rig(harness);
        if (signedIn)
            rig.signIn();
        rig.store.setShowingProfile(true);
        ProductModal* modal = rig.view.accountDialog();
        ASSERT_NE(modal, nullptr);
        QList<QWidget*> visited;
        for (int step = 0; step < 12; ++step) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(modal->isAncestorOf(focus)) << "step " << step << ": " << focus->metaObject()->className();
            // Counts distinct stops. Focus stuck on a single control would still be inside the
            // dialog at every step, but would leave only one widget in this list.
            if (!visited.contains(focus))
                visited.append(focus);
            ShellRig::press(Qt::Key_Tab);
        }
        EXPECT_GE(visited.size(), 2) << "Tab goes round the dialog's controls";
        for (int step = 0; step < 5; ++step) {
            // Qt reports Shift+Tab as Key_Backtab with the Shift modifier still set, so both are
            // passed.
            ShellRig::press(Qt::Key_Backtab, Qt::ShiftModifier);
            EXPECT_TRUE(modal->isAncestorOf(QApplication::focusWidget()));
        }

        // Focus given to a control under the dialog comes back.
        rig.view.sidebar()->entry(AppPage::settings)->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(modal->isAncestorOf(QApplication::focusWidget()));
    }
}

TEST(MainWindowView, ADialogFadesInAndOut)
{
    StoreHarness harness;
    ShellRig rig(harness);
    rig.store.setShowingHelp(true);
    // A QPointer, because the widget outlives its place in the view: accountDialog() is null as
    // soon as the dialog is dismissed, while the widget itself goes on fading and is deleted
    // later.
    QPointer<ProductModal> modal = rig.view.accountDialog();
    ASSERT_TRUE(modal);
    EXPECT_TRUE(modal->isFading());
    ASSERT_TRUE(waitUntil([&] { return !modal->isFading(); }));
    EXPECT_EQ(modal->graphicsEffect(), nullptr) << "no effect once shown";

    // The point (5, 5) is close to the layer's own corner, beside the dialog's content, so the
    // click counts as one that dismisses it.
    QTest::mouseClick(modal, Qt::LeftButton, {}, QPoint(5, 5));

    EXPECT_FALSE(rig.store.showingHelp());
    EXPECT_EQ(rig.view.accountDialog(), nullptr);
    ASSERT_TRUE(modal);
    EXPECT_TRUE(modal->isDismissed());
    EXPECT_TRUE(modal->isFading());
    EXPECT_TRUE(modal->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks go to the window meanwhile";
    EXPECT_TRUE(waitUntil([&] { return !modal; }));
}

TEST(MainWindowView, TheAlertShowsEachMessageAndClearsItWhenDismissed)
{
    StoreHarness harness;
    ShellRig rig(harness);
    // Both messages go through the same rig, so the second also shows that an alert can appear
    // again after an earlier one was dismissed.
    for (const QString& message : {u"第一条"_s, u"第二条\n两行"_s}) {
        SCOPED_TRACE(message.toStdString());
        rig.store.setTransientMessage(message);
        QMessageBox* alert = rig.view.transientAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->windowTitle(), u"声笺"_s);
        EXPECT_EQ(alert->text(), message);
        // Plain text shows a message as it was written; with Qt's automatic detection, one that
        // looks like HTML would be rendered as rich text.
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        ASSERT_EQ(alert->buttons().size(), 1);
        EXPECT_EQ(alert->buttons().first()->text(), u"知道了"_s);

        alert->buttons().first()->click();

        // The store's message is cleared within the click, but the box may take a few more events
        // to go, hence the wait that follows.
        EXPECT_FALSE(rig.store.transientMessage());
        EXPECT_TRUE(waitUntil([&] { return !rig.view.transientAlert(); }));
    }
}

TEST(MainWindowView, TabGoesThroughTheSidebarThenThePageAndEveryControlHasAName)
{
    StoreHarness harness;
    ShellRig rig(harness);
    const Sidebar& sidebar = *rig.view.sidebar();
    NavigationEntry* first = sidebar.entries().first();
    first->setFocus(Qt::OtherFocusReason);
    QStringList order;
    // Twelve steps leave room beyond the ten names expected, so an extra stop would appear in the
    // list instead of going unnoticed. The loop normally ends sooner, when the focus comes round
    // to the first entry.
    for (int step = 0; step < 12; ++step) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (step > 0 && focus == first)
            break;
        const auto* button = qobject_cast<QAbstractButton*>(focus);
        // An accessible name takes precedence, and a button without one falls back to its text.
        // Any other focusable widget without an accessible name yields an empty string and fails
        // the check.
        const QString name = !focus->accessibleName().isEmpty() ? focus->accessibleName()
                             : button                           ? button->text()
                                                                : QString();
        EXPECT_FALSE(name.isEmpty()) << focus->metaObject()->className();
        order << name;
        ShellRig::press(Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{u"首页"_s, u"大模型"_s, u"输入方式"_s, u"IP角色档案"_s, u"专业资料"_s, u"常用词库"_s,
                                  u"设置"_s, u"微信扫码登录"_s, u"调用记录"_s, u"开始说话"_s}));

    // The ring shows where the keyboard is, and Space chooses the entry.
    NavigationEntry* settings = sidebar.entry(AppPage::settings);
    // Taken before the entry has the focus. No page is chosen between this picture and the next,
    // so the selection highlight cannot account for the difference.
    const QImage before = DesignTest::picture(*settings);
    // Starts one entry earlier so that a single Tab lands on settings, which follows the glossary
    // in the order checked above.
    sidebar.entry(AppPage::glossary)->setFocus(Qt::OtherFocusReason);
    ShellRig::press(Qt::Key_Tab);
    ASSERT_TRUE(settings->hasFocus());
    EXPECT_NE(DesignTest::picture(*settings), before);
    ShellRig::press(Qt::Key_Space);
    EXPECT_EQ(rig.store.selectedPage(), AppPage::settings);
    // The entry is already chosen here, so this shows only that Return does not move the selection
    // elsewhere.
    ShellRig::press(Qt::Key_Return);
    EXPECT_EQ(rig.store.selectedPage(), AppPage::settings);
}
