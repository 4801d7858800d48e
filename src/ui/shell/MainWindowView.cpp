/*
 * Keeps what the window shows in step with the store: the selected page, the account menu, one
 * account dialog and the transient alert. Clicks mostly just change the store, whose signals then
 * lead back to the show and update methods here, and these compare the wanted state with the shown
 * one before they build or drop widgets. The exception is the menu's open flag, which lives in
 * this class. Page and dialogs are made anew when needed, while the account menu is made once and
 * kept. stackLayers() restores the overlap order after a layer is opened.
 */
#include "ui/shell/MainWindowView.h"

#include "app/library/LibraryWorkspaceModel.h"
#include "app/store/AppStore.h"
#include "domain/account/ClientUser.h"
#include "ui/account/HelpFeedbackView.h"
#include "ui/account/LoginRequiredView.h"
#include "ui/account/ProductModal.h"
#include "ui/account/ProfileView.h"
#include "ui/design/NavigationIcon.h"
#include "ui/design/TWEmptyState.h"
#include "ui/design/TWTokens.h"
#include "ui/editor/LibraryDialogLayer.h"
#include "ui/editor/LibraryImportPicker.h"
#include "ui/editor/LibraryModalOwner.h"
#include "ui/pages/glossary/GlossaryPage.h"
#include "ui/pages/home/HomePage.h"
#include "ui/pages/inputmodes/InputModesPage.h"
#include "ui/pages/materials/MaterialsPage.h"
#include "ui/pages/models/ModelsPage.h"
#include "ui/pages/roles/RolesPage.h"
#include "ui/pages/settings/SettingsPage.h"
#include "ui/shell/AccountCard.h"
#include "ui/shell/AccountMenu.h"
#include "ui/shell/AccountMenuItem.h"
#include "ui/shell/NavigationEntry.h"
#include "ui/shell/Sidebar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

MainWindowView::MainWindowView(AppStore& store, LoginView::PageMaker makePage, LoginView::LaunchWeChat launchWeChat,
                               QWidget* parent)
    : QWidget(parent), m_store(store), m_makeAuthorizationPage(std::move(makePage)),
      m_launchWeChat(std::move(launchWeChat))
{
    m_columns = new QWidget;
    m_columns->setObjectName(QStringLiteral("columns"));
    auto* row = new QHBoxLayout(m_columns);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new Sidebar(store, m_columns);
    row->addWidget(m_sidebar);
    m_pageArea = new QWidget(m_columns);
    m_pageArea->setObjectName(QStringLiteral("pageArea"));
    m_pageLayout = new QVBoxLayout(m_pageArea);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_pageArea, 1);
    // The library editor's dialogs: the columns are disabled under them, and they lie under the account dialog.
    m_libraryOwner = new LibraryModalOwner(store.libraryWorkspace(), m_columns, this);
    m_libraryDialogs = new LibraryDialogLayer(store.libraryWorkspace(), this);
    store.libraryWorkspace()->setImportFilePicker(std::make_unique<LibraryImportPicker>(this));

    connect(accountCard(), &QAbstractButton::clicked, this, &MainWindowView::accountCardClicked);
    connect(&m_store, &AppStore::selectedPageChanged, this, &MainWindowView::showSelectedPage);
    connect(&m_store, &AppStore::accountChanged, this, &MainWindowView::updateAccountMenu);
    connect(&m_store, &AppStore::transientMessageChanged, this, &MainWindowView::showTransientMessage);
    connect(&m_store, &AppStore::showingLoginRequiredChanged, this, &MainWindowView::updateAccountDialog);
    connect(&m_store, &AppStore::showingLoginChanged, this, &MainWindowView::updateAccountDialog);
    connect(&m_store, &AppStore::showingProfileChanged, this, &MainWindowView::updateAccountDialog);
    connect(&m_store, &AppStore::showingHelpChanged, this, &MainWindowView::updateAccountDialog);
    // The signals report changes only, so the page and dialog the store already asks for are set
    // up here. Both calls need the layouts and library layers made above.
    showSelectedPage();
    updateAccountDialog();
}

AccountCard* MainWindowView::accountCard() const
{
    return m_sidebar->accountCard();
}

AccountMenu* MainWindowView::accountMenu() const
{
    return accountMenuShown() ? m_accountMenu : nullptr;
}

bool MainWindowView::accountMenuShown() const
{
    // Asks about visibility relative to this view, so an open menu still counts as open while the
    // whole window is hidden or minimized.
    return m_accountMenu && m_accountMenu->isVisibleTo(this);
}

AccountMenu& MainWindowView::ensureAccountMenu()
{
    // Made when first opened: its entries' text layout is start-up work the first window does not need.
    if (m_accountMenu)
        return *m_accountMenu;
    m_accountMenu = new AccountMenu(this);
    // Hidden explicitly, as Qt would otherwise show it together with this view if the view itself
    // is shown later.
    m_accountMenu->hide();
    connect(m_accountMenu, &AccountMenu::closeRequested, this, [this] { setShowingAccountMenu(false); });
    // Each entry closes the menu first, then does its part.
    const auto entry = [this](AccountMenuItem* item, auto action) {
        connect(item, &QAbstractButton::clicked, this, [this, action] {
            // Closing first matters for logout: it clears the open flag. Were the menu hidden only
            // by the lost account, the flag would stay set and the menu would reopen at the next
            // sign-in.
            setShowingAccountMenu(false);
            action();
        });
    };
    entry(m_accountMenu->profileItem(), [this] { m_store.setShowingProfile(true); });
    entry(m_accountMenu->helpItem(), [this] { m_store.setShowingHelp(true); });
    entry(m_accountMenu->logoutItem(), [this] { m_store.logout(); });
    return *m_accountMenu;
}

// Returns a page without a parent; showSelectedPage() takes it over. The home and settings pages
// dereference the store's audio recorder, so it must exist by then.
QWidget* MainWindowView::makePage(AppPage page)
{
    switch (page) {
    case AppPage::home:
        return new HomePage(m_store, *m_store.audioRecorder());
    case AppPage::models:
        return new ModelsPage(m_store);
    case AppPage::inputModes:
        return new InputModesPage(m_store);
    case AppPage::glossary:
        return new GlossaryPage(m_store);
    case AppPage::settings:
        return new SettingsPage(m_store, *m_store.audioRecorder());
    case AppPage::roles:
        return new RolesPage(m_store);
    case AppPage::materials:
        return new MaterialsPage(m_store);
    }
    // The library editor's pages come with the editor.
    return new TWEmptyState(NavigationEntry::title(page), NavigationIcon::symbolName(page), std::nullopt);
}

void MainWindowView::showSelectedPage()
{
    // The store reports every assignment: choosing the page shown again keeps it, typed text and all.
    const AppPage wanted = m_store.selectedPage();
    if (m_page && m_shownPage == wanted)
        return;
    if (m_page) {
        m_pageLayout->removeWidget(m_page);
        m_page->hide();
        // Later: the choice may come from a control of the page itself.
        m_page->deleteLater();
    }
    // Pages are not cached: going from home to settings and back builds a second HomePage, and
    // what only the first one held is gone.
    m_page = makePage(wanted);
    m_shownPage = wanted;
    m_page->setParent(m_pageArea);
    m_pageLayout->addWidget(m_page);
    // Setting a parent leaves a widget hidden, so it has to be shown explicitly.
    m_page->show();
}

void MainWindowView::accountCardClicked()
{
    if (!m_store.account()) {
        m_store.beginLogin();
        return;
    }
    // While the menu is open its layer covers the card, so a mouse click there closes the menu
    // through closeRequested(); the closing half of this toggle serves clicks made without the
    // mouse.
    setShowingAccountMenu(!m_showingAccountMenu);
}

void MainWindowView::setShowingAccountMenu(bool showing)
{
    m_showingAccountMenu = showing;
    updateAccountMenu();
}

void MainWindowView::updateAccountMenu()
{
    // A menu left open while signed out shows again after the next sign-in.
    const bool visible = m_showingAccountMenu && m_store.account();
    // An account change that leaves the visibility as it was stops here, so it does not move the
    // focus in an open menu.
    if (visible == accountMenuShown())
        return;
    if (visible) {
        AccountMenu& menu = ensureAccountMenu();
        menu.show();
        stackLayers();
        // The menu's Escape shortcut works only with the focus inside the menu.
        menu.profileItem()->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Looked up before hiding, because Qt moves the focus away from a widget that gets hidden. The
    // menu exists here, since it was shown until now.
    const QWidget* focus = QApplication::focusWidget();
    const bool hadFocus = focus && m_accountMenu->isAncestorOf(focus);
    m_accountMenu->hide();
    if (hadFocus)
        accountCard()->setFocus(Qt::OtherFocusReason);
}

// Several flags can be set at once, and the first in this order wins. With both login and help
// set, login is shown; once login is cleared, help follows.
MainWindowView::AccountDialog MainWindowView::wantedAccountDialog() const
{
    if (m_store.showingLoginRequired())
        return AccountDialog::loginRequired;
    if (m_store.showingLogin())
        return AccountDialog::login;
    if (m_store.showingProfile())
        return AccountDialog::profile;
    if (m_store.showingHelp())
        return AccountDialog::help;
    return AccountDialog::none;
}

void MainWindowView::updateAccountDialog()
{
    const AccountDialog wanted = wantedAccountDialog();
    // Keeps the open dialog, typed text included, when a flag changes without changing the winner,
    // such as help being set under the login dialog. A kind whose dialog is gone is built again.
    if (wanted == m_accountDialogKind && (m_accountDialog || wanted == AccountDialog::none))
        return;
    if (m_accountDialog) {
        // Fades out and goes later: the change may come from a button of the dialog itself.
        m_accountDialog->dismiss();
        m_accountDialog = nullptr;
    }
    m_accountDialogKind = wanted;
    QWidget* content = nullptr;
    LoginRequiredView* card = nullptr;
    switch (wanted) {
    case AccountDialog::none:
        return;
    case AccountDialog::loginRequired:
        content = card = new LoginRequiredView(m_store);
        break;
    // The page maker and launcher are passed on without being moved from, as every later login
    // dialog needs them again.
    case AccountDialog::login:
        // A new dialog, so a new quick-login counter.
        content = new LoginView(m_store, m_makeAuthorizationPage, m_launchWeChat);
        break;
    case AccountDialog::profile:
        content = new ProfileView(m_store);
        break;
    case AccountDialog::help:
        content = new HelpFeedbackView(m_store);
        break;
    }
    m_accountDialog = new ProductModal(content, this);
    // The store leaves the login-required card up: only its own buttons close it.
    connect(m_accountDialog, &ProductModal::backgroundClicked, this, [this] { m_store.dismissAccountModals(); });
    stackLayers();
    m_accountDialog->show();
    if (card)
        card->shake();
}

void MainWindowView::stackLayers()
{
    // Back to front: the columns, the library editor's dialog layer, the account dialog, and the open menu over
    // everything.
    m_libraryOwner->lower();
    m_libraryDialogs->raise();
    if (m_accountDialog)
        m_accountDialog->raise();
    if (m_accountMenu)
        m_accountMenu->raise();
}

void MainWindowView::showTransientMessage()
{
    const std::optional<QString>& message = m_store.transientMessage();
    if (!message) {
        // Closing the box emits finished(), whose handler then finds no message left and leaves
        // the store alone.
        if (m_alert)
            m_alert->close();
        return;
    }
    if (!m_alert) {
        // The box deletes itself on closing, so m_alert has to read null afterwards for the next
        // message to get a new one. A message that arrives while the box is open replaces its
        // text.
        m_alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("声笺"), QString(), QMessageBox::NoButton, this);
        m_alert->setAttribute(Qt::WA_DeleteOnClose);
        // Messages come from the service and the system too: shown as they are, never as markup.
        m_alert->setTextFormat(Qt::PlainText);
        // As the only button it also serves as the escape button, so Escape and the window's close
        // button work.
        m_alert->addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
        // However the alert goes away, the message is dealt with.
        connect(m_alert, &QMessageBox::finished, this, [this] {
            // The check stops a loop: without it, a close caused by the store dropping its message
            // would write to the store again.
            if (m_store.transientMessage())
                m_store.setTransientMessage(std::nullopt);
        });
    }
    m_alert->setText(*message);
    // Returns at once, unlike exec(); the rest happens in the finished() handler.
    m_alert->open();
}

void MainWindowView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), TWTokens::appBackground);
}

void MainWindowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages this view's layers, so the columns' owner is sized by hand. The account
    // menu follows through its own event filter.
    m_libraryOwner->setGeometry(rect());
}
