#pragma once

#include "shiftwell/UniqueFd.h"

#include <string>

// The installer's own record, one line per step, appended to "$XDG_STATE_HOME/Zovevide/Shiftwell.log" (else
// "$HOME/.local/state/Zovevide/Shiftwell.log"): nobody reads the helper's output, so this is where a failed update
// can be understood afterwards. Folders it makes are private to the user. A log that can't be opened drops its
// lines; the installation goes on without it.
class InstallLog
{
public:
    InstallLog();

    // The folder the log lies in, made if it was missing; empty when there is none.
    static std::string folder();

    // Writes "<UTC time> Shiftwell[<pid>] <text>"; control characters in `text` become '?', so that a name taken from
    // a package can't start a line of its own.
    void line(const std::string& text);

private:
    UniqueFd m_fd;
};
