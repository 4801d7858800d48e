#pragma once

#include "domain/settings/HotkeyChoice.h"
#include "domain/desktop/SystemPermissions.h"
#include "platform/keyboard/KeyEvent.h"
#include "platform/keyboard/KeyEventSource.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

// Watches the keyboard system-wide for the chosen hotkey and reports presses, releases,
// cancelled presses and Escape. It decides nothing about recording. Two modes, by key code:
// the right Command key alone (any other key activity while it is held cancels the press), or a
// chord (a key with exactly its modifiers, held to talk). Main thread.
class GlobalHotkeyService : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GlobalHotkeyService)
public:
    explicit GlobalHotkeyService(std::unique_ptr<KeyEventSource> source, QObject* parent = nullptr);
    ~GlobalHotkeyService() override;

    // Starts listening for `choice` (after uninstall()). Right Command needs accessibility, or input
    // monitoring together with listen access; false when the keyboard can't be watched.
    bool install(const HotkeyChoice& choice, const SystemPermissions& permissions);
    // Stops listening and forgets any gesture, without a callback.
    void uninstall();
    // Cancels a right-Command press in progress (with onGestureCancelled) and forgets a held chord.
    void discardPendingGesture();

    // The right-Command listener is installed and delivering.
    bool isRightCommandListenerActive() const;
    // The chord listener is installed.
    bool isChordListenerInstalled() const { return m_mode == Mode::chord; }
    // A right-Command press or a chord key is being held.
    bool isGestureHeld() const { return m_commandKeyDown.has_value() || m_keyIsDown; }

    // One event of the right-Command listener, in event order.
    void receiveTapEvent(const KeyEvent& event);

    std::function<void(bool isRightCommand)> onPress;
    std::function<void(double heldSeconds, bool isRightCommand)> onRelease;
    std::function<void()> onGestureCancelled;
    std::function<void()> onEscape;

private:
    enum class Mode { none, rightCommand, chord };

    void handleChord(const KeyEvent& event, const HotkeyChoice& choice);
    void resetGesture();

    std::unique_ptr<KeyEventSource> m_source;
    Mode m_mode = Mode::none;
    std::optional<HotkeyChoice> m_choice;
    bool m_keyIsDown = false;
    std::optional<quint64> m_commandPressedAt;
    std::optional<quint64> m_chordPressedAt;
    std::optional<quint16> m_commandKeyDown;
    bool m_gestureCancelled = false;
};
