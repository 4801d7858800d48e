// The design's colours and fonts.

#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWTokens.h"

#include "ui/design/DesignTestSupport.h"

#include <QFontInfo>
#include <QLabel>
#include <QRawFont>

using namespace Qt::Literals::StringLiterals;

// Checks the design's constants against literal values, and its fonts against what Qt resolves
// them to. The colour test walks a table and compares 8-bit channels and opacity. The font tests
// go through QFontInfo, which reports the font matched rather than the one asked for, and through
// QRawFont for the characters a face covers, so they need the Noto CJK families to be available to
// the process. The tables repeat the values on purpose: a changed constant has to be changed in
// its row too.
TEST(DesignColours, AreTheDesignsSRGBValues)
{
    struct Row
    {
        const char* name;
        QColor colour;
        int red, green, blue;
        // Rows that give no opacity are opaque; the modal backdrop and the dialog shadow are the
        // two that give one.
        qreal opacity = 1;
    };
    const Row rows[] = {
        {"brandBlue", TWTokens::brandBlue, 36, 99, 236},
        {"mainText", TWTokens::mainText, 21, 34, 58},
        {"secondaryText", TWTokens::secondaryText, 88, 105, 129},
        {"divider", TWTokens::divider, 225, 231, 240},
        {"appBackground", TWTokens::appBackground, 245, 247, 251},
        {"surface", TWTokens::surface, 255, 255, 255},
        {"weChatGreen", TWTokens::weChatGreen, 8, 124, 77},
        {"success", TWTokens::success, 34, 160, 107},
        {"warning", TWTokens::warning, 217, 139, 23},
        {"danger", TWTokens::danger, 214, 69, 69},
        {"sidebar", FixedColors::sidebar, 243, 246, 251},
        {"account card", FixedColors::accountCard, 232, 236, 241},
        {"modal backdrop", FixedColors::modalBackdrop, 21, 34, 58, 0.22},
        {"word chip", FixedColors::wordChip, 245, 247, 250},
        {"rule table header", FixedColors::ruleTableHeader, 247, 249, 252},
        {"permission tile", FixedColors::permissionTile, 248, 250, 253},
        {"card pattern base", FixedColors::cardPatternBase, 248, 250, 253},
        {"library border", FixedColors::libraryBorder, 220, 228, 240},
        {"library outlined text", FixedColors::libraryOutlinedText, 52, 105, 189},
        {"library heading title", FixedColors::libraryHeadingTitle, 23, 32, 51},
        {"library heading subtitle", FixedColors::libraryHeadingSubtitle, 109, 122, 144},
        {"Markdown text (0.11, 0.15, 0.22)", FixedColors::markdownText, 28, 38, 56},
        {"Markdown ruler (white 0.985)", FixedColors::markdownRuler, 251, 251, 251},
        {"library dialog shadow", FixedColors::libraryDialogShadow, 35, 48, 69, 0.18},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // red(), green() and blue() convert from other colour models, so a colour held as HSV
        // could pass on its channels alone.
        EXPECT_EQ(row.colour.spec(), QColor::Rgb);
        EXPECT_EQ(row.colour.red(), row.red);
        EXPECT_EQ(row.colour.green(), row.green);
        EXPECT_EQ(row.colour.blue(), row.blue);
        // Half an 8-bit step. An opacity of 0.22 may be stored as 56/255 = 0.2196, off by 0.0004
        // and accepted; 57/255 = 0.2235 is off by 0.0035 and fails.
        EXPECT_NEAR(row.colour.alphaF(), row.opacity, 0.5 / 255);
    }
}

TEST(DesignFonts, AreNotoSansCJKAtPixelSizesInRegularOrBold)
{
    struct Row
    {
        const char* name;
        QFont font;
        int pixels;
        int weight;
    };
    // Weights between the two drawn ones have to land on one of them: Light and Medium on Normal,
    // DemiBold on Bold.
    const Row rows[] = {
        {"regular", TWFonts::system(13), 13, QFont::Normal},
        {"medium draws regular", TWFonts::system(11, QFont::Medium), 11, QFont::Normal},
        {"semibold draws bold", TWFonts::system(22, QFont::DemiBold), 22, QFont::Bold},
        {"bold", TWFonts::system(16, QFont::Bold), 16, QFont::Bold},
        {"light draws regular", TWFonts::system(12, QFont::Light), 12, QFont::Normal},
        {"platform default", TWFonts::platformDefault(), 13, QFont::Normal},
        {"caption", TWFonts::caption(), 10, QFont::Normal},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QFontInfo used(row.font);
        EXPECT_EQ(used.family(), u"Noto Sans CJK SC"_s);
        EXPECT_EQ(used.pixelSize(), row.pixels);
        EXPECT_EQ(used.weight(), row.weight);
        // Latin from the same face as Chinese.
        const QRawFont face = QRawFont::fromFont(row.font);
        // A raw font is one physical face without fallback, so both characters found here cannot
        // come from two different fonts.
        EXPECT_TRUE(face.supportsCharacter(u'A'));
        EXPECT_TRUE(face.supportsCharacter(QChar(0x58F0))); // 声
    }
}

TEST(DesignFonts, TheApplicationFontIsThePlatformDefault)
{
    DesignTest::installStyle();
    // The label is given no font of its own, so it reports the application's font as
    // installStyle() left it.
    QLabel latin(u"Settings 设置"_s);
    const QFontInfo used(latin.font());
    EXPECT_EQ(used.family(), u"Noto Sans CJK SC"_s);
    EXPECT_EQ(used.pixelSize(), 13);
    EXPECT_EQ(used.weight(), QFont::Normal);
}

TEST(DesignFonts, TheMonospacedFontGivesLatinAndDigitsOneCellWidth)
{
    const QFont font = TWFonts::monospaced(12);
    const QFontInfo used(font);
    EXPECT_EQ(used.family(), u"Noto Sans Mono CJK SC"_s);
    EXPECT_EQ(used.pixelSize(), 12);
    EXPECT_EQ(used.weight(), QFont::Normal);
    const QFontMetricsF metrics(font);
    // In a proportional font 'i' is much narrower than 'W', so a proportional fallback would fail
    // here.
    EXPECT_EQ(metrics.horizontalAdvance(u'i'), metrics.horizontalAdvance(u'W'));
    EXPECT_EQ(metrics.horizontalAdvance(u'1'), metrics.horizontalAdvance(u'8'));
    EXPECT_TRUE(QRawFont::fromFont(font).supportsCharacter(QChar(0x58F0))); // 声
}
