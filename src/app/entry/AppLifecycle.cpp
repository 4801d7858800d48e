/*
 * Passes application, window and power events on to the store and the controllers it owns. Window
 * events first go through isMainWindow(), and most requests for system content go through
 * requestSystemContentIfActive(), which needs an active application and a controller that is not
 * stopped.
 */
#include "app/entry/AppLifecycle.h"

#include "app/library/AccountLibraryController.h"
#include "app/store/AppStore.h"
#include "app/account/ClientSessionMonitor.h"
#include "app/library/SystemContentController.h"

#include <QVariant>

namespace {
const QString productName = QStringLiteral("声笺");
}

AppLifecycle::AppLifecycle(AppStore& store, std::function<bool()> isApplicationActive, QObject* parent)
    : QObject(parent), m_store(store), m_isApplicationActive(std::move(isApplicationActive))
{}

bool AppLifecycle::isMainWindow(QObject* object) const
{
    // The null test matters: m_mainWindow is a QPointer and reads null once the window is
    // destroyed, so a null object would otherwise match it and be dereferenced.
    return object && object == m_mainWindow && object->property("windowTitle").toString() == productName;
}

void AppLifecycle::requestSystemContentIfActive()
{
    if (m_isApplicationActive() && !m_store.systemContent()->isStopped())
        m_store.systemContent()->request(SystemContentController::Reason::use);
}

void AppLifecycle::contentAppeared()
{
    m_store.systemContent()->windowOpened();
    requestSystemContentIfActive();
}

void AppLifecycle::applicationWillTerminate()
{
    m_store.shutdown();
}

void AppLifecycle::applicationDidBecomeActive()
{
    m_store.sessionMonitor()->checkNow();
    m_store.refreshPermissionState();
    m_store.library()->requestSync();
    // The activation is itself the event, so m_isApplicationActive is not asked here; after a wake
    // it is, as another application may be in front.
    if (!m_store.systemContent()->isStopped())
        m_store.systemContent()->request(SystemContentController::Reason::use);
}

void AppLifecycle::windowDidBecomeMain(QObject* object)
{
    if (isMainWindow(object))
        m_store.systemContent()->windowOpened();
}

void AppLifecycle::windowDidDeminiaturize(QObject* object)
{
    if (isMainWindow(object))
        requestSystemContentIfActive();
}

void AppLifecycle::windowWillClose(QObject* object)
{
    if (isMainWindow(object))
        m_store.systemContent()->windowClosed();
}

void AppLifecycle::machineWillSleep()
{
    m_store.cancelRecording();
}

void AppLifecycle::machineDidWake()
{
    m_store.sessionMonitor()->checkNow();
    m_store.refreshPermissionState();
    m_store.library()->requestSync();
    requestSystemContentIfActive();
}
