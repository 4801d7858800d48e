#include "platform/x11/X11ErrorTrap.h"

#include <X11/Xlib.h>

namespace {

// Traps nest (innermost first); errors of displays no trap watches go to the handler that was
// installed before the outermost trap.
X11ErrorTrap* innermostTrap = nullptr;
XErrorHandler handlerBeforeTraps = nullptr;

} // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : m_display(display), m_outer(innermostTrap)
{
    // A lambda in a member function may read the trap's private fields.
    const XErrorHandler handler = [](Display* errorDisplay, XErrorEvent* error) -> int {
        for (X11ErrorTrap* trap = innermostTrap; trap; trap = trap->m_outer) {
            if (trap->m_display == errorDisplay) {
                if (trap->m_errorCode == 0)
                    trap->m_errorCode = error->error_code;
                return 0;
            }
        }
        return handlerBeforeTraps ? handlerBeforeTraps(errorDisplay, error) : 0;
    };
    if (!m_outer)
        handlerBeforeTraps = XSetErrorHandler(handler);
    innermostTrap = this;
}

X11ErrorTrap::~X11ErrorTrap()
{
    innermostTrap = m_outer;
    if (!m_outer)
        XSetErrorHandler(handlerBeforeTraps);
}

bool X11ErrorTrap::sync()
{
    XSync(m_display, False);
    return !failed();
}
