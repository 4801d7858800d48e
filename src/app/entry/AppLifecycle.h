#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class AppStore;

// The application's reactions to activation, the main window's events, sleep, wake and
// termination. The views forward the events here; window events count only for the main window
// while it is titled "声笺" (a dialog with the same title is not the main window). Main thread.
class AppLifecycle : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AppLifecycle)
public:
    AppLifecycle(AppStore& store, std::function<bool()> isApplicationActive, QObject* parent = nullptr);

    void setMainWindow(QObject* window) { m_mainWindow = window; }

    void contentAppeared();
    void applicationWillTerminate();
    void applicationDidBecomeActive();
    void windowDidBecomeMain(QObject* object);
    void windowDidDeminiaturize(QObject* object);
    void windowWillClose(QObject* object);
    void machineWillSleep();
    void machineDidWake();

private:
    bool isMainWindow(QObject* object) const;
    void requestSystemContentIfActive();

    AppStore& m_store;
    std::function<bool()> m_isApplicationActive;
    QPointer<QObject> m_mainWindow;
};
