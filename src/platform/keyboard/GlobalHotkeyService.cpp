/*
 * Turns the shared keyboard's event stream into press, release and cancel signals for one hotkey.
 * Installing connects that stream to one of two handlers: one tracks right Command held alone, the
 * other a key with an exact set of modifiers. Each handler keeps the press time from key-down to
 * key-up and reports the difference as the held duration. Both share the gesture state, which
 * uninstalling clears, so every install starts with nothing held.
 */
#include "platform/keyboard/GlobalHotkeyService.h"

#include "platform/keyboard/DesktopKeyboard.h"

namespace {
// Left Command, Shift, Control or Option held: right Command is then part of a shortcut.
constexpr quint64 blockingFlags = KeyEvent::leftCommandDevice | KeyEvent::shift | KeyEvent::control | KeyEvent::option;
// The modifiers a chord is compared on; Caps Lock and the like don't count.
constexpr quint64 chordModifiers = KeyEvent::shift | KeyEvent::control | KeyEvent::option | KeyEvent::command;

// Timestamps are unsigned, so a release stamped before its press would wrap to a huge duration; it
// counts as zero instead. From 1,000,000,000 to 1,250,000,000 gives 0.25.
double secondsBetween(quint64 from, quint64 to)
{
    return to < from ? 0.0 : double(to - from) / 1e9;
}
} // namespace

GlobalHotkeyService::GlobalHotkeyService(DesktopKeyboard* keyboard, QObject* parent)
    : QObject(parent), m_keyboard(keyboard)
{}

GlobalHotkeyService::~GlobalHotkeyService()
{
    uninstall();
}

bool GlobalHotkeyService::install(const HotkeyChoice& choice, const SystemPermissions& permissions)
{
    uninstall();
    if (!m_keyboard)
        return false;
    const bool rightCommand = choice.keyCode == HotkeyChoice::rightCommandKeyCode;
    if (rightCommand) {
        const bool allowed =
            permissions.accessibilityGranted ||
            (permissions.inputMonitoring == InputMonitoringAccess::granted && permissions.coreGraphicsListenGranted);
        if (!allowed)
            return false;
    }
    // Connected before the keyboard starts, so an event emitted during start() already has a
    // receiver. The mode is set only after start() succeeds, which keeps uninstall() from stopping
    // a keyboard this service failed to start.
    m_listening = rightCommand
                      ? connect(m_keyboard, &DesktopKeyboard::keyEvent, this, &GlobalHotkeyService::receiveTapEvent)
                      : connect(m_keyboard, &DesktopKeyboard::keyEvent, this, &GlobalHotkeyService::handleChord);
    if (!m_keyboard->start()) {
        disconnect(m_listening);
        return false;
    }
    if (rightCommand) {
        m_mode = Mode::rightCommand;
        return m_keyboard->isActive();
    }
    m_mode = Mode::chord;
    m_choice = choice;
    return true;
}

void GlobalHotkeyService::uninstall()
{
    // Disconnecting first keeps events emitted while the keyboard stops from opening a new
    // gesture.
    disconnect(m_listening);
    if (m_mode != Mode::none && m_keyboard)
        m_keyboard->stop();
    m_mode = Mode::none;
    m_choice.reset();
    resetGesture();
}

void GlobalHotkeyService::discardPendingGesture()
{
    if (m_commandKeyDown)
        Q_EMIT gestureCancelled();
    resetGesture();
}

bool GlobalHotkeyService::isRightCommandListenerActive() const
{
    return m_mode == Mode::rightCommand && m_keyboard && m_keyboard->isActive();
}

void GlobalHotkeyService::resetGesture()
{
    m_keyIsDown = false;
    m_commandPressedAt.reset();
    m_chordPressedAt.reset();
    m_commandKeyDown.reset();
    m_gestureCancelled = false;
}

void GlobalHotkeyService::receiveTapEvent(const KeyEvent& event)
{
    // A release may go unseen once delivery stops, so a held press is cancelled and forgotten here
    // rather than left waiting for it.
    if (event.type == KeyEvent::Type::listenerDisabled) {
        if (m_commandKeyDown)
            Q_EMIT gestureCancelled();
        m_commandKeyDown.reset();
        m_commandPressedAt.reset();
        m_gestureCancelled = false;
        if (m_mode == Mode::rightCommand && m_keyboard)
            m_keyboard->reenable();
        return;
    }
    // The right-Command listener sees key-downs and modifier changes only.
    if (event.type == KeyEvent::Type::keyUp)
        return;

    if (event.type == KeyEvent::Type::keyDown && event.keyCode == KeyEvent::escapeKey && !m_commandKeyDown) {
        Q_EMIT escapePressed();
        return;
    }

    if (event.type == KeyEvent::Type::flagsChanged && event.keyCode == KeyEvent::rightCommandKey) {
        if (event.flags & KeyEvent::rightCommandDevice) {
            // Left Command is tested by its device bit because the general command bit doesn't
            // tell the two sides apart.
            if (m_commandKeyDown || (event.flags & blockingFlags))
                return;
            m_commandKeyDown = KeyEvent::rightCommandKey;
            m_commandPressedAt = event.timestamp;
            m_gestureCancelled = false;
            Q_EMIT pressed(true);
            return;
        }
        // An empty optional also compares unequal, so the release of a press that was refused, say
        // with Shift held, emits nothing.
        if (m_commandKeyDown != KeyEvent::rightCommandKey)
            return;
        const quint64 pressedAt = m_commandPressedAt.value_or(event.timestamp);
        m_commandKeyDown.reset();
        m_commandPressedAt.reset();
        const bool cancelled = m_gestureCancelled;
        m_gestureCancelled = false;
        if (!cancelled)
            Q_EMIT released(secondsBetween(pressedAt, event.timestamp), true);
        return;
    }

    if (!m_commandKeyDown)
        return;
    // Any other key or modifier while right Command is held makes it part of a shortcut.
    if (m_gestureCancelled)
        return;
    // The key stays marked as down, so further keys don't cancel again and the eventual release is
    // swallowed. Right Command, then C, then both up gives pressed and gestureCancelled, but no
    // released.
    m_gestureCancelled = true;
    Q_EMIT gestureCancelled();
}

void GlobalHotkeyService::handleChord(const KeyEvent& event)
{
    if (!m_choice)
        return;
    const HotkeyChoice& choice = *m_choice;
    if (event.keyCode != choice.keyCode)
        return;
    if (event.type == KeyEvent::Type::keyDown) {
        quint64 wanted = 0;
        if (choice.shift)
            wanted |= KeyEvent::shift;
        if (choice.control)
            wanted |= KeyEvent::control;
        if (choice.option)
            wanted |= KeyEvent::option;
        if (choice.command)
            wanted |= KeyEvent::command;
        // Exact match after masking: for a Shift chord, flags 0x30000 (Shift and Caps Lock) reduce
        // to 0x20000 and match, while an added Control doesn't. Auto-repeat must not restart the
        // press time.
        if ((event.flags & chordModifiers) != wanted || event.isRepeat || m_keyIsDown)
            return;
        m_keyIsDown = true;
        m_chordPressedAt = event.timestamp;
        Q_EMIT pressed(false);
        return;
    }
    // The key's release ends the gesture whatever modifiers are still held: people often let go
    // of a modifier first, and insisting on a match would leave the recording running.
    if (event.type == KeyEvent::Type::keyUp && m_keyIsDown) {
        const quint64 pressedAt = m_chordPressedAt.value_or(event.timestamp);
        m_keyIsDown = false;
        m_chordPressedAt.reset();
        Q_EMIT released(secondsBetween(pressedAt, event.timestamp), false);
    }
}
