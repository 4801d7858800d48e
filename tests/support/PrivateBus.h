#pragma once

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include <functional>

// A session bus of the test's own: a dbus-daemon that ends with it.
class PrivateBus
{
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (m_daemon.waitForStarted(5000) && waitUntil([&] { return m_daemon.canReadLine(); }, 10000))
            m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    const QString& address() const { return m_address; }

    // A connection of its own for each of the processes a test plays, as each process has one.
    std::function<QDBusConnection()> connectionFor(const QString& name) const
    {
        return [address = m_address, name] { return QDBusConnection::connectToBus(address, name); };
    }

private:
    QProcess m_daemon;
    QString m_address;
};
