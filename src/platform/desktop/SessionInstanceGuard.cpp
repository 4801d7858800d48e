#include "platform/desktop/SessionInstanceGuard.h"

#include "platform/desktop/FlockHolders.h"
#include "platform/desktop/FreedesktopApplicationObject.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(lcInstance, "zovevide.instance")

constexpr char activateRequest[] = "activate\n";
constexpr char takenAnswer[] = "ok\n";
constexpr qint64 longestRequest = 64;
// Between two attempts of a later start while the running copy is not reachable yet.
constexpr auto retryPause = 50ms;
// The least a single attempt may take, even at the end of the patience.
constexpr auto shortestAttempt = 100ms;

// The folder is the user's alone; this keeps a socket handed to us by anyone else out all the same.
bool isSameUser(qintptr socket)
{
    struct ucred peer = {};
    socklen_t size = sizeof(peer);
    return ::getsockopt(int(socket), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

int milliseconds(std::chrono::milliseconds wait)
{
    return int(std::clamp(wait, shortestAttempt, std::chrono::milliseconds(INT_MAX)).count());
}

} // namespace

SessionInstanceGuard::SessionInstanceGuard(QString folder, QString name, std::function<QDBusConnection()> bus,
                                           std::chrono::milliseconds patience, QObject* parent)
    : InstanceGuard(parent), m_folder(std::move(folder)), m_name(std::move(name)), m_bus(std::move(bus)),
      m_patience(patience)
{}

SessionInstanceGuard::~SessionInstanceGuard()
{
    // Once the Qt application is gone, so is its bus connection, and the bus has let go of the name.
    if (m_servedBus && QCoreApplication::instance()) {
        if (m_servedBus->interface())
            m_servedBus->interface()->unregisterService(m_name);
        m_servedBus->unregisterObject(FreedesktopApplicationObject::pathFor(m_name));
    }
    // The socket's file goes while the lock is still held: the next copy never removes a live one.
    m_server.reset();
    if (m_lock >= 0)
        ::close(m_lock);
}

QString SessionInstanceGuard::filePath(const char* suffix) const
{
    return m_folder + u'/' + m_name + QLatin1String(suffix);
}

bool SessionInstanceGuard::claim()
{
    if (m_folder.isEmpty()) {
        // Better a second copy than no application at all.
        qCWarning(lcInstance) << "no private folder for the instance lock";
        return true;
    }
    const QByteArray path = QFile::encodeName(filePath(".lock"));
    // Close-on-exec: the installer of an update, started by us, must not keep the lock after we end.
    const int lock = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        // Better a second copy than no application at all.
        qCWarning(lcInstance) << "no instance lock at" << path << std::strerror(errno);
        return true;
    }
    int result = 0;
    do {
        result = ::flock(lock, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(lock);
        if (error == EWOULDBLOCK)
            return false;
        qCWarning(lcInstance) << "the instance lock at" << path << "can't be taken:" << std::strerror(error);
        return true;
    }
    m_lock = lock;
    return true;
}

QList<pid_t> SessionInstanceGuard::claimants() const
{
    // Not a shared look: a start that claims at that moment (an installer's trial of a new version) would fail.
    if (m_folder.isEmpty())
        return {};
    QList<pid_t> holders = FlockHolders::of(QFile::encodeName(filePath(".lock")));
    holders.removeAll(::getpid());
    return holders;
}

void SessionInstanceGuard::serve()
{
    if (m_lock >= 0)
        serveSocket();
    serveBus();
}

void SessionInstanceGuard::serveSocket()
{
    const QString path = filePath(".socket");
    // We hold the lock: a socket file there is a dead copy's.
    QLocalServer::removeServer(path);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SessionInstanceGuard::acceptConnections);
    if (!m_server->listen(path))
        qCWarning(lcInstance) << "a later start can't reach us at" << path << m_server->errorString();
}

void SessionInstanceGuard::serveBus()
{
    QDBusConnection bus = m_bus();
    if (!bus.isConnected() || !bus.interface())
        return;
    m_busObject = std::make_unique<FreedesktopApplicationObject>();
    connect(m_busObject.get(), &FreedesktopApplicationObject::activated, this, &InstanceGuard::activationRequested);
    // The object first: whoever sees the name can call it at once.
    if (!bus.registerObject(FreedesktopApplicationObject::pathFor(m_name), m_busObject.get(),
                            QDBusConnection::ExportAllSlots)) {
        qCWarning(lcInstance) << "the application object could not be put on the session bus";
        return;
    }
    m_servedBus = bus;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        m_name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
        qCWarning(lcInstance) << "the name" << m_name << "is not ours on the session bus:" << reply.error().message();
}

void SessionInstanceGuard::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isSameUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        answer(socket);
    }
}

void SessionInstanceGuard::answer(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > longestRequest)
            socket->abort();
        return;
    }
    if (socket->readLine(longestRequest + 1) == activateRequest) {
        Q_EMIT activationRequested();
        socket->write(takenAnswer);
    }
    socket->disconnectFromServer();
}

bool SessionInstanceGuard::handOver()
{
    const QDeadlineTimer deadline(m_patience);
    QDBusConnection bus = m_bus();
    for (;;) {
        const std::chrono::milliseconds left(std::max<qint64>(deadline.remainingTime(), 0));
        bool named = false;
        if (bus.isConnected()) {
            QDBusMessage ask = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
            ask << m_name;
            const QDBusMessage owned = bus.call(ask, QDBus::Block, milliseconds(left));
            named = owned.type() == QDBusMessage::ReplyMessage && owned.arguments().value(0).toBool();
        }
        // A running copy without the bus (started from elsewhere) is still reached on its socket.
        if (named ? handOverOnBus(bus, left) : handOverOnSocket(left))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(std::chrono::milliseconds(retryPause).count());
    }
}

bool SessionInstanceGuard::handOverOnBus(QDBusConnection& bus, std::chrono::milliseconds wait) const
{
    QDBusMessage activate =
        QDBusMessage::createMethodCall(m_name, FreedesktopApplicationObject::pathFor(m_name),
                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    activate << QVariantMap();
    // A copy still starting answers once its event loop runs.
    const QDBusMessage reply = bus.call(activate, QDBus::Block, milliseconds(wait));
    if (reply.type() != QDBusMessage::ReplyMessage)
        qCInfo(lcInstance) << "the running copy did not take the request on the bus:" << reply.errorMessage();
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool SessionInstanceGuard::handOverOnSocket(std::chrono::milliseconds wait) const
{
    const QDeadlineTimer deadline(milliseconds(wait));
    QLocalSocket socket;
    socket.connectToServer(filePath(".socket"));
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(activateRequest);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return socket.readLine(longestRequest + 1) == takenAnswer;
}
