#include "platform/desktop/DesktopNotification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QVariantMap>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto pollStep = 5ms;

// In the child: the call, answered or not within `limit`.
bool notify(const DesktopNotification::Message& message, std::chrono::milliseconds limit)
{
    static char name[] = "notification";
    static char* arguments[] = {name, nullptr};
    int count = 1;
    const QCoreApplication application(count, arguments);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Application, no notification to replace, the desktop file's icon, summary, body, no actions, hints, the
    // service's own time on screen.
    call << message.applicationName << 0u << QString() << message.summary << message.body << QStringList()
         << QVariantMap{{QStringLiteral("desktop-entry"), message.desktopEntry}} << -1;
    return bus.call(call, QDBus::Block, int(limit.count())).type() == QDBusMessage::ReplyMessage;
}

} // namespace

bool DesktopNotification::show(const Message& message, std::chrono::milliseconds limit)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Never outlives the caller, whatever ends it.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        ::_exit(notify(message, limit) ? 0 : 1);
    }
    const QDeadlineTimer deadline(limit);
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Already reaped: a SIGCHLD ignored by whoever started us is ignored here too. Its pid may be another's now.
        if (ended < 0 && errno == ECHILD)
            return false;
        if (deadline.hasExpired())
            break;
        const timespec step{0, std::chrono::nanoseconds(pollStep).count()};
        ::nanosleep(&step, nullptr);
    }
    // SIGKILL ends it at once, so this wait is short.
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}
