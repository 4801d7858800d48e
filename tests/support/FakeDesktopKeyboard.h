#pragma once

#include "platform/keyboard/DesktopKeyboard.h"

#include <QList>
#include <QStringList>

#include <functional>

// A desktop keyboard the test types into (events are emitted at once while listening) and that
// records the pastes asked of it.
class FakeDesktopKeyboard : public DesktopKeyboard
{
public:
    bool startSucceeds = true;
    bool pasteSucceeds = true;
    int starts = 0;
    int stops = 0;
    int reenables = 0;
    int pastes = 0;
    // The shortcut of each paste, in order.
    QList<PasteShortcut> shortcuts;
    bool modifiersDown = false;
    // Runs as each paste is asked for, before it counts.
    std::function<void()> whenPasting;

    bool start() override
    {
        ++starts;
        if (!startSucceeds)
            return false;
        m_listening = true;
        m_active = true;
        return true;
    }
    void stop() override
    {
        ++stops;
        m_listening = false;
        m_active = false;
    }
    bool isActive() const override { return m_active; }
    void reenable() override { ++reenables; }
    bool sendPaste(PasteShortcut shortcut) override
    {
        if (whenPasting)
            whenPasting();
        ++pastes;
        shortcuts.append(shortcut);
        return pasteSucceeds;
    }
    bool modifiersHeld() override { return modifiersDown; }

    bool isListening() const { return m_listening; }
    void deliver(const KeyEvent& event)
    {
        if (m_listening)
            Q_EMIT keyEvent(event);
    }

    // Convenience events; `ms` is the event time in milliseconds.
    void modifiers(quint16 keyCode, quint64 flags, quint64 ms)
    {
        deliver({KeyEvent::Type::flagsChanged, keyCode, flags, ms * 1000000, false});
    }
    void rightCommandDown(quint64 ms, quint64 otherFlags = 0)
    {
        modifiers(KeyEvent::rightCommandKey, KeyEvent::rightCommandDevice | KeyEvent::command | otherFlags, ms);
    }
    void rightCommandUp(quint64 ms, quint64 otherFlags = 0) { modifiers(KeyEvent::rightCommandKey, otherFlags, ms); }
    void keyDown(quint16 keyCode, quint64 flags, quint64 ms, bool repeat = false)
    {
        deliver({KeyEvent::Type::keyDown, keyCode, flags, ms * 1000000, repeat});
    }
    void keyUp(quint16 keyCode, quint64 flags, quint64 ms)
    {
        deliver({KeyEvent::Type::keyUp, keyCode, flags, ms * 1000000, false});
    }

private:
    bool m_listening = false;
    bool m_active = false;
};
