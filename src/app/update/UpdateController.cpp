#include "app/update/UpdateController.h"

#include "domain/core/Clock.h"

UpdateController::UpdateController(Clock& clock, bool localAcceptance, QObject* parent)
    : QObject(parent), m_clock(clock), m_localAcceptance(localAcceptance)
{}

UpdateController::~UpdateController()
{
    if (m_automaticUpdateTask)
        m_automaticUpdateTask->cancel();
}

void UpdateController::startAutomaticUpdateChecks(bool enabled)
{
    if (m_automaticUpdateTask)
        m_automaticUpdateTask->cancel();
    if (m_localAcceptance || !enabled)
        return;
    // The controller outlives the task: its destructor and shutdown() cancel it.
    m_automaticUpdateTask = AsyncTask::startDeferred(this, [this](CancellationToken token) -> QCoro::Task<> {
        while (!token.isCancelled()) {
            co_await checkForUpdatesAutomatically();
            if (!co_await sleepFor(m_clock, automaticCheckInterval, token))
                break;
        }
    });
}

void UpdateController::shutdown()
{
    if (m_automaticUpdateTask)
        m_automaticUpdateTask->cancel();
}

QCoro::Task<> UpdateController::checkForUpdatesAutomatically()
{
    co_return;
}
