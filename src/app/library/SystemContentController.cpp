#include "app/library/SystemContentController.h"

#include <QPointer>

SystemContentController::SystemContentController(QObject* parent) : QObject(parent)
{
    m_worker = AsyncTask::startDeferred(this, [this](CancellationToken token) -> QCoro::Task<> {
        if (!token.isCancelled())
            startCheck(Reason::use);
        co_return;
    });
}

void SystemContentController::request(Reason reason)
{
    if (m_stopped)
        return;
    startCheck(reason);
}

void SystemContentController::windowOpened()
{
    if (m_mainWindowOpen)
        return;
    m_mainWindowOpen = true;
    if (!m_stopped)
        startCheck(m_windowOpenedBefore ? Reason::reopen : Reason::use);
    m_windowOpenedBefore = true;
}

void SystemContentController::startCheck(Reason reason)
{
    Q_EMIT checkStarted(reason);
}

void SystemContentController::shutdown()
{
    m_stopped = true;
    if (m_worker)
        m_worker->cancel();
}
