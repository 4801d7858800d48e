// Sends the one desktop notification of DesktopNotificationTest as a start of the application does, before any Qt
// object or thread exists. Argument: the limit in milliseconds. Writes how long it took ("took <ms>"); exits 0 when
// the notification service took the message, 1 when not.
#include "platform/desktop/DesktopNotification.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    const bool shown = DesktopNotification::show({.applicationName = QStringLiteral("声笺"),
                                                  .desktopEntry = QStringLiteral("org.example.Zovevide"),
                                                  .summary = QStringLiteral("声笺"),
                                                  .body = QStringLiteral("正在安装更新，完成后声笺会自动启动。")},
                                                 std::chrono::milliseconds(std::atoi(argv[1])));
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("took %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    return shown ? 0 : 1;
}
