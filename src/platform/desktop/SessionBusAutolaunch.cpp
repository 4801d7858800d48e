/*
 * Splits the decision, which depends only on two passed values and a look at the file system, from
 * the step that reads and changes the environment.
 */
#include "platform/desktop/SessionBusAutolaunch.h"

#include <sys/stat.h>

namespace {

// An address no transport answers to: libdbus and GLib both refuse it on parsing, without starting
// anything.
constexpr char disabledAddress[] = "disabled:";

// Follows symbolic links; a path that can't be examined counts as no socket.
bool isSocket(const QByteArray& path)
{
    struct stat status = {};
    return ::stat(path.constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

std::optional<QByteArray> SessionBusAutolaunch::replacementAddress(const QByteArray& address,
                                                                   const QByteArray& runtimeDirectory)
{
    if (!address.isEmpty())
        return std::nullopt;
    // An unset directory would otherwise probe "/bus" at the root; "/run/user/1000" probes
    // "/run/user/1000/bus".
    if (runtimeDirectory.startsWith('/') && isSocket(runtimeDirectory + "/bus"))
        return std::nullopt;
    return QByteArray(disabledAddress);
}

bool SessionBusAutolaunch::preventWithoutSessionBus()
{
    const std::optional<QByteArray> replacement =
        replacementAddress(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("XDG_RUNTIME_DIR"));
    // A second call finds the variable set and returns false.
    return replacement && qputenv("DBUS_SESSION_BUS_ADDRESS", *replacement);
}
