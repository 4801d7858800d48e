#pragma once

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
    MainWindow(AppStore& store, AppLifecycle& lifecycle, QWidget* parent = nullptr);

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
    // At most one account dialog, by the store's flags.
    void updateAccountDialog();

    AppStore& m_store;
    AppLifecycle& m_lifecycle;
    QMenu* m_applicationMenu;
    QMenu* m_voiceInputMenu;
    QPointer<QMessageBox> m_alert;
    QPointer<ProductModal> m_accountDialog;
};
