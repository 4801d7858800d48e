#pragma once

#include "domain/ai/ChatContextSnapshot.h"
#include "domain/core/Cancellation.h"
#include "domain/desktop/ChatWindowTarget.h"
#include "domain/desktop/RunningApplication.h"
#include "platform/desktop/ChatCapturePolicy.h"

#include <optional>

#include <qcoro/qcorotask.h>

class DesktopWindowList;
struct DesktopWindowEntry;
class FrontApplicationProbe;
class PermissionProbe;

// Finds, re-checks and captures the chat window of a supported messenger. Holds no state of its own:
// the window list, the front application and the permission are read afresh on every call. Main thread.
class ChatWindowCapture
{
public:
    // Without a window list (no X display) there is never a chat window. `encoder` makes the JPEG on a
    // worker thread (QImageWriter's when empty).
    ChatWindowCapture(DesktopWindowList* windows, FrontApplicationProbe* frontApplication, PermissionProbe* permissions,
                      ChatCapturePolicy::JPEGEncoder encoder = {});

    // The application's front chat window. Throws DoverevidError: unsupportedApplication (no
    // application, a terminated one, neither part of its WM_CLASS a messenger's) or missingWindow.
    ChatWindowTarget target(const std::optional<RunningApplication>& application) const;
    // Throws DoverevidError::contextChanged unless the target is still the front application's front
    // chat window with the same title.
    void validate(const ChatWindowTarget& target) const;
    // One picture of exactly that window, sized and compressed for the request; the parts other
    // windows cover are white. Throws DoverevidError or, when cancelled, CancellationError. A pending
    // capture is cancelled before this object goes: its resumption after the worker reads the probes.
    QCoro::Task<ChatContextSnapshot> capture(ChatWindowTarget target, CancellationToken cancellation = {}) const;

private:
    // The process's front ordinary window of at least 120 × 120, as listed now.
    std::optional<DesktopWindowEntry> foregroundWindow(qint32 processID) const;
    bool screenCaptureAuthorized() const;
    // What an unexpected failure of the capture means to the user: without the permission, that.
    [[noreturn]] void failCapture() const;

    DesktopWindowList* m_windows;
    FrontApplicationProbe* m_frontApplication;
    PermissionProbe* m_permissions;
    ChatCapturePolicy::JPEGEncoder m_encoder;
};
