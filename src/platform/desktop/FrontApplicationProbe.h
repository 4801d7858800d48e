#pragma once

#include "domain/desktop/RunningApplication.h"

#include <optional>

// The application whose window is active on the desktop. Main thread.
class FrontApplicationProbe
{
public:
    virtual ~FrontApplicationProbe() = default;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
};
