/*
 * Holds the handler that start() was given and calls it directly, on the caller's thread, when a
 * test delivers an event. The key helpers build events and pass them through deliver(), so before
 * a successful start() and after stop() they reach nobody. Counters record the start, stop and
 * reenable requests.
 */
#pragma once

#include "platform/keyboard/KeyEventSource.h"

// A keyboard listener the test types into: events reach the handler at once.
class FakeKeyEventSource : public KeyEventSource
{
public:
    bool startSucceeds = true;
    int starts = 0;
    int stops = 0;
    int reenables = 0;

    bool start(Handler handler) override
    {
        ++starts;
        // A refused start is counted but leaves an earlier handler and the active state as they
        // were.
        if (!startSucceeds)
            return false;
        m_handler = std::move(handler);
        m_active = true;
        return true;
    }
    void stop() override
    {
        ++stops;
        m_handler = nullptr;
        m_active = false;
    }
    bool isActive() const override { return m_active; }
    void reenable() override { ++reenables; }

    bool isListening() const { return bool(m_handler); }
    void deliver(const KeyEvent& event)
    {
        if (m_handler)
            m_handler(event);
    }

    // Convenience events; `ms` is the event time in milliseconds.
    void modifiers(quint16 keyCode, quint64 flags, quint64 ms)
    {
        // Event times are in nanoseconds: 5 ms becomes 5000000.
        deliver({KeyEvent::Type::flagsChanged, keyCode, flags, ms * 1000000, false});
    }
    void rightCommandDown(quint64 ms, quint64 otherFlags = 0)
    {
        // Sets both the side-specific flag and the general one; the release below carries only
        // `otherFlags`.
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
    Handler m_handler;
    bool m_active = false;
};
