#pragma once

#include "domain/recognition/PublicConfig.h"

#include <QString>

#include <optional>

// What the application knows of the AI reply model.
struct AIModelStatus
{
    std::optional<PublicConfig::AI> configuration;
    bool configurationLoaded = false;
    std::optional<QString> error;
    bool replySucceeded = false;

    friend bool operator==(const AIModelStatus&, const AIModelStatus&) = default;
};
