#pragma once

#include <QtGui/qwindowdefs.h>

#include <cstdint>

// The desktop hints of a floating panel that must show on every desktop, above ordinary windows.
// Qt has no API for "on every desktop", so they are set here, in two steps. Before the map, on the
// window's own properties, where the window manager reads them as it takes the window on (Qt's own
// _NET_WM_STATE update keeps atoms it does not manage). After the map, as requests: a window hidden
// and shown again at once can be taken on before the manager has finished forgetting it, and in that
// race it drops the properties, Qt's "above" included. Nothing to do off X11 (offscreen in tests).
// Uses Qt's own xcb connection. Main thread.
class OverlayWindowHints
{
public:
    explicit OverlayWindowHints(WId window);

    void beforeMap();
    void afterMap();

private:
    bool valid() const;

    void* m_connection = nullptr;
    std::uint32_t m_window = 0;
    std::uint32_t m_desktop = 0;
    std::uint32_t m_state = 0;
    std::uint32_t m_sticky = 0;
    std::uint32_t m_above = 0;
};
