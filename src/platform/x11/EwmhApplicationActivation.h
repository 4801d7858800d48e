#pragma once

#include "platform/desktop/ApplicationActivation.h"

#include <memory>

class X11Connection;

// Activation through the window manager: an EWMH _NET_ACTIVE_WINDOW request for the application's
// window (the one noted when it was in front). Without a window manager that honours the request
// nothing can be activated. Opens its X connection on first use and keeps it. Main thread.
class EwmhApplicationActivation : public ApplicationActivation
{
public:
    EwmhApplicationActivation();
    ~EwmhApplicationActivation() override;

    EwmhApplicationActivation(const EwmhApplicationActivation&) = delete;
    EwmhApplicationActivation& operator=(const EwmhApplicationActivation&) = delete;

    // Its window no longer exists. Without a display nothing can be told: not terminated.
    bool isTerminated(const RunningApplication& application) override;
    bool activate(const RunningApplication& application) override;

private:
    bool ensureConnection();
    bool windowManagerActivates();
    void dropQueuedEvents();

    std::unique_ptr<X11Connection> m_connection;
    unsigned long m_supported = 0;
    unsigned long m_activeWindow = 0;
};
