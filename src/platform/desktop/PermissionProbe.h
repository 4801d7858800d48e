#pragma once

#include "domain/desktop/SystemPermissions.h"

// The system's permission checks. On X11 there are no per-application grants: what decides is
// whether the display offers the extensions the features rely on.
class PermissionProbe
{
public:
    virtual ~PermissionProbe() = default;

    // Accessibility (typing into other applications), input monitoring and event listening.
    virtual SystemPermissions probe() = 0;
    // Whether other applications' windows can be captured.
    virtual bool screenCaptureAuthorized() = 0;
};
