#pragma once

#include <QSize>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

struct _XDisplay;

// Watches an X display for the moment a top-level window with a given title is mapped. It listens from
// its construction on, so create it before starting the program whose window it waits for: a window
// mapped in between is not missed. Used by one thread.
class WindowWatcher
{
public:
    using Clock = std::chrono::steady_clock;

    struct Sighting
    {
        // The client window: the top-level window itself, or the one inside a window manager's frame.
        unsigned long window = 0;
        Clock::time_point seenAt;
    };

    // Opens a connection of its own to the display named by DISPLAY; throws BenchError when it can't.
    WindowWatcher();
    ~WindowWatcher();
    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

    // Waits until a window titled `title` (its _NET_WM_NAME, else its WM_NAME) is mapped, until `deadline`,
    // or until `keepWaiting` (asked at least every 20 ms) returns false; nothing in the last two cases.
    // Events about other windows are consumed.
    std::optional<Sighting> waitForMappedWindow(const QString& title, Clock::time_point deadline,
                                                const std::function<bool()>& keepWaiting = {});

    // The window's current size, or nothing when it no longer exists.
    std::optional<QSize> windowSize(unsigned long window);

    // The window manager's active window (the root's _NET_ACTIVE_WINDOW), 0 when there is none.
    unsigned long activeWindow();

private:
    std::optional<unsigned long> handleMap(unsigned long window, unsigned long eventWindow, const QString& title);
    void followReparented(unsigned long window, unsigned long parent);
    std::optional<unsigned long> findTitled(unsigned long window, const QString& title, int depth);
    bool hasTitle(unsigned long window, const QString& title);
    bool isViewable(unsigned long window);

    _XDisplay* m_display = nullptr;
    unsigned long m_root = 0;
    unsigned long m_netWmName = 0;
    unsigned long m_utf8String = 0;
};
