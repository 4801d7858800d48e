/*
 * Maps an application's identifier to a messenger's display name, and turns an image into a JPEG
 * of limited size. For the image, outputSize() limits the longer side, then compressedJPEG() puts
 * the picture on an opaque canvas of that size and passes it to the given encoder at one quality
 * after another until the result fits.
 */
#include "platform/desktop/ChatCapturePolicy.h"

#include "domain/ai/DoverevidError.h"
#include "domain/core/BuildSettings.h"
#include "domain/desktop/WindowClassList.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Messenger
{
    const char* bundleID;
    // The build's list, separated by ";".
    const char* windowClasses;
    const char16_t* name;
};

// Tested in this order.
constexpr std::array<Messenger, 5> kMessengers{{
    {"com.tencent.xinwechat", BuildSettings::weChatWindowClasses, u"微信"},
    {"com.tencent.weworkmac", BuildSettings::weComWindowClasses, u"企业微信"},
    {"com.bytedance.macos.feishu", BuildSettings::feishuWindowClasses, u"飞书"},
    {"com.larksuite.lark", BuildSettings::larkWindowClasses, u"飞书"},
    {"com.alibaba.dingtalkmac", BuildSettings::dingTalkWindowClasses, u"钉钉"},
}};

bool isWindowClassOf(const Messenger& messenger, const QString& lowerCased)
{
    return windowClassList(messenger.windowClasses).contains(lowerCased, Qt::CaseInsensitive);
}

} // namespace

namespace ChatCapturePolicy {

std::optional<QString> applicationName(const QString& bundleID)
{
    // The table's bundle identifiers are lower case and compared exactly, so they match only a
    // lowered id.
    const QString id = bundleID.toLower();
    if (id.isEmpty())
        return std::nullopt;
    for (const Messenger& messenger : kMessengers) {
        if (id == QLatin1String(messenger.bundleID) || isWindowClassOf(messenger, id))
            return QString::fromUtf16(messenger.name);
    }
    return std::nullopt;
}

QSize outputSize(int width, int height)
{
    // The 1 keeps the division below from dividing by zero for an empty image.
    const double longest = std::max({width, height, 1});
    // Never enlarges. A picture of 2 × longestSide by 3 gets scale 0.5 and becomes longestSide by
    // 2, since 1.5 rounds up; a side of 0 becomes 1.
    const double scale = std::min(1.0, longestSide / longest);
    // std::lround rounds halves away from zero.
    const auto side = [scale](int length) { return int(std::max(1L, std::lround(scale * length))); };
    return {side(width), side(height)};
}

QByteArray writeJPEG(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

QByteArray compressedJPEG(const QImage& image, const JPEGEncoder& encode)
{
    const QSize size = outputSize(image.width(), image.height());
    QImage canvas;
    if (!image.isNull() && !image.hasAlphaChannel() && image.format() == QImage::Format_RGB32) {
        // Opaque already: drawing it over white would change nothing but cost a full-size copy.
        canvas = image.size() == size ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        // A null image comes here too: its 0 × 0 size became 1 × 1, so it is encoded as one white
        // pixel.
        canvas = QImage(size, QImage::Format_RGB32);
        if (canvas.isNull())
            throw DoverevidError::invalidImage();
        // Transparent parts become white, as they would on a white page.
        canvas.fill(Qt::white);
        if (!image.isNull()) {
            QPainter painter(&canvas);
            if (image.size() == size)
                painter.drawImage(0, 0, image);
            else
                painter.drawImage(0, 0, image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
    }
    if (canvas.isNull())
        throw DoverevidError::invalidImage();

    QByteArray result;
    // A quality that fails to encode is skipped. When no result reaches targetBytes, the last
    // non-empty one stands, and only hardLimitBytes decides whether it is accepted.
    for (const int quality : jpegQualities) {
        QByteArray encoded = encode(canvas, quality);
        if (encoded.isEmpty())
            continue;
        result = std::move(encoded);
        if (result.size() <= targetBytes)
            break;
    }
    if (result.isEmpty())
        throw DoverevidError::invalidImage();
    if (result.size() > hardLimitBytes)
        throw DoverevidError::requestTooLarge();
    return result;
}

} // namespace ChatCapturePolicy
