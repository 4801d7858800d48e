#pragma once

#include <QObject>

#include <memory>

class AppLifecycle;
class AppStore;
class MainWindow;
class SleepWatcher;
class StatusTrayIcon;

// The application: the one store, the main window, the tray icon and the reactions that connect
// them to the desktop. Made once in main() and kept until the application quits.
class ZovevideMacApp : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ZovevideMacApp)
public:
    explicit ZovevideMacApp(std::unique_ptr<AppStore> store, QObject* parent = nullptr);
    ~ZovevideMacApp() override;

    AppStore& store() const { return *m_store; }
    MainWindow& mainWindow() const { return *m_mainWindow; }
    StatusTrayIcon& trayIcon() const { return *m_trayIcon; }
    AppLifecycle& lifecycle() const { return *m_lifecycle; }

    void showMainWindow();

private:
    std::unique_ptr<AppStore> m_store;
    std::unique_ptr<AppLifecycle> m_lifecycle;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<StatusTrayIcon> m_trayIcon;
    std::unique_ptr<SleepWatcher> m_sleepWatcher;
};
