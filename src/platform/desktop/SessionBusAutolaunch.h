#pragma once

#include <QByteArray>

#include <optional>

// Without a session bus, the first use of one (Qt's accessibility bridge, menu bar and tray icon all
// ask for it before the main window is up) makes libdbus run `dbus-launch --autolaunch` through the
// X display: a new bus daemon that outlives the application, paid for on the main thread. A session
// that has a bus names it in DBUS_SESSION_BUS_ADDRESS or has the user's socket $XDG_RUNTIME_DIR/bus,
// which libdbus, GLib and the helpers find by themselves; only when neither is there does this point
// the variable at an address that fails at once. The helpers never autolaunch either, so their
// answers don't change.
class SessionBusAutolaunch
{
public:
    SessionBusAutolaunch() = delete;

    // The value DBUS_SESSION_BUS_ADDRESS must take for no autolaunch, given its current value and
    // XDG_RUNTIME_DIR's; nothing when there is a session bus to use.
    static std::optional<QByteArray> replacementAddress(const QByteArray& address, const QByteArray& runtimeDirectory);

    // Applies replacementAddress() to this process's environment, which child processes inherit.
    // Call it before any other thread exists. True when it changed the environment.
    static bool preventWithoutSessionBus();
};
