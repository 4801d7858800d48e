#pragma once

#include <QByteArray>

#include <optional>

// The application is built on the X display: the global hotkey, the paste and the window captures all
// speak X11. In a Wayland session with Qt's Wayland plugin installed, Qt would pick that plugin by
// itself, and the application would lose them without a word. Unless the user chose a platform, it
// runs on Qt's xcb platform (XWayland there), and on Wayland only where no X display answers.
class X11Platform
{
public:
    X11Platform() = delete;

    // The value QT_QPA_PLATFORM must take, given its current value; nothing when the user set one.
    static std::optional<QByteArray> platformToSet(const QByteArray& current);

    // Applies platformToSet() to this process's environment, which the page's program inherits. Call it
    // before QApplication and before any other thread exists. True when it changed the environment.
    static bool pin();
};
