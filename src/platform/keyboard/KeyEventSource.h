#pragma once

#include "platform/keyboard/KeyEvent.h"

#include <functional>

// A listen-only view of the whole desktop's keyboard. It never grabs, swallows or delays a key,
// and leaves out the keystrokes the application itself sends. Main thread.
class KeyEventSource
{
public:
    using Handler = std::function<void(const KeyEvent&)>;

    virtual ~KeyEventSource() = default;

    // Starts delivering events to `handler` (on the main thread, in order); false when the
    // keyboard can't be watched (no X display, no XInput 2.2).
    virtual bool start(Handler handler) = 0;
    virtual void stop() = 0;
    // Started and still delivering.
    virtual bool isActive() const = 0;
    // Re-enables a source that reported `listenerDisabled`.
    virtual void reenable() = 0;
};
