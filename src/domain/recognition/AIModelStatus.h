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

    // The model the service names, else the product's own name for the reply.
    QString name() const;

    friend bool operator==(const AIModelStatus&, const AIModelStatus&) = default;
};
