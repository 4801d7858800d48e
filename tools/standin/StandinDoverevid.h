#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QSize>
#include <QString>

#include <optional>

// An AI reply request the stand-in accepted: its body, who sent it and the picture it carried.
struct StandinDoverevidRequest
{
    QJsonObject body;
    QString userId;
    // The JPEG's size in pixels and in bytes (before Base64).
    QSize imageSize;
    qsizetype imageBytes = 0;
};

// The service's check of an AI reply request body, as strict as the format: every key of the format
// with its type and no other key (optional keys may be left out, never null), "requestId" 32 upper-case
// hexadecimal digits, "platform" "macOS", and "screenImageBase64" the data URL of a decodable JPEG no
// larger than 1280 pixels on its longest side, in canonical Base64 (padded, no line breaks).
namespace StandinDoverevid {

// The largest body the service takes.
inline constexpr qsizetype maximumBodyBytes = 5'242'880;
inline constexpr int maximumImageSide = 1280;

struct Checked
{
    // The accepted request, its user left empty; absent when refused.
    std::optional<StandinDoverevidRequest> request;
    // Where the body is at fault ("roleContext.userContent[0].kind"; empty for the body as a whole).
    QString field;
};

Checked check(const QByteArray& body);

} // namespace StandinDoverevid
