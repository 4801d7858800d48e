#pragma once

#include "ui/account/LoginView.h"
#include "ui/account/ProductModal.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

class AppLifecycle;
class AppStore;

class QMenu;

// The window titled "声笺": the root view, the application menus and the transient-message
// alert. Closing it only hides it; it lives until the application quits.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindow)
public:
    // The sign-in dialog makes its QR-login page with `makePage` and starts the WeChat client with
    // `launchWeChat` (LoginView); without them the page cannot be made and there is no client.
    MainWindow(AppStore& store, AppLifecycle& lifecycle, LoginView::PageMaker makePage = {},
               LoginView::LaunchWeChat launchWeChat = {}, QWidget* parent = nullptr);

    QMenu* applicationMenu() const { return m_applicationMenu; }
    QMenu* voiceInputMenu() const { return m_voiceInputMenu; }
    // The alert showing the transient message, while there is one.
    QMessageBox* transientAlert() const { return m_alert; }
    // The account dialog shown over the window, while there is one.
    ProductModal* accountDialog() const { return m_accountDialog; }

    // Brings the window back (after a close, too) and gives it the focus.
    void bringToFront();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildVoiceInputMenu();
    void showTransientMessage();
    enum class AccountDialog { none, loginRequired, login, profile, help };

    // At most one account dialog, the first whose flag is set: login required, sign-in, profile,
    // help. A dialog stays (with its own state) while it is still the one wanted.
    void updateAccountDialog();
    AccountDialog wantedAccountDialog() const;

    AppStore& m_store;
    AppLifecycle& m_lifecycle;
    QMenu* m_applicationMenu;
    QMenu* m_voiceInputMenu;
    QPointer<QMessageBox> m_alert;
    QPointer<ProductModal> m_accountDialog;
    AccountDialog m_accountDialogKind = AccountDialog::none;
    LoginView::PageMaker m_makeAuthorizationPage;
    LoginView::LaunchWeChat m_launchWeChat;
};
