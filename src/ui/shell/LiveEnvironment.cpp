#include "ui/shell/LiveEnvironment.h"

#include "domain/core/BuildSettings.h"
#include "domain/core/Clock.h"
#include "platform/audio/PulseAudioCaptureBackend.h"
#include "platform/desktop/DesktopNotification.h"
#include "platform/desktop/DesktopUrlOpener.h"
#include "platform/desktop/DetachedProgramLauncher.h"
#include "platform/desktop/QClipboardPasteboard.h"
#include "platform/desktop/SessionInstanceGuard.h"
#include "platform/desktop/StartupMarks.h"
#include "platform/keychain/KeychainPrefetch.h"
#include "platform/x11/EwmhApplicationActivation.h"
#include "platform/x11/EwmhFrontApplication.h"
#include "platform/x11/EwmhWindowList.h"
#include "platform/x11/X11PermissionProbe.h"
#include "platform/x11/XInputKeyboard.h"
#include "ui/overlay/FloatingRecordingOverlay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

AppEnvironment liveEnvironment(std::shared_ptr<KeychainPrefetch> credentials)
{
    AppEnvironment environment;
    environment.permissions = std::make_unique<X11PermissionProbe>();
    environment.urlOpener = std::make_unique<DesktopUrlOpener>();
    environment.programs = std::make_unique<DetachedProgramLauncher>();
    environment.audioBackend = std::make_unique<PulseAudioCaptureBackend>();
    environment.microphoneAuthorization = std::make_unique<GrantedMicrophoneAuthorization>();
    environment.keyboard = std::make_unique<XInputKeyboard>();
    environment.frontApplication = std::make_unique<EwmhFrontApplication>();
    environment.desktopWindows = std::make_unique<EwmhWindowList>();
    environment.pasteboard = std::make_unique<QClipboardPasteboard>();
    environment.applicationActivation = std::make_unique<EwmhApplicationActivation>();
    environment.overlay = std::make_unique<FloatingRecordingOverlay>(Clock::system());
    // The store's one blocking wait before the window, marked for the start-up benchmark.
    environment.credentialHelper = [credentials = std::move(credentials)](
                                       const QString& command, const QString& account, const QByteArray& input) {
        StartupMarks::mark("credentials.waitBegin");
        const auto marked = qScopeGuard([] { StartupMarks::mark("credentials.waitEnd"); });
        return credentials->runHelper(command, account, input);
    };
    environment.service = APIClient::Configuration::standard();
    environment.installRoot = QUrl::fromLocalFile(liveInstallRoot());
    // Queued: the check that asks goes on to its end first.
    environment.terminate = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    environment.clock = &Clock::system();
    return environment;
}

std::unique_ptr<InstanceGuard> liveInstanceGuard()
{
    using namespace std::chrono_literals;
    // Long enough for a copy that is itself still starting on a loaded machine.
    constexpr auto patience = 30s;
    return std::make_unique<SessionInstanceGuard>(
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
        QString::fromUtf8(BuildSettings::bundleIdentifier), [] { return QDBusConnection::sessionBus(); }, patience);
}

int handOverToRunningCopy(InstanceGuard& guard, int& argc, char** argv)
{
    const QCoreApplication application(argc, argv);
    if (guard.handOver())
        return 0;
    qWarning("Another copy of the application runs but did not answer; this one ends.");
    return 1;
}

QString liveInstallRoot()
{
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return executable.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(executable).path() + QStringLiteral("/.."));
}

int leaveToInstaller(InstanceGuard& guard, int& argc, char** argv)
{
    using namespace std::chrono_literals;
    // A copy of this program that runs already (the installer leaves one from before the install running) is shown as
    // at any other start; the installer's trial start of the new version runs another folder's program.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QList<pid_t> claimants = guard.claimants();
    if (std::any_of(claimants.begin(), claimants.end(), [&program](pid_t claimant) {
            return QFileInfo(QStringLiteral("/proc/%1/exe").arg(claimant)).symLinkTarget() == program;
        }))
        return handOverToRunningCopy(guard, argc, argv);
    const QString text = QStringLiteral("正在安装更新，完成后声笺会自动启动。");
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    // Sent beside this start's end, which doesn't wait for it; a notification service slower than this shows nothing
    // (the line on standard error stays).
    constexpr auto notificationLimit = 2s;
    DesktopNotification::show({.applicationName = QStringLiteral("声笺"),
                               .desktopEntry = QString::fromUtf8(BuildSettings::bundleIdentifier),
                               .summary = QStringLiteral("声笺"),
                               .body = text},
                              notificationLimit);
    return 0;
}
