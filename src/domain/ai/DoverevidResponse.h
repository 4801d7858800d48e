/*
 * Carries the outcome of one AI reply call, with both texts optional.
 */
#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The reply of the AI reply call.
struct DoverevidResponse
{
    bool succeeded = false;
    // Decoded independently of succeeded, so test it before use.
    std::optional<QString> replyText;
    std::optional<QString> errorMessage;

    static DoverevidResponse fromJson(const QJsonValue& json);

    friend bool operator==(const DoverevidResponse&, const DoverevidResponse&) = default;
};
