/*
 * Asks the service for its AI model configuration and for the state of online recognition, and
 * publishes both through the controller's setters. Each refresh has its own in-progress flag, so
 * the two can overlap but neither overlaps itself. After every wait a refresh checks that the
 * controller still exists and that it wasn't cancelled before it publishes.
 * recordRecognitionOutcome() raises a revision that a running online probe compares, so the older
 * probe gives way.
 */
#include "app/status/ServiceStatusController.h"

#include "api/core/APIClient.h"
#include "api/core/APIError.h"
#include "domain/core/AppError.h"

#include <QPointer>
#include <QScopeGuard>

#include <exception>

namespace {

// What a failed probe shows; a real recognition's success outranks it.
OnlineASRHealth recordProbeFailure(const OnlineASRHealth& current, std::exception_ptr failure)
{
    if (current.kind() == OnlineASRHealth::Kind::recognitionSucceeded)
        return current;
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        // A refusal concerns the status endpoint only, so the message says that recognition itself
        // may still work.
        if (error.isServer(401) || error.isServer(403))
            return OnlineASRHealth::detectionUnavailable(
                QStringLiteral("状态检测接口拒绝请求（HTTP ") + QString::number(error.status()) +
                QStringLiteral("），不代表语音识别不可用，请以实际识别结果为准。"));
        return OnlineASRHealth::detectionUnavailable(QStringLiteral("暂时无法完成状态检测：") + error.description());
    } catch (const std::exception& error) {
        return OnlineASRHealth::detectionUnavailable(QStringLiteral("暂时无法完成状态检测：") + describeError(error));
    }
}

} // namespace

ServiceStatusController::ServiceStatusController(APIClient& api, QObject* parent) : QObject(parent), m_api(api) {}

QCoro::Task<> ServiceStatusController::refreshAIModelStatus(CancellationToken cancellation)
{
    if (m_aiConfigRefreshInProgress)
        co_return;
    m_aiConfigRefreshInProgress = true;
    const QPointer<ServiceStatusController> self(this);
    // Clears the flag on each way out, early returns included. It goes through the QPointer
    // because the controller may be gone by then.
    const auto finished = qScopeGuard([self] {
        if (self)
            self->m_aiConfigRefreshInProgress = false;
    });

    std::optional<QString> failure;
    try {
        const PublicConfig configuration = co_await m_api.publicConfig(cancellation);
        if (!self || cancellation.isCancelled())
            co_return;
        // Copied after the wait, so changes published meanwhile are kept.
        AIModelStatus status = m_aiModelStatus.get();
        status.configuration = configuration.revir;
        status.configurationLoaded = true;
        status.error.reset();
        setAIModelStatus(status);
    } catch (const std::exception& error) {
        failure = describeError(error);
    }
    if (!self || !failure || cancellation.isCancelled())
        co_return;
    // Only the error changes: a configuration loaded earlier stays visible beside it.
    AIModelStatus status = m_aiModelStatus.get();
    status.error = failure;
    setAIModelStatus(status);
}

QCoro::Task<> ServiceStatusController::refreshOnlineStatus(CancellationToken cancellation)
{
    if (m_onlineStatusRefreshInProgress)
        co_return;
    m_onlineStatusRefreshInProgress = true;
    const QPointer<ServiceStatusController> self(this);
    const auto finished = qScopeGuard([self] {
        if (self)
            self->m_onlineStatusRefreshInProgress = false;
    });
    // A recognition outcome recorded while the probe waits is newer than anything the probe learns.
    const int revision = m_onlineASRRevision;

    // Kept for after the handlers, where the fallback request can be awaited; co_await isn't
    // allowed in a catch block.
    std::exception_ptr failure;
    bool testNotOffered = false;
    try {
        const bool succeeded = co_await m_api.testASRConnection(cancellation);
        if (!self || cancellation.isCancelled())
            co_return;
        // If the probe began at revision 3 and a recognition has since made it 4, the probe's
        // result is dropped.
        if (m_onlineASRRevision == revision)
            setOnlineASRHealth(succeeded ? OnlineASRHealth::connected() : OnlineASRHealth::unavailable());
        co_return;
    } catch (const APIError& error) {
        // 404 leads to the fallback below and isn't recorded as a failure itself.
        testNotOffered = error.isServer(404);
        if (!testNotOffered)
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }

    if (testNotOffered && self && !cancellation.isCancelled()) {
        // The service has no test of its own: show the result of its background test instead.
        try {
            const PublicConfig configuration = co_await m_api.publicConfig(cancellation);
            if (!self || cancellation.isCancelled())
                co_return;
            // A cached result also yields to a recognition success recorded before this probe
            // began, which the revision alone wouldn't show. Without an asr section, the cached
            // state is created with no result.
            if (m_onlineASRRevision == revision &&
                onlineASRHealth().kind() != OnlineASRHealth::Kind::recognitionSucceeded)
                setOnlineASRHealth(
                    OnlineASRHealth::cached(configuration.asr ? configuration.asr->lastTestSucceeded : std::nullopt));
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (!self || cancellation.isCancelled() || !failure || m_onlineASRRevision != revision)
        co_return;
    setOnlineASRHealth(recordProbeFailure(onlineASRHealth(), failure));
}

void ServiceStatusController::recordRecognitionOutcome(const OnlineASRHealth& outcome)
{
    // Raised before publishing, so code reacting to the change already reads the new revision.
    ++m_onlineASRRevision;
    setOnlineASRHealth(outcome);
}
