#pragma once

// Finds and captures the chat window of a supported messenger. Holds no state.
class ChatWindowCapture
{
public:
    ChatWindowCapture() = default;
};
