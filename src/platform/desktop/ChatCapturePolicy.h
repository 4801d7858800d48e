#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <array>
#include <functional>
#include <optional>

// Which applications are messengers, and how large the chat picture sent to the service may be.
namespace ChatCapturePolicy {

inline constexpr int longestSide = 1280;
// The JPEG qualities tried, best first; a lower one only while the picture is still too large.
inline constexpr std::array<int, 4> jpegQualities{78, 72, 68, 64};
inline constexpr qsizetype targetBytes = 110 * 1024;
inline constexpr qsizetype hardLimitBytes = 3 * 1024 * 1024;

// Encodes an image as JPEG at a quality from 0 to 100; empty when it cannot.
using JPEGEncoder = std::function<QByteArray(const QImage& image, int quality)>;

// The messenger's display name for an application's identifier, compared in lower case: the messenger's
// macOS bundle identifier, or one of the WM_CLASS names of its Linux clients the build lists. Nothing for
// any other application.
std::optional<QString> applicationName(const QString& bundleID);
// The picture's size: the longest side at most 1280, never enlarged, neither side below 1.
QSize outputSize(int width, int height);
// QImageWriter's JPEG.
QByteArray writeJPEG(const QImage& image, int quality);
// The image at its output size over white, as JPEG at the first quality that reaches the target size
// (else the last one that encoded). Throws DoverevidError::invalidImage or requestTooLarge. Any thread.
QByteArray compressedJPEG(const QImage& image, const JPEGEncoder& encode = writeJPEG);

} // namespace ChatCapturePolicy
