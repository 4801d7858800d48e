#include "app/store/AppStore.h"
#include "domain/core/BuildSettings.h"
#include "domain/library/LibraryResources.h"
#include "domain/library/SystemRoleSnapshot.h"
#include "platform/desktop/FontConfigWarmup.h"
#include "platform/desktop/InstallerAtWork.h"
#include "platform/desktop/InstanceGuard.h"
#include "platform/desktop/SessionBusAutolaunch.h"
#include "platform/desktop/StartupMarks.h"
#include "platform/desktop/TerminationSignals.h"
#include "platform/desktop/UpdateStartReport.h"
#include "platform/desktop/X11Platform.h"
#include "platform/keychain/KeychainPrefetch.h"
#include "ui/design/ResourceBundle.h"
#include "ui/design/TWStyle.h"
#include "ui/pages/home/HomePage.h"
#include "ui/shell/LiveEnvironment.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QtTranslations.h"
#include "ui/shell/ZovevideMacApp.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <functional>
#include <future>
#include <system_error>

namespace {

// Work started on a thread of its own; without a thread it is left to whoever asks for its result first.
std::future<void> startBeside(std::function<void()> work)
{
    try {
        return std::async(std::launch::async, std::move(work));
    } catch (const std::system_error&) {
        return {};
    }
}

} // namespace

int main(int argc, char** argv)
{
    StartupMarks::mark("main");
    UpdateStartReport::adopt();
    // A session without a bus gets no autolaunched one. First, before any thread exists: it may set an
    // environment variable.
    SessionBusAutolaunch::preventWithoutSessionBus();
    // On the X display whatever Qt would pick by itself: the hotkey, the paste and the captures speak X11.
    X11Platform::pin();
    // One running copy: a later start hands its request over before anything else of it starts (the
    // keyring helper, the store and its files, the window).
    const std::unique_ptr<InstanceGuard> instance = liveInstanceGuard();
    // An installer at work on our install root starts the application itself when it is done; until then a copy
    // would only be ended for the installer's trial. Asked before the claim, which that trial start must find free;
    // the trial start is the installer's own and goes on.
    if (!UpdateStartReport::awaited() && InstallerAtWork::on(liveInstallRoot()))
        return leaveToInstaller(*instance, argc, argv);
    if (!instance->claim()) {
        // An installer judging this version must not take the hand-over for a failure of it.
        UpdateStartReport::sendAnotherCopyRuns();
        return handOverToRunningCopy(*instance, argc, argv);
    }
    // Two slow things the window needs run beside Qt's and the store's start instead of before the
    // window: the store's first request, the stored credentials (the store still waits for the answer
    // where it always did), and fontconfig's setup, which the window's first text needs.
    auto credentials = std::make_shared<KeychainPrefetch>(QStringLiteral("read"), QStringLiteral("credentials"));
    const FontConfigWarmup fonts;
    QApplication application(argc, argv);
    // The resource bundle lies in <prefix>/share, as the build tree lays it out too.
    LibraryResources::setShared(ResourceBundle::candidateFolders().first());
    // Read beside the rest of the start rather than in it: the window opens on the home page, whose large image
    // decodes here, and the store's first step reads and hashes the packaged role documents.
    HomePage::prefetchImages();
    const auto packagedRoles = startBeside([] { SystemRoleSnapshot::packaged(); });
    QApplication::setApplicationName(QStringLiteral("ZovevideMac"));
    QApplication::setApplicationDisplayName(QStringLiteral("声笺"));
    QApplication::setApplicationVersion(QString::fromUtf8(BuildSettings::clientVersion));
    QApplication::setDesktopFileName(QString::fromUtf8(BuildSettings::bundleIdentifier));
    // Qt's own texts in the user's language, and the light scheme, the style and the fonts, before any widget (a
    // tooltip or a dialog too) is made.
    QtTranslations::install(application);
    TWStyle::install();
    StartupMarks::mark("qapplication");
    instance->serve();

    TerminationSignals signals;
    QObject::connect(&signals, &TerminationSignals::terminationRequested, &application, &QCoreApplication::quit);

    auto store = std::make_unique<AppStore>(liveEnvironment(std::move(credentials)));
    StartupMarks::mark("store");
    ZovevideMacApp app(std::move(store));
    // Starting the application again shows its window, as the tray's entry does.
    QObject::connect(instance.get(), &InstanceGuard::activationRequested, &app, &ZovevideMacApp::showMainWindow);
    app.mainWindow().show();
    StartupMarks::mark("window.shown");
    // With a tray the application lives on after its window is closed; without one, closing the
    // last window must still end it. Asked after the window is shown: it is a session-bus round trip.
    QTimer::singleShot(0, &application,
                       [] { QApplication::setQuitOnLastWindowClosed(!QSystemTrayIcon::isSystemTrayAvailable()); });
    // Up and through the start-up work, so that a version that fails in it is judged by that: an installer that
    // started us may let the previous version go. The network may hold that work up: after a while, up is enough.
    const auto reportStart = [] { UpdateStartReport::send(BuildSettings::clientVersion); };
    QObject::connect(&app.store(), &AppStore::startupWorkEnded, &application, reportStart);
    QTimer::singleShot(std::chrono::seconds(10), &application, reportStart);
    return application.exec();
}
