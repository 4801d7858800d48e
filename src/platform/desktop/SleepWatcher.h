#pragma once

#include <QObject>

// Reports the machine going to sleep and waking, from logind's PrepareForSleep on the system bus.
// Without a system bus (containers, some CI machines) it reports nothing. Main thread.
class SleepWatcher : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SleepWatcher)
public:
    explicit SleepWatcher(QObject* parent = nullptr);

Q_SIGNALS:
    void willSleep();
    void didWake();

private Q_SLOTS:
    void prepareForSleep(bool start);
};
