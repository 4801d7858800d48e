#pragma once

#include <QObject>

// The account heartbeat while signed in. Main thread.
class ClientSessionMonitor : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ClientSessionMonitor)
public:
    explicit ClientSessionMonitor(QObject* parent = nullptr);

    bool isRunning() const { return m_running; }
    // Checks the session at once; does nothing while the monitor is not running.
    void checkNow();
    void stop();

private:
    bool m_running = false;
};
