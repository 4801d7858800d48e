// The messenger table and the picture's size and compression.

#include "platform/desktop/ChatCapturePolicy.h"

#include "domain/ai/DoverevidError.h"

#include "support/TestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The whole identifier has to match, with letter case ignored; a bundle identifier and a window
// class lead to the same display name.
TEST(ChatCapturePolicy, MessengersByLowerCasedIdentifierOrLinuxWindowClass)
{
    struct Row
    {
        QString identifier;
        std::optional<QString> name;
    };
    // The rows without a name are near misses: a longer identifier, a space before or after, two
    // classes joined by a semicolon, the separator alone. A lookup by substring would wrongly
    // accept some of them.
    const Row rows[] = {
        {u"com.tencent.xinwechat"_s, u"微信"_s},
        {u"COM.TENCENT.XINWECHAT"_s, u"微信"_s},
        {u"com.tencent.WeWorkMac"_s, u"企业微信"_s},
        {u"com.bytedance.macos.feishu"_s, u"飞书"_s},
        {u"com.larksuite.lark"_s, u"飞书"_s},
        {u"com.alibaba.DingTalkMac"_s, u"钉钉"_s},
        // The window classes of the Linux clients the build ships with.
        {u"wechat"_s, u"微信"_s},
        {u"WeChat"_s, u"微信"_s},
        {u"wechat.exe"_s, u"微信"_s},
        {u"electronic-wechat"_s, u"微信"_s},
        {u"WXWork.exe"_s, u"企业微信"_s},
        {u"wecom"_s, u"企业微信"_s},
        {u"Feishu"_s, u"飞书"_s},
        {u"bytedance-feishu"_s, u"飞书"_s},
        {u"Lark"_s, u"飞书"_s},
        {u"bytedance-lark"_s, u"飞书"_s},
        {u"DingTalk"_s, u"钉钉"_s},
        {u"com.alibabainc.dingtalk"_s, u"钉钉"_s},
        {u""_s, std::nullopt},
        {u"com.tencent.xinwechat.helper"_s, std::nullopt},
        {u" com.tencent.xinwechat"_s, std::nullopt},
        {u"wechat "_s, std::nullopt},
        {u"wechat.exe;wecom"_s, std::nullopt},
        {u";"_s, std::nullopt},
        {u"XTerm"_s, std::nullopt},
        {u"wechatdevtools"_s, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.identifier.toStdString());
        EXPECT_EQ(ChatCapturePolicy::applicationName(row.identifier), row.name);
    }
}

TEST(ChatCapturePolicy, OutputSizeShrinksToTheLongestSideAndNeverReachesZero)
{
    struct Row
    {
        int width, height;
        QSize expected;
    };
    // One scale serves both sides, and smaller pictures are not enlarged. For 800 x 2400 it is
    // 1280 / 2400, so the width becomes 426.67 and rounds to 427. For 3000 x 1 the height would be
    // 0.43 and round to zero, so it is held at 1.
    const Row rows[] = {
        {2560, 1600, {1280, 800}},
        {800, 2400, {427, 1280}},
        {1000, 700, {1000, 700}},
        {3000, 1, {1280, 1}},
        {0, 0, {1, 1}},
        {1280, 1280, {1280, 1280}},
        {1281, 640, {1280, 640}},
        // 2.5 rounds away from zero.
        {2560, 5, {1280, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
        EXPECT_EQ(ChatCapturePolicy::outputSize(row.width, row.height), row.expected);
    }
}

// Stands for the JPEG encoder: answers each call with the next scripted length (0: the encoding
// fails), the bytes telling which call made them.
struct CountingEncoder
{
    QList<qsizetype> lengths;
    // One entry per call, in order, so its length is also the number of calls so far.
    QList<int> qualities;
    QList<QImage> images;

    ChatCapturePolicy::JPEGEncoder encoder()
    {
        // The returned function keeps a pointer to this object, which must therefore outlive every
        // call to it.
        return [this](const QImage& image, int quality) {
            qualities.append(quality);
            images.append(image);
            // The quality was appended above, so the first call sees a size of 1 and reads entry
            // 0. Calls beyond the script get 0, a failed encoding.
            const qsizetype length = lengths.value(qualities.size() - 1);
            // The first call fills its bytes with '1', the second with '2', so the first byte of a
            // result names the call that made it.
            return QByteArray(length, char('0' + qualities.size()));
        };
    }
};

TEST(ChatCapturePolicy, CompressionStopsAtTheTargetAndKeepsTheLastEncoding)
{
    // Above the target of 112'640 bytes but far below the hard limit of 3'145'728, so it forces
    // another try without being an error.
    constexpr qsizetype over = 500'000;
    struct Row
    {
        const char* name;
        QList<qsizetype> lengths;
        int encodings;
        // The call whose bytes are the result, or the error.
        std::variant<int, DoverevidError::Kind> outcome;
    };
    // Both limits are inclusive: 112'640 stops the search and 112'641 goes on; 3'145'728 is
    // returned and one byte more throws. An empty encoding does not end the search: with 0,
    // 500'000 and 100 the third call is the result.
    const Row rows[] = {
        {"first at the target", {112'640}, 1, 1},
        {"second at the target", {112'641, 112'640}, 2, 2},
        {"none reaches the target: the lowest quality's", {over, over - 1, over - 2, over - 3}, 4, 4},
        {"a failing quality keeps the previous", {over, over - 1, 0, 0}, 4, 2},
        {"a failing first quality", {0, over, 100}, 3, 3},
        {"every quality fails", {0, 0, 0, 0}, 4, DoverevidError::Kind::invalidImage},
        {"at the hard limit", {4'000'000, 4'000'000, 4'000'000, 3'145'728}, 4, 4},
        {"above the hard limit",
         {4'000'000, 4'000'000, 4'000'000, 3'145'729},
         4,
         DoverevidError::Kind::requestTooLarge},
    };
    QImage picture(2560, 1600, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new encoder for each row, so call numbers start from 1 again.
        CountingEncoder counting{row.lengths, {}, {}};
        std::variant<int, DoverevidError::Kind> outcome;
        QByteArray jpeg;
        try {
            jpeg = ChatCapturePolicy::compressedJPEG(picture, counting.encoder());
            // Turns the first byte back into the call number. An empty result becomes 0, which no
            // row expects, so it can't pass unnoticed.
            outcome = jpeg.isEmpty() ? 0 : jpeg.front() - '0';
        } catch (const DoverevidError& error) {
            outcome = error.kind();
        }
        // The qualities must be tried in this order and no further than the row says; an extra
        // call makes the lists differ.
        EXPECT_EQ(counting.qualities, QList<int>({78, 72, 68, 64}).first(row.encodings));
        EXPECT_EQ(outcome, row.outcome);
        // Error rows have no bytes to measure. Calls count from 1 and the script from 0, hence the
        // subtraction.
        if (std::holds_alternative<int>(row.outcome)) {
            EXPECT_EQ(jpeg.size(), row.lengths.at(std::get<int>(row.outcome) - 1));
        }
        // Every attempt must receive the reduced picture without alpha, not just the first.
        for (const QImage& encoded : counting.images) {
            EXPECT_EQ(encoded.size(), QSize(1280, 800));
            EXPECT_FALSE(encoded.hasAlphaChannel());
        }
    }
}

TEST(ChatCapturePolicy, TransparentPartsBecomeWhite)
{
    QImage picture(200, 100, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    {
        // The inner scope ends the painting before the picture is handed on.
        QPainter painter(&picture);
        painter.fillRect(QRect(100, 0, 100, 100), Qt::red);
    }
    // 1000 bytes are below the target, so a single encoding is expected.
    CountingEncoder counting{{1000}, {}, {}};
    ChatCapturePolicy::compressedJPEG(picture, counting.encoder());
    ASSERT_EQ(counting.images.size(), 1);
    const QImage& drawn = counting.images.front();
    // These colours are exact because the image is caught before JPEG compression; at 200 x 100 it
    // is not scaled, so the coordinates still hold.
    EXPECT_EQ(drawn.pixel(10, 50), qRgb(255, 255, 255));
    EXPECT_EQ(drawn.pixel(150, 50), qRgb(255, 0, 0));

    // The real encoder: a JPEG of the output size whose transparent half reads back white.
    const QImage decoded = QImage::fromData(ChatCapturePolicy::compressedJPEG(picture), "JPEG");
    ASSERT_EQ(decoded.size(), QSize(200, 100));
    const QColor corner = decoded.pixelColor(10, 50);
    // JPEG is lossy, so near white is enough. The point lies 90 pixels from the red half, away
    // from any colour bleeding at the edge.
    EXPECT_GE(std::min({corner.red(), corner.green(), corner.blue()}), 250);
}

} // namespace
