#pragma once

#include "platform/desktop/PermissionProbe.h"

// XInput2 (raw key events) stands for input monitoring and event listening, XTest (synthetic
// keystrokes) for accessibility, a display we can open for screen capture.
class X11PermissionProbe : public PermissionProbe
{
public:
    SystemPermissions probe() override;
    bool screenCaptureAuthorized() override;
};
