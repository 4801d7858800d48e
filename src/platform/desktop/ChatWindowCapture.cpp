#include "platform/desktop/ChatWindowCapture.h"

std::optional<ChatWindowTarget> ChatWindowCapture::target(const std::optional<RunningApplication>&) const
{
    // No messenger is recognised in this build.
    return std::nullopt;
}
