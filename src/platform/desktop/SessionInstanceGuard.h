#pragma once

#include "platform/desktop/InstanceGuard.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class FreedesktopApplicationObject;
class QLocalServer;
class QLocalSocket;

// The one running copy holds an flock()ed "<name>.lock" in a private folder of the user's for its whole
// life (taken before the Qt application object exists, so it is the first thing decided; the kernel
// lets go of it when the process ends, however it ends), listens on "<name>.socket" beside it, and
// owns `name` on the session bus where there is one, answering org.freedesktop.Application's Activate.
// A later start finds the lock taken and hands its request over on the bus where the name has an
// owner, else on the socket, retrying until the running copy answers or `patience` has passed: the
// running copy may still be starting. Main thread; handOver() may run on another thread.
class SessionInstanceGuard : public InstanceGuard
{
    Q_OBJECT
    Q_DISABLE_COPY(SessionInstanceGuard)
public:
    // `folder`: a folder only the user can enter (mode 0700), such as $XDG_RUNTIME_DIR. `name`: the
    // name on the bus, and the base of the two files' names. `bus`: the session bus, asked for only once
    // a Qt application object exists; a disconnected one stands for no bus.
    SessionInstanceGuard(QString folder, QString name, std::function<QDBusConnection()> bus,
                         std::chrono::milliseconds patience, QObject* parent = nullptr);
    ~SessionInstanceGuard() override;

    bool claim() override;
    QList<pid_t> claimants() const override;
    void serve() override;
    bool handOver() override;

private:
    QString filePath(const char* suffix) const;
    void serveSocket();
    void serveBus();
    void acceptConnections();
    void answer(QLocalSocket* socket);
    bool handOverOnBus(QDBusConnection& bus, std::chrono::milliseconds wait) const;
    bool handOverOnSocket(std::chrono::milliseconds wait) const;

    const QString m_folder;
    const QString m_name;
    const std::function<QDBusConnection()> m_bus;
    const std::chrono::milliseconds m_patience;
    int m_lock = -1;
    std::unique_ptr<QLocalServer> m_server;
    std::unique_ptr<FreedesktopApplicationObject> m_busObject;
    std::optional<QDBusConnection> m_servedBus;
};
