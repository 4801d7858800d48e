#pragma once

#include "domain/desktop/PasteShortcut.h"
#include "platform/keyboard/KeyEvent.h"

#include <QObject>

// The whole desktop's keyboard, both ways: a listen-only view of every key (it never grabs,
// swallows or delays one, and leaves out the keystrokes it sent itself) and the synthetic paste
// shortcut. One object does both because telling our own keystrokes apart needs the connection
// that sent them: the hotkey service and the text injector share it. Main thread.
class DesktopKeyboard : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DesktopKeyboard)
public:
    using QObject::QObject;

    // Starts emitting keyEvent (on the main thread, in order); false when the keyboard can't be
    // watched (no X display, no XInput 2.2).
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Started and still delivering.
    virtual bool isActive() const = 0;
    // Re-enables a listener that reported `listenerDisabled`.
    virtual void reenable() = 0;

    // The paste shortcut of the focused application (see PasteShortcut). False when it could not be sent, and
    // always for `PasteShortcut::none`, `PasteShortcut::nestedDisplay` and `PasteShortcut::primarySelection`.
    virtual bool sendPaste(PasteShortcut shortcut) = 0;
    // The user holds Ctrl, Shift, Alt or Super (either side) right now: a paste sent meanwhile would
    // reach the application as another shortcut. False when the keyboard can't be read.
    virtual bool modifiersHeld() = 0;

Q_SIGNALS:
    void keyEvent(const KeyEvent& event);
};
