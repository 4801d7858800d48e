#include "platform/desktop/ChatWindowCapture.h"

#include "domain/ai/DoverevidError.h"

ChatWindowCapture::ChatWindowCapture(DesktopWindowList* windows, FrontApplicationProbe* frontApplication,
                                     PermissionProbe* permissions)
    : m_windows(windows), m_frontApplication(frontApplication), m_permissions(permissions)
{}

ChatWindowTarget ChatWindowCapture::target(const std::optional<RunningApplication>&) const
{
    throw DoverevidError::unsupportedApplication();
}

void ChatWindowCapture::validate(const ChatWindowTarget&) const
{
    throw DoverevidError::contextChanged();
}

QCoro::Task<ChatContextSnapshot> ChatWindowCapture::capture(ChatWindowTarget, CancellationToken) const
{
    throw DoverevidError::missingWindow();
    co_return {};
}
