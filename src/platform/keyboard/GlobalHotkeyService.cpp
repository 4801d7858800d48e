#include "platform/keyboard/GlobalHotkeyService.h"

namespace {
// Left Command, Shift, Control or Option held: right Command is then part of a shortcut.
constexpr quint64 blockingFlags = KeyEvent::leftCommandDevice | KeyEvent::shift | KeyEvent::control | KeyEvent::option;
// The modifiers a chord is compared on; Caps Lock and the like don't count.
constexpr quint64 chordModifiers = KeyEvent::shift | KeyEvent::control | KeyEvent::option | KeyEvent::command;

double secondsBetween(quint64 from, quint64 to)
{
    return to < from ? 0.0 : double(to - from) / 1e9;
}
} // namespace

GlobalHotkeyService::GlobalHotkeyService(std::unique_ptr<KeyEventSource> source, QObject* parent)
    : QObject(parent), m_source(std::move(source))
{}

GlobalHotkeyService::~GlobalHotkeyService()
{
    uninstall();
}

bool GlobalHotkeyService::install(const HotkeyChoice& choice, const SystemPermissions& permissions)
{
    uninstall();
    if (!m_source)
        return false;
    QPointer<GlobalHotkeyService> self(this);
    if (choice.keyCode == HotkeyChoice::rightCommandKeyCode) {
        const bool allowed =
            permissions.accessibilityGranted ||
            (permissions.inputMonitoring == InputMonitoringAccess::granted && permissions.coreGraphicsListenGranted);
        if (!allowed)
            return false;
        if (!m_source->start([self](const KeyEvent& event) {
                if (self)
                    self->receiveTapEvent(event);
            }))
            return false;
        m_mode = Mode::rightCommand;
        return m_source->isActive();
    }
    if (!m_source->start([self, choice](const KeyEvent& event) {
            if (self)
                self->handleChord(event, choice);
        }))
        return false;
    m_mode = Mode::chord;
    m_choice = choice;
    return true;
}

void GlobalHotkeyService::uninstall()
{
    if (m_mode != Mode::none && m_source)
        m_source->stop();
    m_mode = Mode::none;
    m_choice.reset();
    resetGesture();
}

void GlobalHotkeyService::discardPendingGesture()
{
    if (m_commandKeyDown && onGestureCancelled)
        onGestureCancelled();
    resetGesture();
}

bool GlobalHotkeyService::isRightCommandListenerActive() const
{
    return m_mode == Mode::rightCommand && m_source && m_source->isActive();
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
    if (event.type == KeyEvent::Type::listenerDisabled) {
        if (m_commandKeyDown && onGestureCancelled)
            onGestureCancelled();
        m_commandKeyDown.reset();
        m_commandPressedAt.reset();
        m_gestureCancelled = false;
        if (m_mode == Mode::rightCommand && m_source)
            m_source->reenable();
        return;
    }
    // The right-Command listener sees key-downs and modifier changes only.
    if (event.type == KeyEvent::Type::keyUp)
        return;

    if (event.type == KeyEvent::Type::keyDown && event.keyCode == KeyEvent::escapeKey && !m_commandKeyDown) {
        if (onEscape)
            onEscape();
        return;
    }

    if (event.type == KeyEvent::Type::flagsChanged && event.keyCode == KeyEvent::rightCommandKey) {
        if (event.flags & KeyEvent::rightCommandDevice) {
            if (m_commandKeyDown || (event.flags & blockingFlags))
                return;
            m_commandKeyDown = KeyEvent::rightCommandKey;
            m_commandPressedAt = event.timestamp;
            m_gestureCancelled = false;
            if (onPress)
                onPress(true);
            return;
        }
        if (m_commandKeyDown != KeyEvent::rightCommandKey)
            return;
        const quint64 pressedAt = m_commandPressedAt.value_or(event.timestamp);
        m_commandKeyDown.reset();
        m_commandPressedAt.reset();
        if (!m_gestureCancelled && onRelease)
            onRelease(secondsBetween(pressedAt, event.timestamp), true);
        m_gestureCancelled = false;
        return;
    }

    if (!m_commandKeyDown)
        return;
    // Any other key or modifier while right Command is held makes it part of a shortcut.
    if (m_gestureCancelled)
        return;
    m_gestureCancelled = true;
    if (onGestureCancelled)
        onGestureCancelled();
}

void GlobalHotkeyService::handleChord(const KeyEvent& event, const HotkeyChoice& choice)
{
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
        if ((event.flags & chordModifiers) != wanted || event.isRepeat || m_keyIsDown)
            return;
        m_keyIsDown = true;
        m_chordPressedAt = event.timestamp;
        if (onPress)
            onPress(false);
        return;
    }
    // The key's release ends the gesture whatever modifiers are still held: people often let go
    // of a modifier first, and insisting on a match would leave the recording running.
    if (event.type == KeyEvent::Type::keyUp && m_keyIsDown) {
        const quint64 pressedAt = m_chordPressedAt.value_or(event.timestamp);
        m_keyIsDown = false;
        m_chordPressedAt.reset();
        if (onRelease)
            onRelease(secondsBetween(pressedAt, event.timestamp), false);
    }
}
