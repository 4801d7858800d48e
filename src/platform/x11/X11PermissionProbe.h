#pragma once

#include "platform/desktop/PermissionProbe.h"
#include "platform/x11/X11Connection.h"

#include <memory>

// XInput2 (raw key events) stands for input monitoring and event listening, XTest (synthetic
// keystrokes) for accessibility, a display we can open for screen capture.
class X11PermissionProbe : public PermissionProbe
{
public:
    X11PermissionProbe();
    ~X11PermissionProbe() override;

    SystemPermissions probe() override;
    // Asked before every chat capture: the connection that answers is kept, not opened each time.
    bool screenCaptureAuthorized() override;

private:
    _XDisplay* keptDisplay();

    std::unique_ptr<X11Connection> m_screen;
};
