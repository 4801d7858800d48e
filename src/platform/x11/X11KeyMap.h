#pragma once

#include "platform/keyboard/KeyEvent.h"

#include <QtGlobal>

#include <optional>

// The one table between the macOS virtual key codes that the hotkey settings store and the X keysyms
// of the same keys (right Command is Super_R, Option is Alt).
class X11KeyMap
{
public:
    // Xlib's KeySym (an unsigned long), spelled out so that this header needs no Xlib.
    using Keysym = unsigned long;

    enum class Role {
        ordinary,
        // Held down to modify other keys: reported as flag changes.
        modifier,
        // Toggled by each press.
        capsLock,
    };

    struct Key
    {
        quint16 keyCode = KeyEvent::unmappedKey;
        Role role = Role::ordinary;
        // The KeyEvent flag bits set while this key is held down (modifiers only).
        quint64 heldFlags = 0;
    };

    // An unmapped ordinary key for keysyms without a counterpart. Letters map case-blind.
    static Key keyForKeysym(Keysym keysym);
    static std::optional<Keysym> keysymForKeyCode(quint16 keyCode);
};
