/*
 * Subscribes at construction to logind's sleep signal and turns its boolean into one of two Qt
 * signals; a bus missing at that moment is not tried again.
 */
#include "platform/desktop/SleepWatcher.h"

#include <QDBusConnection>

SleepWatcher::SleepWatcher(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Qt D-Bus offers only the slot-name form of connect for bus signals.
    if (!bus.isConnected())
        return;
    bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                SLOT(prepareForSleep(bool)));
}

void SleepWatcher::prepareForSleep(bool start)
{
    // True comes before the sleep, false after the wake.
    if (start)
        Q_EMIT willSleep();
    else
        Q_EMIT didWake();
}
