/*
 * Either variable is enough: a session type of wayland or a non-empty WAYLAND_DISPLAY.
 */
#include "domain/desktop/DisplaySession.h"

#include <QString>

bool DisplaySession::isWayland()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
