#pragma once

#include "platform/desktop/AtspiFocusedWidget.h"
#include "platform/desktop/FrontApplicationProbe.h"

#include <memory>

class X11Connection;

// The window manager's active window (EWMH _NET_ACTIVE_WINDOW) and, from its properties, the
// application behind it: _NET_WM_PID and WM_CLASS. Opens its X connection on first use and keeps it.
// Main thread.
class EwmhFrontApplication : public FrontApplicationProbe
{
public:
    EwmhFrontApplication();
    ~EwmhFrontApplication() override;

    EwmhFrontApplication(const EwmhFrontApplication&) = delete;
    EwmhFrontApplication& operator=(const EwmhFrontApplication&) = delete;

    // Nothing without a display, without an active window (no window manager, nothing focused) or when
    // that window has no WM_CLASS. A window without _NET_WM_PID gives processID 0 (unknown).
    std::optional<RunningApplication> frontmostApplication() override;
    // The window's program is that of its X client's process as the server knows it, where it can tell (a
    // _NET_WM_PID is any client's to set, a sandboxed one's counts in another pid namespace, a remote one's on
    // another machine); else that of its _NET_WM_PID. Its class alone where neither names a process here.
    WindowProgram programOf(const RunningApplication& application) override;
    // As that process tells it on the accessibility bus.
    QCoro::Task<FocusedWidget> focusedWidgetOf(const RunningApplication& application) override;

private:
    struct Atoms;

    bool ensureConnection();
    // The process of the window's X client, as programOf finds it; 0 where none is known.
    qint64 processOf(const RunningApplication& application);
    // Drops the events the replies brought along; false, the connection let go, where it broke.
    bool settle();

    std::unique_ptr<X11Connection> m_connection;
    std::unique_ptr<Atoms> m_atoms;
    AtspiFocusedWidget m_focusedWidget;
};
