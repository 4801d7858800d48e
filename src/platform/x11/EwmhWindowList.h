#pragma once

#include "platform/desktop/DesktopWindowList.h"

#include <memory>

class X11Connection;

// The window manager's client list (EWMH _NET_CLIENT_LIST_STACKING) with each client's properties, and a
// client window's own pixels. Opens its X connection on first use and keeps it; nothing without a display.
// Every request is trapped: a window that goes away half-way is simply left out. Main thread.
//
// Entries: `number` is the client's XID; `ownerProcessID` its _NET_WM_PID; `layer` 0 for ordinary and
// dialog windows that are neither kept above nor below the others, else 1; `bounds` the client area in
// root coordinates; `name` its _NET_WM_NAME, else WM_NAME, else "". Minimised (_NET_WM_STATE_HIDDEN) and
// unviewable clients and the desktop are not listed. Client-set properties are read up to 4 KiB each.
//
// Pixels: read from the client window itself, never from the screen, so no other window's pixels are
// read on purpose; only its part inside the screen (and its parents) is read, and the image is that part.
// Unless a compositing manager keeps the window's contents off screen (Composite redirection of the
// client or of a parent), the parts other windows cover hold whatever covers them: those parts are in
// `covered`. The window's stacking and its pixels are read under one server grab.
class EwmhWindowList : public DesktopWindowList
{
public:
    EwmhWindowList();
    ~EwmhWindowList() override;

    EwmhWindowList(const EwmhWindowList&) = delete;
    EwmhWindowList& operator=(const EwmhWindowList&) = delete;

    QList<DesktopWindowEntry> onScreenWindows() override;
    // A process ID of 0 or less, or beyond pid_t, counts as terminated (kill() is never asked about it).
    bool isTerminated(qint64 processID) override;
    std::optional<DesktopWindowPixels> windowPixels(quint32 windowID) override;

private:
    struct Server;

    bool ensureConnection();
    // Drops the events the replies brought along; false when the connection broke meanwhile.
    bool settle();

    std::unique_ptr<X11Connection> m_connection;
    std::unique_ptr<Server> m_server;
};
