#include "platform/x11/X11Connection.h"

#include <QtGlobal>

#include <algorithm>
#include <vector>

#include <X11/Xlib.h>

namespace {

// Xlib's I/O error handler is process-wide and its default ends the process; Qt's xcb plugin installs
// one too. Ours lets our own connections break quietly and hands every other display to whichever
// handler was there before.
std::vector<Display*>& ownDisplays()
{
    static std::vector<Display*> displays;
    return displays;
}
XIOErrorHandler previousIoErrorHandler = nullptr;

int ioErrorHandler(Display* display)
{
    const std::vector<Display*>& own = ownDisplays();
    if (std::find(own.cbegin(), own.cend(), display) != own.cend())
        return 0; // the display's exit handler marks the connection broken
    return previousIoErrorHandler ? previousIoErrorHandler(display) : 0;
}

void installIoErrorHandler()
{
    // Installed again on every open, in case another library replaced ours in the meantime.
    const XIOErrorHandler previous = XSetIOErrorHandler(ioErrorHandler);
    if (previous != ioErrorHandler)
        previousIoErrorHandler = previous;
}

} // namespace

std::unique_ptr<X11Connection> X11Connection::open()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : m_display(display)
{
    ownDisplays().push_back(display);
    installIoErrorHandler();
    XSetIOErrorExitHandler(display, &X11Connection::markBroken, this);
}

X11Connection::~X11Connection()
{
    // Closing a broken display is safe: Xlib only frees its memory and the socket.
    XCloseDisplay(m_display);
    std::erase(ownDisplays(), m_display);
}

int X11Connection::fileDescriptor() const
{
    return ConnectionNumber(m_display);
}

void X11Connection::markBroken(Display*, void* connection)
{
    // Returning instead of exiting leaves the display inert: later requests are dropped.
    static_cast<X11Connection*>(connection)->m_broken = true;
}

bool X11Connection::ensure(std::unique_ptr<X11Connection>& connection, const std::function<bool(_XDisplay*)>& prepare)
{
    if (connection && connection->isBroken())
        connection.reset();
    if (connection)
        return true;
    connection = open();
    if (!connection)
        return false;
    if (!prepare(connection->display())) {
        connection.reset();
        return false;
    }
    return true;
}
