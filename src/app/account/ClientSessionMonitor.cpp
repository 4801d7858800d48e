#include "app/account/ClientSessionMonitor.h"

#include "domain/core/Clock.h"

#include <QPointer>

ClientSessionMonitor::ClientSessionMonitor(Check check, Clock& clock, QObject* parent)
    : QObject(parent), m_check(std::move(check)), m_clock(clock)
{}

ClientSessionMonitor::~ClientSessionMonitor()
{
    for (std::optional<AsyncTask>* task : {&m_timer, &m_flight}) {
        if (*task)
            (*task)->cancel();
    }
}

void ClientSessionMonitor::start()
{
    stop();
    m_running = true;
    checkNow();
    QPointer<ClientSessionMonitor> self(this);
    m_timer = AsyncTask::startDeferred(this, [self, &clock = m_clock](CancellationToken token) -> QCoro::Task<> {
        while (!token.isCancelled()) {
            // Measured from the end of the previous wait: the loop does not wait for the check.
            if (!co_await sleepCountingSuspend(clock, interval, token) || token.isCancelled())
                co_return;
            if (self && self->m_running && !self->m_flight)
                self->checkNow();
        }
    });
}

void ClientSessionMonitor::checkNow()
{
    if (!m_running || m_flight)
        return;
    const QUuid expected = m_generation;
    QPointer<ClientSessionMonitor> self(this);
    m_flight =
        AsyncTask::startDeferred(this, [self, expected, check = m_check](CancellationToken token) -> QCoro::Task<> {
            try {
                co_await check(token);
            } catch (...) {
                // A failed heartbeat is tried again at the next tick; a refused session is signed out by
                // the client's invalidation, not here.
            }
            if (self && self->m_generation == expected)
                self->m_flight.reset();
        });
}

void ClientSessionMonitor::stop()
{
    m_generation = QUuid::createUuid();
    m_running = false;
    for (std::optional<AsyncTask>* task : {&m_timer, &m_flight}) {
        if (*task)
            (*task)->cancel();
        task->reset();
    }
}
