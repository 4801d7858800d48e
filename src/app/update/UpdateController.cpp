#include "app/update/UpdateController.h"

#include "api/core/APIClient.h"
#include "api/core/APIError.h"
#include "api/core/AsyncWakeup.h"
#include "api/update/MacUpdateService.h"
#include "domain/core/BuildSettings.h"
#include "domain/core/Clock.h"
#include "domain/core/Logging.h"
#include "domain/desktop/DesktopWording.h"
#include "domain/update/MacUpdateRules.h"
#include "platform/desktop/UpdateStartReport.h"

#include <QPointer>

namespace {

QString runningVersion()
{
    return QString::fromLatin1(BuildSettings::clientVersion);
}

QString upToDate()
{
    return u"当前已是最新版本（" + runningVersion() + u"）。";
}

// The feed link as the policy gives it, unresolved: a relative link is then refused as untrusted.
std::optional<QUrl> feedLink(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    return url.isValid() ? std::optional(url) : std::nullopt;
}

} // namespace

UpdateController::UpdateController(APIClient& api, Clock& clock, Environment environment,
                                   std::function<bool()> automaticChecksEnabled, QObject* parent)
    : QObject(parent), m_api(api), m_clock(clock), m_environment(std::move(environment)),
      m_automaticChecksEnabled(std::move(automaticChecksEnabled)), m_checkEnded(std::make_unique<AsyncWakeup>())
{}

UpdateController::~UpdateController()
{
    shutdown();
}

bool UpdateController::isVersion(QStringView candidate, QStringView reference)
{
    return MacUpdateRules::isVersion(candidate, reference);
}

void UpdateController::startAutomaticUpdateChecks()
{
    if (m_automaticUpdateTask)
        m_automaticUpdateTask->cancel();
    // On trial for the installer, which stops us once we have reported: no check that could hand an update over.
    if (m_environment.localAcceptanceBuild || !m_automaticChecksEnabled() || UpdateStartReport::awaited())
        return;
    // The controller outlives the task: its destructor and shutdown() cancel it.
    m_automaticUpdateTask = AsyncTask::startDeferred(this, [this](CancellationToken token) -> QCoro::Task<> {
        co_await checkForUpdates(token);
        while (!token.isCancelled()) {
            if (!co_await sleepCountingSuspend(m_clock, automaticCheckInterval, token))
                break;
            if (!m_automaticChecksEnabled())
                break;
            co_await checkForUpdates(token);
        }
    });
}

void UpdateController::shutdown()
{
    if (m_automaticUpdateTask)
        m_automaticUpdateTask->cancel();
    m_closing.cancel();
}

QCoro::Task<> UpdateController::checkForUpdates()
{
    return checkForUpdates(CancellationToken());
}

QCoro::Task<> UpdateController::checkForUpdates(CancellationToken callerToken)
{
    if (m_environment.localAcceptanceBuild) {
        setUpdateStatus(QStringLiteral("本地验收版暂不参与线上更新。"));
        co_return;
    }
    // The caller's cancellation or the controller's shutdown ends the check; either wakes it while it waits.
    CancellationSource source;
    const auto cancel = [this, source]() mutable {
        source.cancel();
        m_checkEnded->wakeAll();
    };
    const QMetaObject::Connection byCaller = callerToken.onCancelled(this, cancel);
    const QMetaObject::Connection byClosing = m_closing.token().onCancelled(this, cancel);
    const CancellationToken token = source.token();
    if (callerToken.isCancelled() || m_closing.isCancelled())
        source.cancel();

    // Two checks at once could stage one package twice and start two helpers on one install. A waiting
    // check is never resumed once the controller is gone.
    while (m_checkRunning && !token.isCancelled())
        co_await m_checkEnded->wait();
    if (!token.isCancelled() && !m_handedOver) {
        m_checkRunning = true;
        const QPointer<UpdateController> self(this);
        co_await check(token);
        if (!self)
            co_return;
        m_checkRunning = false;
        m_checkEnded->wakeAll();
    }
    disconnect(byCaller);
    disconnect(byClosing);
}

// Every resumption first asks whether the controller is still there: a cancelled request ends after its owner
// may have gone.
QCoro::Task<> UpdateController::check(CancellationToken token)
{
    const QPointer<UpdateController> self(this);
    setUpdateStatus(DesktopWording::shown(QStringLiteral("正在检查 macOS 更新…")));
    try {
        const ClientVersionPolicy policy = co_await m_api.versionPolicy(token);
        if (!self)
            co_return;
        if (!isVersion(policy.currentVersion, runningVersion())) {
            setUpdateStatus(upToDate());
            co_return;
        }
        // An install its package manager keeps (a system one, say) downloads nothing it could not install.
        if (!MacUpdateService::canUpdateItself(m_environment.installRoot)) {
            setUpdateStatus(u"发现新版本 " + policy.currentVersion +
                            u"。当前安装方式不支持自动更新，请通过安装本应用的方式（如系统的软件包管理器）更新。");
            co_return;
        }
        setUpdateStatus(u"发现新版本 " + policy.currentVersion + u"，正在下载并准备更新…");
        MacUpdateFeed feed;
        if (const std::optional<QUrl> link = feedLink(policy.feedUrl)) {
            feed = co_await m_api.macUpdateFeed(*link, token);
        } else {
            const MacPublishedRelease release = co_await m_api.currentMacRelease(token);
            feed = MacUpdateFeed::fromRelease(release);
        }
        if (!self)
            co_return;
        if (!isVersion(feed.version, runningVersion())) {
            setUpdateStatus(upToDate());
            co_return;
        }
        // A check asked for on trial: a hand-over now would start a second installer on the tree being installed.
        if (UpdateStartReport::awaited())
            co_return;
        // Another running copy (of another install, say) may be preparing this update: one helper per update.
        MacUpdateService::UpdateLock lock = MacUpdateService::lockUpdates();
        if (!lock) {
            setUpdateStatus(QStringLiteral("另一个正在运行的声笺正在准备更新。"));
            co_return;
        }
        // An installer at work on our root would only start us again: the user's own start during an install, or a
        // start by a second installer of it, hands nothing over.
        if (MacUpdateService::installerWorksOn(m_environment.installRoot)) {
            setUpdateStatus(MacUpdateService::installerAtWork);
            co_return;
        }
        setIsUpdating(true);
        const MacUpdateService::StagedUpdate staged =
            co_await MacUpdateService::stage(m_api, feed, m_environment.installRoot, token);
        if (!self)
            co_return;
        if (!MacUpdateService::launch(staged, m_clock.wallNow())) {
            // A later check hands the staged package over once the lock is let go.
            setIsUpdating(false);
            setUpdateStatus(QStringLiteral("更新已准备完成，但安装锁正被其他程序占用；锁释放后，下次检查更新时安装。"));
            co_return;
        }
        m_handedOver = true;
        // Kept until the process ends: the helper works on the package after us.
        m_updateLock = std::move(lock);
    } catch (const APIError& error) {
        if (!self)
            co_return;
        if (error.isServer(404)) {
            setUpdateStatus(
                DesktopWording::shown(QStringLiteral("服务端尚未配置 macOS 版本策略，自动下载与安装暂不可用。")));
            co_return;
        }
        fail(error);
        co_return;
    } catch (const std::exception& error) {
        if (self)
            fail(error);
        co_return;
    }
    setUpdateStatus(QStringLiteral("更新已准备完成，应用即将重启。"));
    // Quits whether the wait ends by time or by cancellation.
    co_await sleepFor(m_clock, terminationDelay, token);
    if (self && m_environment.terminate)
        m_environment.terminate();
}

void UpdateController::fail(const std::exception& error)
{
    setIsUpdating(false);
    setUpdateStatus(DesktopWording::shown(QStringLiteral("暂时无法检查 macOS 更新：")) + describeError(error));
    qCWarning(lcApi).noquote() << "update check failed:" << describeError(error);
}
