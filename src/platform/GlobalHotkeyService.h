#pragma once

#include "domain/HotkeyChoice.h"
#include "domain/SystemPermissions.h"

#include <QObject>

#include <functional>

// Watches the keyboard system-wide for the chosen hotkey and reports presses, releases,
// cancelled presses and Escape. Main thread.
class GlobalHotkeyService : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GlobalHotkeyService)
public:
    explicit GlobalHotkeyService(QObject* parent = nullptr);

    // Starts listening for `choice`; false when the keyboard can't be watched.
    bool install(const HotkeyChoice& choice, const SystemPermissions& permissions);
    void uninstall();
    // Forgets a press in progress so that its release reports nothing.
    void discardPendingGesture();

    std::function<void(bool isRightCommand)> onPress;
    std::function<void(double heldSeconds, bool isRightCommand)> onRelease;
    std::function<void()> onGestureCancelled;
    std::function<void()> onEscape;
};
