#pragma once

// Xlib's display type, named without including Xlib (its macros clash with Qt's headers).
struct _XDisplay;

// Catches the X protocol errors of one display while it lives, instead of Xlib's process-wide handler
// (whose default ends the process), and restores the previous handler afterwards. Errors arrive
// asynchronously: sync() before reading failed() when the requests had no reply. Main thread.
class X11ErrorTrap
{
public:
    explicit X11ErrorTrap(_XDisplay* display);
    ~X11ErrorTrap();

    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far; true when none of them failed.
    bool sync();
    bool failed() const { return m_errorCode != 0; }
    int errorCode() const { return m_errorCode; }

private:
    _XDisplay* m_display;
    X11ErrorTrap* m_outer;
    int m_errorCode = 0;
};
