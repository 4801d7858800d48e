#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QVariant>

#include <optional>

// One entry of the desktop's window list. Each value is read from what clients and the window manager
// set, so any of them may be missing (an invalid QVariant) or of an unexpected type; the reader of the
// list decides what qualifies.
struct DesktopWindowEntry
{
    // The owning process (an integer).
    QVariant ownerProcessID;
    // 0 for ordinary windows (an integer).
    QVariant layer;
    // The window's frame on the screen, in pixels (a QRectF).
    QVariant bounds;
    // The window's number (an unsigned integer).
    QVariant number;
    // The window's title (a string).
    QVariant name;
};

// A window's pixels as they appear on the screen: `image` is the part of the window inside the screen
// (the whole window when it is wholly on screen), with the window's alpha where it has one. `covered` are the parts
// other windows hide, in the image's coordinates, whose pixels are not the window's and must be painted over before the
// picture goes anywhere.
struct DesktopWindowPixels
{
    QImage image;
    QList<QRect> covered;
};

// The desktop's windows, as far as the chat capture needs them. Main thread.
class DesktopWindowList
{
public:
    virtual ~DesktopWindowList() = default;

    // The on-screen windows without desktop elements, front to back; empty when unreadable.
    virtual QList<DesktopWindowEntry> onScreenWindows() = 0;
    // Whether the process has ended.
    virtual bool isTerminated(qint64 processID) = 0;
    // The window's visible pixels; nothing when it has none (minimised, hidden, wholly covered, gone).
    virtual std::optional<DesktopWindowPixels> windowPixels(quint32 windowID) = 0;
};
