#include "platform/x11/X11PermissionProbe.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

SystemPermissions X11PermissionProbe::probe()
{
    SystemPermissions permissions;
    permissions.inputMonitoring = InputMonitoringAccess::denied;
    Display* const display = keptDisplay();
    if (!display)
        return permissions;

    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        // 2.2: with 2.0 raw events are lost while another client holds a keyboard grab.
        int major = 2, minor = 2;
        if (XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2))) {
            permissions.inputMonitoring = InputMonitoringAccess::granted;
            permissions.coreGraphicsListenGranted = true;
        }
    }
    int majorTest = 0, minorTest = 0;
    permissions.accessibilityGranted = XTestQueryExtension(display, &event, &error, &majorTest, &minorTest) == True;
    return permissions;
}

X11PermissionProbe::X11PermissionProbe() = default;
X11PermissionProbe::~X11PermissionProbe() = default;

bool X11PermissionProbe::screenCaptureAuthorized()
{
    return keptDisplay() != nullptr;
}

Display* X11PermissionProbe::keptDisplay()
{
    // One connection answers every probe: one fewer to open at start, and a server that goes away mid-probe marks
    // it broken rather than ending the process.
    return X11Connection::ensure(m_screen, [](Display*) { return true; }) ? m_screen->display() : nullptr;
}
