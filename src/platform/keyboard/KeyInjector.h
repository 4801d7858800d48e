#pragma once

// Sends synthetic keystrokes to the focused window of the desktop. Main thread.
class KeyInjector
{
public:
    virtual ~KeyInjector() = default;

    // Ctrl+V, as the paste shortcut of the focused application. False when it could not be sent.
    virtual bool sendPaste() = 0;
};
