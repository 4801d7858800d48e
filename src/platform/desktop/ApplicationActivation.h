#pragma once

#include "domain/desktop/RunningApplication.h"

// Brings another application's window forward. Main thread.
class ApplicationActivation
{
public:
    virtual ~ApplicationActivation() = default;

    // The application's window is gone (it quit or closed the window).
    virtual bool isTerminated(const RunningApplication& application) = 0;
    // Asks for the application's window to become the active one; false when the request could not
    // be made. Whether it was granted shows only later, in the front application.
    virtual bool activate(const RunningApplication& application) = 0;
};
