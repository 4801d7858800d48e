#pragma once

#include "domain/desktop/PasteShortcut.h"
#include "domain/desktop/RunningApplication.h"

#include <optional>

// The application whose window is active on the desktop. Main thread.
class FrontApplicationProbe
{
public:
    virtual ~FrontApplicationProbe() = default;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // What tells which key the program behind the application's window pastes on; its class alone where nothing
    // more can be told.
    virtual WindowProgram programOf(const RunningApplication& application)
    {
        return {.windowClass = application.bundleIdentifier};
    }
};
