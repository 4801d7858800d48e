#pragma once

#include "domain/ai/ChatContextSnapshot.h"
#include "domain/core/Cancellation.h"
#include "domain/desktop/ChatWindowTarget.h"
#include "domain/desktop/RunningApplication.h"

#include <optional>

#include <qcoro/qcorotask.h>

class DesktopWindowList;
class FrontApplicationProbe;
class PermissionProbe;

// Finds, re-checks and captures the chat window of a supported messenger. Holds no state of its own:
// the window list, the front application and the permission are read afresh on every call. Main thread.
class ChatWindowCapture
{
public:
    // Without a window list (no X display) there is never a chat window.
    ChatWindowCapture(DesktopWindowList* windows, FrontApplicationProbe* frontApplication,
                      PermissionProbe* permissions);

    // The application's front chat window. Throws DoverevidError: unsupportedApplication (no
    // application, a terminated one, not a messenger) or missingWindow.
    ChatWindowTarget target(const std::optional<RunningApplication>& application) const;
    // Throws DoverevidError::contextChanged unless the target is still the front application's front
    // chat window with the same title.
    void validate(const ChatWindowTarget& target) const;
    // One picture of exactly that window, sized and compressed for the request. Throws DoverevidError or,
    // when cancelled, CancellationError.
    QCoro::Task<ChatContextSnapshot> capture(ChatWindowTarget target, CancellationToken cancellation = {}) const;

private:
    DesktopWindowList* m_windows;
    FrontApplicationProbe* m_frontApplication;
    PermissionProbe* m_permissions;
};
