/*
 * Puts the application together and routes desktop events into it. The constructor takes over the
 * store, then builds the lifecycle, the main window and the tray icon, in that order, since the
 * later ones refer to the earlier. Sleep, wake, activation and quitting are passed on to the
 * lifecycle object, while the store's activation requests and the tray's menu lead to the main
 * window.
 */
#include "ui/shell/ZovevideMacApp.h"

#include "app/entry/AppLifecycle.h"
#include "app/store/AppStore.h"
#include "platform/desktop/DesktopUrlOpener.h"
#include "platform/desktop/SleepWatcher.h"
#include "platform/desktop/WeChatClientLauncher.h"
#include "ui/account/AuthorizationPageProcess.h"
#include "ui/account/WeChatSettings.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/StatusTrayIcon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

ZovevideMacApp::ZovevideMacApp(std::unique_ptr<AppStore> store, QObject* parent)
    : QObject(parent), m_store(std::move(store))
{
    m_lifecycle = std::make_unique<AppLifecycle>(
        *m_store, [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });
    // The QR-login page runs in a program of its own, started while the sign-in dialog shows it.
    AppStore& appStore = *m_store;
    // Captures the store itself rather than this object; the reference holds as long as m_store
    // keeps the store alive.
    auto makePage = [&appStore](const AuthorizationPageFields& fields, QWidget* pageParent) {
        return AuthorizationPageProcess::make(fields, pageParent, appStore.clock());
    };
    auto launchWeChat = [] {
        DesktopUrlOpener opener;
        const WeChatSettings& weChat = WeChatSettings::standard();
        return WeChatClientLauncher::launch(weChat.clientPath, weChat.urlScheme, opener);
    };
    m_mainWindow = std::make_unique<MainWindow>(*m_store, *m_lifecycle, makePage, launchWeChat);
    // The window needs the lifecycle when it is made, so the lifecycle learns of the window only
    // afterwards.
    m_lifecycle->setMainWindow(m_mainWindow.get());
    m_trayIcon = std::make_unique<StatusTrayIcon>(*m_store, [this] { showMainWindow(); });
    // The system bus is joined after the main window is up.
    QTimer::singleShot(0, this, [this] {
        // m_sleepWatcher stays null until the event loop runs this.
        m_sleepWatcher = std::make_unique<SleepWatcher>();
        connect(m_sleepWatcher.get(), &SleepWatcher::willSleep, this, [this] { m_lifecycle->machineWillSleep(); });
        connect(m_sleepWatcher.get(), &SleepWatcher::didWake, this, [this] { m_lifecycle->machineDidWake(); });
    });

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_lifecycle->applicationDidBecomeActive();
    });
    // Only a window the user can see is brought forward; a closed one stays closed.
    connect(m_store.get(), &AppStore::activationRequested, this, [this] {
        if (m_mainWindow->isVisible())
            m_mainWindow->bringToFront();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_lifecycle->applicationWillTerminate(); });
}

// Members are destroyed in reverse order of declaration: watcher, tray icon, window, lifecycle and
// last the store, which the others refer to.
ZovevideMacApp::~ZovevideMacApp() = default;

// Has no visibility test, unlike the activation request above, so the tray can also ask for a
// window that was closed.
void ZovevideMacApp::showMainWindow()
{
    m_mainWindow->bringToFront();
}
