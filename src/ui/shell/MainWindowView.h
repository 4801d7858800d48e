#pragma once

#include "domain/settings/AppPage.h"
#include "ui/account/LoginView.h"
#include "ui/account/ProductModal.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class AccountCard;
class AccountMenu;
class AppStore;
class LibraryDialogLayer;
class LibraryModalOwner;
class QVBoxLayout;
class Sidebar;

// The main window's content, its layers from back to front: the two columns (the sidebar and the page of
// the store's selected page) in the library editor's modal owner, the library editor's dialog layer, the
// account menu while it is open, and at most one account dialog in a ProductModal; the account menu lies above
// the dialog. It presents the store's transient message as the
// alert "声笺". A page is built when the selected page differs from the one shown, and the one left is
// destroyed with its view state; choosing the page shown again keeps it. Main thread.
class MainWindowView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindowView)
public:
    // The sign-in dialog makes its QR-login page with `makePage` and starts the WeChat client with
    // `launchWeChat` (LoginView).
    explicit MainWindowView(AppStore& store, LoginView::PageMaker makePage = {},
                            LoginView::LaunchWeChat launchWeChat = {}, QWidget* parent = nullptr);

    // The view of `page`, made afresh. Virtual so that a measurement can put an empty page in its place.
    virtual QWidget* makePage(AppPage page);

    Sidebar* sidebar() const { return m_sidebar; }
    AccountCard* accountCard() const;
    // The page shown and which page it is.
    QWidget* page() const { return m_page; }
    std::optional<AppPage> shownPage() const { return m_shownPage; }

    bool showingAccountMenu() const { return m_showingAccountMenu; }
    // The open account menu, null while it is closed.
    AccountMenu* accountMenu() const;
    // The account dialog shown, while there is one.
    ProductModal* accountDialog() const { return m_accountDialog; }
    // The library editor's owner of the columns and its dialog layer.
    LibraryModalOwner* libraryModalOwner() const { return m_libraryOwner; }
    LibraryDialogLayer* libraryDialogLayer() const { return m_libraryDialogs; }
    // The alert showing the transient message, while there is one.
    QMessageBox* transientAlert() const { return m_alert; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class AccountDialog { none, loginRequired, login, profile, help };

    void showSelectedPage();
    void accountCardClicked();
    void setShowingAccountMenu(bool showing);
    void updateAccountMenu();
    bool accountMenuShown() const;
    AccountMenu& ensureAccountMenu();
    AccountDialog wantedAccountDialog() const;
    void updateAccountDialog();
    void showTransientMessage();
    // Puts the layers back in their order after one came or went.
    void stackLayers();

    AppStore& m_store;
    LoginView::PageMaker m_makeAuthorizationPage;
    LoginView::LaunchWeChat m_launchWeChat;

    // The two columns, in the library editor's modal owner.
    QWidget* m_columns;
    LibraryModalOwner* m_libraryOwner;
    Sidebar* m_sidebar;
    QWidget* m_pageArea;
    QVBoxLayout* m_pageLayout;
    QPointer<QWidget> m_page;
    std::optional<AppPage> m_shownPage;

    bool m_showingAccountMenu = false;
    LibraryDialogLayer* m_libraryDialogs;
    AccountMenu* m_accountMenu = nullptr;
    QPointer<ProductModal> m_accountDialog;
    AccountDialog m_accountDialogKind = AccountDialog::none;
    QPointer<QMessageBox> m_alert;
};
