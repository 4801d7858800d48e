#include "platform/desktop/DesktopNotification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>
#include <csignal>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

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

pid_t DesktopNotification::show(const Message& message, std::chrono::milliseconds limit)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // Whatever the bus does, the child is gone at the limit: SIGALRM's default action ends it.
    ::signal(SIGALRM, SIG_DFL);
    // A zero it_value would disarm the timer: one microsecond at the least.
    const auto micro = std::max<std::chrono::microseconds::rep>(1, std::chrono::microseconds(limit).count());
    itimerval timer{};
    timer.it_value.tv_sec = time_t(micro / 1000000);
    timer.it_value.tv_usec = suseconds_t(micro % 1000000);
    if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0)
        ::_exit(1);
    // It may outlive the caller: it keeps none of the terminal or pipes the caller was started with open.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ::dup2(null, stream);
        if (null > STDERR_FILENO)
            ::close(null);
    }
    ::_exit(notify(message, limit) ? 0 : 1);
}
