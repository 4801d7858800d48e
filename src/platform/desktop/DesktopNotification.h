#pragma once

#include <QString>

#include <chrono>

// A message to the user outside any window: a desktop notification, org.freedesktop.Notifications' Notify on the
// session bus. It is sent from a child process, waited for at most a given time and then ended: a bus that takes a
// connection and never answers (its daemon stopped, or a dead session's address left in a terminal multiplexer) would
// otherwise hold the caller for the 25 s libdbus waits. Without a session bus or a notification service nothing shows.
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

    // True when the notification service took the message within `limit`. The child is forked, so call it before
    // any thread exists (the child goes on with Qt, whose other threads it would lack).
    static bool show(const Message& message, std::chrono::milliseconds limit);
};
