#pragma once

#include <functional>
#include <memory>

// Xlib's display type, named without including Xlib (its macros clash with Qt's headers).
struct _XDisplay;

// A connection of our own to the X server named by DISPLAY. Xlib ends the process when a connection
// breaks; this one instead marks itself broken and lets its owner recover. Main thread.
class X11Connection
{
public:
    // Null without a display (DISPLAY unset, a Wayland-only session) or when the server refuses us.
    static std::unique_ptr<X11Connection> open();
    // Keeps an owner's connection usable: a broken one is dropped and a new one opened, which `prepare`
    // sets up (atoms, extensions); one it refuses is dropped too. False when there is none.
    static bool ensure(std::unique_ptr<X11Connection>& connection, const std::function<bool(_XDisplay*)>& prepare);
    ~X11Connection();

    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return m_display; }
    int fileDescriptor() const;
    // The server went away or closed the connection; every request on it is now ignored.
    bool isBroken() const { return m_broken; }

private:
    explicit X11Connection(_XDisplay* display);
    static void markBroken(_XDisplay* display, void* connection);

    _XDisplay* m_display = nullptr;
    bool m_broken = false;
};
