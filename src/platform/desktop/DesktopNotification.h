#pragma once

#include <QString>

#include <chrono>

#include <sys/types.h>

// A message to the user outside any window: a desktop notification, org.freedesktop.Notifications' Notify on the
// session bus. It is sent from a child process that ends itself after a given time whatever the bus does: a bus that
// takes a connection and never answers (its daemon stopped, or a dead session's address left in a terminal
// multiplexer) would otherwise hold it for the 25 s libdbus waits. The caller doesn't wait for it, so that a start
// that only says something ends at once on a loaded machine too. Without a session bus or a notification service
// nothing shows.
class DesktopNotification
{
public:
    DesktopNotification() = delete;

    struct Message
    {
        QString applicationName;
        // The application's desktop file, without ".desktop": the desktop takes the icon from it.
        QString desktopEntry;
        QString summary;
        QString body;
    };

    // The child's pid, or -1 when none could be started. It exits 0 once the notification service took the message,
    // 1 when it can't, and is ended by SIGALRM at `limit`; a caller that ends first leaves it to be reaped by whoever
    // inherits it. The child is forked, so call it before any thread exists (the child goes on with Qt, whose other
    // threads it would lack).
    static pid_t show(const Message& message, std::chrono::milliseconds limit);
};
