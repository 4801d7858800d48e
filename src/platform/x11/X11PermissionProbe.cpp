#include "platform/x11/X11PermissionProbe.h"

#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {
struct DisplayCloser
{
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr openDisplay()
{
    // Without a display (Wayland-only session, headless) nothing below is available.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    return DisplayPtr(XOpenDisplay(nullptr));
}
} // namespace

SystemPermissions X11PermissionProbe::probe()
{
    SystemPermissions permissions;
    permissions.inputMonitoring = InputMonitoringAccess::denied;
    const DisplayPtr display = openDisplay();
    if (!display)
        return permissions;

    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)) {
        // 2.2: with 2.0 raw events are lost while another client holds a keyboard grab.
        int major = 2, minor = 2;
        if (XIQueryVersion(display.get(), &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2))) {
            permissions.inputMonitoring = InputMonitoringAccess::granted;
            permissions.coreGraphicsListenGranted = true;
        }
    }
    int majorTest = 0, minorTest = 0;
    permissions.accessibilityGranted =
        XTestQueryExtension(display.get(), &event, &error, &majorTest, &minorTest) == True;
    return permissions;
}

X11PermissionProbe::X11PermissionProbe() = default;
X11PermissionProbe::~X11PermissionProbe() = default;

bool X11PermissionProbe::screenCaptureAuthorized()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    return X11Connection::ensure(m_screen, [](Display*) { return true; });
}
