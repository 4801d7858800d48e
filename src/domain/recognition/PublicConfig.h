#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The service's public configuration. Every member may be missing or null (absent here); members
// this client does not know are ignored. Absent fields are left out when encoding.
struct PublicConfig
{
    // The service's own background test of its speech recognition.
    struct ASR
    {
        std::optional<bool> lastTestSucceeded;
        // Kept as the service sent it; never parsed as a date.
        std::optional<QString> lastTestAt;

        static ASR fromJson(const QJsonValue& json);
        QJsonObject toJson() const;

        friend bool operator==(const ASR&, const ASR&) = default;
    };

    // The AI reply model as the service reports it.
    struct AI
    {
        std::optional<QString> name;
        std::optional<QString> model;
        std::optional<bool> hasApiKey;
        std::optional<bool> lastTestSucceeded;
        std::optional<QString> lastTestMessage;
        std::optional<QString> lastTestAt;

        static AI fromJson(const QJsonValue& json);
        QJsonObject toJson() const;

        friend bool operator==(const AI&, const AI&) = default;
    };

    std::optional<ASR> asr;
    std::optional<AI> revir;

    static PublicConfig fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    friend bool operator==(const PublicConfig&, const PublicConfig&) = default;
};
