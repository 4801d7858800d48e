#pragma once

#include "domain/core/AsyncTask.h"

#include <QObject>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class Clock;

// The account heartbeat: one check when started, then one every 30 s (suspended time counts), and one
// more whenever asked, with at most one check in flight; a tick that finds one still running is
// skipped, not queued. It knows nothing of accounts or the network: the check is given. Main thread.
class ClientSessionMonitor : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ClientSessionMonitor)
public:
    static constexpr std::chrono::seconds interval{30};

    // One heartbeat; its errors are dropped. The token is cancelled when the monitor stops.
    using Check = std::function<QCoro::Task<>(CancellationToken)>;

    ClientSessionMonitor(Check check, Clock& clock, QObject* parent = nullptr);
    ~ClientSessionMonitor() override;

    bool isRunning() const { return m_running; }
    // (Re)starts: a fresh run whose first check starts at once, on the next turn of the event loop.
    void start();
    // Checks now unless stopped or a check is already in flight; the 30 s rhythm is unchanged.
    void checkNow();
    // Stops and abandons the check in flight.
    void stop();

private:
    Check m_check;
    Clock& m_clock;
    std::optional<AsyncTask> m_timer;
    std::optional<AsyncTask> m_flight;
    bool m_running = false;
    // A check still finishing after a stop() must not clear the flight of a later run.
    QUuid m_generation = QUuid::createUuid();
};
