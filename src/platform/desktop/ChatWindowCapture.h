#pragma once

#include "domain/desktop/ChatWindowTarget.h"
#include "domain/desktop/RunningApplication.h"

#include <optional>

// Finds and captures the chat window of a supported messenger. Holds no state.
class ChatWindowCapture
{
public:
    ChatWindowCapture() = default;

    // The frontmost usable chat window of `application`, or nothing when the application is absent,
    // gone, not a supported messenger or without a usable window.
    std::optional<ChatWindowTarget> target(const std::optional<RunningApplication>& application) const;
};
