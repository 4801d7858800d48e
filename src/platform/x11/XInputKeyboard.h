#pragma once

#include "platform/keyboard/DesktopKeyboard.h"
#include "platform/x11/X11KeyMap.h"

#include <QObject>

#include <array>
#include <deque>
#include <memory>

class QSocketNotifier;
class X11Connection;

// The desktop's keyboard through XInput 2.2 raw key events on the root window, and synthetic keystrokes
// through XTest, both on one X connection of our own (Qt's xcb connection is Qt's to read). Sharing the
// connection is what lets the listener tell its own keystrokes from everyone else's: each raw event
// carries the serial of the request that caused it. Raw events carry no modifier state, so the held
// keys are tracked here. Never grabs a key. Main thread.
class XInputKeyboard : public DesktopKeyboard
{
    Q_OBJECT
    Q_DISABLE_COPY(XInputKeyboard)
public:
    explicit XInputKeyboard(QObject* parent = nullptr);
    ~XInputKeyboard() override;

    bool start() override;
    void stop() override;
    bool isActive() const override;
    void reenable() override;

    bool sendPaste(PasteShortcut shortcut) override;
    // From the server's state of every key, listening or not (the held keys tracked for the events
    // exist only while listening).
    bool modifiersHeld() override;

private:
    struct HeldKey
    {
        bool down = false;
        // As mapped when it went down, so its release matches even if the layout changed meanwhile.
        X11KeyMap::Key key;
    };

    bool ensureConnection();
    bool listen();
    void readHeldKeys();
    void resetKeyState();
    void scheduleDrain();
    void processPendingEvents();
    void handleRawKey(bool press, int keycode, unsigned long serverTime);
    X11KeyMap::Key keyForKeycode(int keycode) const;
    quint64 currentFlags() const;
    quint64 extendServerTime(unsigned long serverTime);
    void rememberOwnKeystroke(unsigned long serial);
    bool isOwnKeystroke(unsigned long serial);
    void deliver(const KeyEvent& event);
    void dropConnection();
    void deliverConnectionLoss();

    std::unique_ptr<X11Connection> m_connection;
    QSocketNotifier* m_notifier = nullptr;
    int m_xinputOpcode = -1;
    bool m_hasXInput = false;
    bool m_hasXTest = false;

    // The owner asked for events (start() without a stop()).
    bool m_wanted = false;
    bool m_listening = false;
    // The connection broke while listening; the owner has yet to hear of it.
    bool m_lossPending = false;

    std::array<HeldKey, 256> m_held{};
    bool m_capsLock = false;
    quint32 m_lastServerTime = 0;
    quint64 m_serverTimeWraps = 0;
    // Request serials of our own synthetic keystrokes whose raw events have not arrived yet (ascending).
    std::deque<unsigned long> m_ownSerials;
};
