#pragma once

#include <QtGlobal>

// One keyboard event seen system-wide, in the terms the hotkey rules were written for: macOS
// virtual key codes and event-flag bits (the stored hotkey settings use them), whatever the
// window system underneath.
struct KeyEvent
{
    enum class Type {
        keyDown,
        keyUp,
        // A modifier key went down or up; `flags` tells which modifiers are held now.
        flagsChanged,
        // The listener stopped delivering (its connection was lost or reset).
        listenerDisabled,
    };

    // Device-dependent and device-independent modifier bits of `flags`.
    static constexpr quint64 leftCommandDevice = 0x8;
    static constexpr quint64 rightCommandDevice = 0x10;
    static constexpr quint64 shift = 0x20000;
    static constexpr quint64 control = 0x40000;
    static constexpr quint64 option = 0x80000;
    static constexpr quint64 command = 0x100000;
    static constexpr quint64 capsLock = 0x10000;

    // Key codes the rules name.
    static constexpr quint16 rightCommandKey = 54;
    static constexpr quint16 escapeKey = 53;
    // Keys without a macOS counterpart in our table.
    static constexpr quint16 unmappedKey = 0xFFFF;

    Type type = Type::keyDown;
    quint16 keyCode = unmappedKey;
    quint64 flags = 0;
    // Nanoseconds on a monotonic clock (the X server's millisecond time, scaled).
    quint64 timestamp = 0;
    bool isRepeat = false;
};
