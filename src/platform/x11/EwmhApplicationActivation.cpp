#include "platform/x11/EwmhApplicationActivation.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"

#include <array>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11/XPointers.h"

namespace {

// EWMH's source indication for requests made on the user's direct behalf (the user asked for the
// text to go where they were typing): window managers may turn down an application's own request
// (source 1) to prevent focus stealing.
constexpr long sourceUserAction = 2;

} // namespace

EwmhApplicationActivation::EwmhApplicationActivation() = default;
EwmhApplicationActivation::~EwmhApplicationActivation() = default;

bool EwmhApplicationActivation::ensureConnection()
{
    return X11Connection::ensure(m_connection, [this](Display* display) {
        std::array<char*, 2> names{const_cast<char*>("_NET_SUPPORTED"), const_cast<char*>("_NET_ACTIVE_WINDOW")};
        std::array<Atom, 2> atoms{};
        if (!XInternAtoms(display, names.data(), int(names.size()), False, atoms.data()))
            return false;
        m_supported = atoms[0];
        m_activeWindow = atoms[1];
        return true;
    });
}

bool EwmhApplicationActivation::isTerminated(const RunningApplication& application)
{
    if (application.windowID == 0)
        return true;
    if (!ensureConnection())
        return false;
    Display* display = m_connection->display();
    XWindowAttributes attributes;
    X11ErrorTrap trap(display);
    const bool exists = XGetWindowAttributes(display, Window(application.windowID), &attributes) != 0 && !trap.failed();
    dropQueuedEvents();
    if (m_connection->isBroken()) {
        m_connection.reset();
        return false;
    }
    return !exists;
}

bool EwmhApplicationActivation::windowManagerActivates()
{
    // A window manager lists the requests it honours in _NET_SUPPORTED on the root window.
    Display* display = m_connection->display();
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, bytesAfter = 0;
    unsigned char* raw = nullptr;
    X11ErrorTrap trap(display);
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), m_supported, 0, 4096, False, XA_ATOM,
                                          &type, &format, &items, &bytesAfter, &raw);
    const XOwned<unsigned char> data(raw);
    if (status != Success || trap.failed() || !data || type != XA_ATOM || format != 32)
        return false;
    // Xlib hands format-32 items over as C longs.
    const auto* atoms = reinterpret_cast<const long*>(data.get());
    for (unsigned long i = 0; i < items; ++i) {
        if (static_cast<unsigned long>(atoms[i]) == m_activeWindow)
            return true;
    }
    return false;
}

bool EwmhApplicationActivation::activate(const RunningApplication& application)
{
    if (application.windowID == 0 || !ensureConnection())
        return false;
    Display* display = m_connection->display();
    bool sent = false;
    if (windowManagerActivates()) {
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = Window(application.windowID);
        request.xclient.message_type = m_activeWindow;
        request.xclient.format = 32;
        request.xclient.data.l[0] = sourceUserAction;
        request.xclient.data.l[1] = CurrentTime;
        X11ErrorTrap trap(display);
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &request);
        sent = trap.sync();
    }
    dropQueuedEvents();
    if (m_connection->isBroken()) {
        m_connection.reset();
        return false;
    }
    return sent;
}

void EwmhApplicationActivation::dropQueuedEvents()
{
    // Nothing here reads events, but the server still sends some to every client (keyboard mapping
    // changes); drop what the replies brought along so the queue can't grow.
    Display* display = m_connection->display();
    while (XEventsQueued(display, QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
