#pragma once

#include "ui/account/LoginView.h"

#include <QMainWindow>

class AppLifecycle;
class AppStore;
class MainWindowView;
class ProductModal;

class QMenu;
class QMessageBox;

// The window titled "声笺": the root view (MainWindowView) and the application menus. Closing it only
// hides it; it lives until the application quits.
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
    MainWindowView* view() const { return m_view; }
    // The alert showing the transient message, while there is one.
    QMessageBox* transientAlert() const;
    // The account dialog shown over the window, while there is one.
    ProductModal* accountDialog() const;

    // Brings the window back (after a close, too) and gives it the focus.
    void bringToFront();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildVoiceInputMenu();

    AppStore& m_store;
    AppLifecycle& m_lifecycle;
    MainWindowView* m_view;
    QMenu* m_applicationMenu;
    QMenu* m_voiceInputMenu;
};
