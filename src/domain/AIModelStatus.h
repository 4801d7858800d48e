#pragma once

#include <QString>

#include <optional>

// What the application knows of the AI reply model.
struct AIModelStatus
{
    bool configurationLoaded = false;
    std::optional<QString> error;
    bool replySucceeded = false;

    friend bool operator==(const AIModelStatus&, const AIModelStatus&) = default;
};
