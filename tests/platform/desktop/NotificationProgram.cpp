// Sends the one desktop notification of DesktopNotificationTest as a start of the application does, before any Qt
// object or thread exists. Argument: the limit in milliseconds. Writes how long the call took ("returned <ms>") and,
// once the child it started has ended, how long that took ("ended <ms>"); exits with the child's status: 0 when the
// notification service took the message, 1 when not, 3 when the limit's signal ended it.
#include "platform/desktop/DesktopNotification.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>

namespace {

long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = DesktopNotification::show({.applicationName = QStringLiteral("声笺"),
                                                   .desktopEntry = QStringLiteral("org.example.Zovevide"),
                                                   .summary = QStringLiteral("声笺"),
                                                   .body = QStringLiteral("正在安装更新，完成后声笺会自动启动。")},
                                                  std::chrono::milliseconds(std::atoi(argv[1])));
    std::printf("returned %lld\n", msSince(start));
    if (child < 0)
        return 2;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 2;
    }
    std::printf("ended %lld\n", msSince(start));
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? 3 : 2;
    return WEXITSTATUS(status);
}
