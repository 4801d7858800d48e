#pragma once

#include <optional>
#include <string>

// Whether the user's session is still there. A logout sends the installer nothing (it runs in a session of its own):
// the display and the session bus go. Which of them answers is noted when the installer starts, and only one that
// answered then and is silent now counts as gone: an address that outlived its server (a terminal multiplexer's or a
// remote session's bus) never passes for a logout.
class SessionPresence
{
public:
    // Looks at the display ($DISPLAY) and the session bus ($DBUS_SESSION_BUS_ADDRESS) this process was given.
    SessionPresence();

    // What has gone since: the display, else the session bus; none while each that answered still does.
    std::optional<std::string> gone() const;
    // Whether the display that answered at the start is silent now: the user is going.
    bool displayGone() const;

private:
    enum class State { answers, silent, unknown };
    static State display();
    static State sessionBus();

    State m_display;
    State m_bus;
};
