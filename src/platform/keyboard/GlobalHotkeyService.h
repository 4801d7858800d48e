#pragma once

#include "domain/settings/HotkeyChoice.h"
#include "domain/desktop/SystemPermissions.h"
#include "platform/keyboard/KeyEvent.h"

#include <QObject>
#include <QPointer>

#include <optional>

class DesktopKeyboard;

// Watches the keyboard system-wide for the chosen hotkey and reports presses, releases,
// cancelled presses and Escape. It decides nothing about recording. Two modes, by key code:
// the right Command key alone (any other key activity while it is held cancels the press), or a
// chord (a key with exactly its modifiers, held to talk). Listens through the desktop keyboard it is
// given, which it shares with the paste and does not own. Main thread.
class GlobalHotkeyService : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GlobalHotkeyService)
public:
    // Without a keyboard nothing can be installed.
    explicit GlobalHotkeyService(DesktopKeyboard* keyboard, QObject* parent = nullptr);
    ~GlobalHotkeyService() override;

    // Starts listening for `choice` (after uninstall()). Right Command needs accessibility, or input
    // monitoring together with listen access; false when the keyboard can't be watched.
    bool install(const HotkeyChoice& choice, const SystemPermissions& permissions);
    // Stops listening and forgets any gesture, without a signal.
    void uninstall();
    // Cancels a right-Command press in progress (with gestureCancelled) and forgets a held chord.
    void discardPendingGesture();

    // The right-Command listener is installed and delivering.
    bool isRightCommandListenerActive() const;
    // The chord listener is installed.
    bool isChordListenerInstalled() const { return m_mode == Mode::chord; }
    // A right-Command press or a chord key is being held.
    bool isGestureHeld() const { return m_commandKeyDown.has_value() || m_keyIsDown; }

    // One event of the right-Command listener, in event order.
    void receiveTapEvent(const KeyEvent& event);

Q_SIGNALS:
    void pressed(bool isRightCommand);
    void released(double heldSeconds, bool isRightCommand);
    // Other key activity while right Command was held: the press was part of a shortcut.
    void gestureCancelled();
    // Escape, watched in the right-Command mode while right Command is not held.
    void escapePressed();

private:
    enum class Mode { none, rightCommand, chord };

    void handleChord(const KeyEvent& event);
    void resetGesture();

    QPointer<DesktopKeyboard> m_keyboard;
    QMetaObject::Connection m_listening;
    Mode m_mode = Mode::none;
    std::optional<HotkeyChoice> m_choice;
    bool m_keyIsDown = false;
    std::optional<quint64> m_commandPressedAt;
    std::optional<quint64> m_chordPressedAt;
    std::optional<quint16> m_commandKeyDown;
    bool m_gestureCancelled = false;
};
