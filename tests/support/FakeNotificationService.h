/*
 * Puts a recording object on a D-Bus connection under the standard notification path and name, so
 * code under test can send to it as to a desktop. Notify calls arrive as slots and are appended to
 * a list, which shown() copies out. One mutex guards that list, as the two may run on different
 * threads.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The desktop's notification service (org.freedesktop.Notifications) on a session bus, recording what it is asked to
// show. Answers from the thread it lives in; what it recorded may be read from any thread.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
    Q_DISABLE_COPY(FakeNotificationService)
public:
    struct Shown
    {
        QString application;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    explicit FakeNotificationService(QDBusConnection bus) : m_bus(std::move(bus))
    {
        // The object goes first, so a caller that finds the service name also finds the object. If
        // either step fails, registered() is false.
        m_registered = m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                            QDBusConnection::ExportAllSlots) &&
                       m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~FakeNotificationService() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    bool registered() const { return m_registered; }
    QList<Shown> shown() const
    {
        const QMutexLocker locked(&m_mutex);
        return m_shown;
    }

public Q_SLOTS:
    uint Notify(const QString& application, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int)
    {
        const QMutexLocker locked(&m_mutex);
        m_shown.append({application, summary, body, hints});
        // The new length serves as the notification's id, so ids start at 1. The id to replace is
        // ignored: an update becomes a further entry.
        return uint(m_shown.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    mutable QMutex m_mutex;
    QList<Shown> m_shown;
};
