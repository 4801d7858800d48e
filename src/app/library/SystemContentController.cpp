#include "app/library/SystemContentController.h"

#include <QPointer>

SystemContentController::SystemContentController(QObject* parent) : QObject(parent)
{
    worker = AsyncTask::startDeferred(this, [this](CancellationToken token) -> QCoro::Task<> {
        if (!token.isCancelled())
            startCheck(Reason::use);
        co_return;
    });
}

void SystemContentController::request(Reason reason)
{
    if (stopped)
        return;
    startCheck(reason);
}

void SystemContentController::windowOpened()
{
    if (mainWindowOpen)
        return;
    mainWindowOpen = true;
    if (!stopped)
        startCheck(m_windowOpenedBefore ? Reason::reopen : Reason::use);
    m_windowOpenedBefore = true;
}

void SystemContentController::startCheck(Reason reason)
{
    Q_EMIT checkStarted(reason);
}
