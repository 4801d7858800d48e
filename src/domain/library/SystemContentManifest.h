#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// What the service publishes about one revision of the system content: its number, when it was
// published, the SHA-256 of its release body and where that body lies.
struct SystemContentManifest
{
    qint64 schemaVersion = 0;
    qint64 revision = 0;
    // Only checked, never converted: the release body must repeat it exactly.
    QString publishedAt;
    QString sha256;
    QString bundleUrl;

    // Every key is required, other keys are ignored; a wrong type is a DecodingError.
    static SystemContentManifest fromJson(const QJsonValue& json);
    // The manifest answer's body: a DecodingError when it is no JSON object or breaks fromJson.
    static SystemContentManifest decode(const QByteArray& body);
    QJsonObject toJson() const;

    // Throws LibraryFailure::invalid("系统资料清单无效。") at the first rule that fails. A revision
    // equal to `prior` passes: the caller may fetch the same release again.
    void validate(std::optional<qint64> prior) const;

    friend bool operator==(const SystemContentManifest&, const SystemContentManifest&) = default;
};
