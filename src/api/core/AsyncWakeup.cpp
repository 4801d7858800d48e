/*
 * Empties the waiter list before queueing the resumptions, so a coroutine that waits again joins
 * the next round.
 */
#include "api/core/AsyncWakeup.h"

#include <QCoreApplication>

void AsyncWakeup::wakeAll()
{
    for (const std::coroutine_handle<> waiting : std::exchange(m_waiters, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
}
