// Symbols: the names the views use, the glyphs of the symbol font, weights and icons.

#include "ui/design/SymbolIcon.h"
#include "ui/design/SymbolTable.h"
#include "ui/design/TWTokens.h"

#include "ui/design/DesignTestSupport.h"

#include <QPixmap>
#include <QRawFont>

using namespace Qt::Literals::StringLiterals;

// Symbol names are followed from the lookup table, through the glyphs of the symbol font, to
// rendered images and icons. The table tests check that names resolve and that unknown ones share
// a fallback. The icon tests then measure pixels, using the ink sum and ink bounds from DesignTest
// to judge weight, position, colour and the disabled look. No test depends on state left by
// another.
TEST(SymbolTable, HoldsEverySymbolTheViewsName)
{
    const char* const named[] = {
        // The sidebar, the account card and its menu.
        "house", "circle.grid.2x2", "mic", "person.crop.square", "doc", "book.closed", "gearshape",
        "person.crop.circle", "questionmark.circle", "rectangle.portrait.and.arrow.right", "chevron.right",
        // Home, glossary, input modes, settings, models, updates.
        "mic.fill", "doc.text", "clipboard", "clock", "square.and.arrow.down", "plus", "xmark", "arrow.right", "trash",
        "waveform", "wand.and.stars", "checkmark.circle.fill", "circle", "accessibility", "keyboard",
        "rectangle.dashed.badge.record", "internaldrive", "cloud", "arrow.down.circle", "arrow.clockwise",
        "questionmark.square",
        // Roles and materials.
        "arrow.uturn.backward", "arrow.uturn.forward", "list.bullet", "doc.on.clipboard", "doc.text.magnifyingglass",
        // The account dialogs, the tray and the recording overlay.
        "person.crop.circle.badge.exclamationmark", "person.fill", "exclamationmark.circle", "ellipsis.bubble",
        "ellipsis.bubble.fill", "exclamationmark.triangle"};
    for (const char* name : named)
        EXPECT_TRUE(SymbolTable::contains(QString::fromUtf8(name))) << name;
}

TEST(SymbolTable, EveryNameIsAGlyphOfTheSymbolFont)
{
    // Stops here if the font is missing, since every check in the loop below would then fail for
    // the same reason.
    ASSERT_TRUE(SymbolIcon::fontLoaded());
    const QRawFont& font = SymbolIcon::font();
    EXPECT_EQ(font.familyName(), u"Material Icons"_s);
    for (const QString& name : SymbolTable::names()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(font.supportsCharacter(SymbolTable::codePoint(name)));
        // Ink is a sum of alpha, so the limit of 24 * 255 = 6120 equals 24 fully opaque pixels out
        // of the 576 in the image; a blank or barely marked picture stays below it.
        EXPECT_GT(DesignTest::ink(SymbolIcon::image(name, TWTokens::mainText, 24)), 24 * 255);
    }
}

TEST(SymbolTable, AnUnknownNameIsDrawnAsTheQuestionMarkSquare)
{
    // "House" differs from the known "house" only in its capital, so this row pins the lookup as
    // case-sensitive; the null string has to take the same fallback.
    for (const QString& name : {u"no.such.symbol"_s, QString(), u"House"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(SymbolTable::contains(name));
        EXPECT_EQ(SymbolTable::codePoint(name), SymbolTable::codePoint(u"questionmark.square"_s));
        EXPECT_EQ(SymbolIcon::image(name, TWTokens::mainText, 32),
                  SymbolIcon::image(u"questionmark.square"_s, TWTokens::mainText, 32));
    }
    // Without this check the comparisons above would also pass if every name were drawn as the
    // fallback.
    EXPECT_NE(SymbolIcon::image(u"house"_s, TWTokens::mainText, 32),
              SymbolIcon::image(u"questionmark.square"_s, TWTokens::mainText, 32));
}

TEST(SymbolIcon, IsCentredInItsFrameAndSemiboldIsTheGlyphStrokedHalfAPixel)
{
    for (const QString& name : {u"house"_s, u"chevron.right"_s, u"plus"_s, u"book.closed"_s}) {
        SCOPED_TRACE(name.toStdString());
        const QImage regular = SymbolIcon::image(name, TWTokens::mainText, 40);
        const QImage semibold = SymbolIcon::image(name, TWTokens::mainText, 40, SymbolIcon::Weight::semibold);
        const QRect thin = DesignTest::inkBounds(regular);
        const QRect bold = DesignTest::inkBounds(semibold);
        // QRect::center() rounds to whole pixels: ink in columns 4 to 35 has its centre at 19,
        // which the tolerance of one pixel around 20 accepts.
        EXPECT_LE(std::abs(thin.center().x() - 20), 1);
        EXPECT_LE(std::abs(thin.center().y() - 20), 1);
        // Total alpha is compared instead of the bounds, because a thin stroke may only darken
        // edge pixels and leave the bounding rectangle unchanged.
        EXPECT_GT(DesignTest::ink(semibold), DesignTest::ink(regular));
        // A quarter of a pixel more on every side: at most one more pixel row or column each way.
        EXPECT_TRUE(thin.adjusted(-1, -1, 1, 1).contains(bold));
        // Drawn in the colour given.
        bool opaque = false;
        for (int y = thin.top(); y <= thin.bottom(); ++y) {
            for (int x = thin.left(); x <= thin.right(); ++x) {
                const QColor pixel = regular.pixelColor(x, y);
                // Partly covered edge pixels are skipped, and the flag makes sure that at least
                // one comparison took place; otherwise a glyph without a solid pixel would pass
                // unchecked.
                if (pixel.alpha() == 255) {
                    opaque = true;
                    EXPECT_EQ(pixel, TWTokens::mainText);
                }
            }
        }
        EXPECT_TRUE(opaque);
    }
}

TEST(SymbolIcon, AnIconDrawsAtAnySizeAndFadesWhenDisabled)
{
    const QIcon icon = SymbolIcon::make(u"mic.fill"_s, TWTokens::brandBlue);
    EXPECT_FALSE(icon.isNull());
    for (const int side : {16, 22, 32, 64}) {
        SCOPED_TRACE(side);
        const QImage normal = icon.pixmap(side, side).toImage();
        const QImage disabled = icon.pixmap(QSize(side, side), QIcon::Disabled).toImage();
        // The loops below read every coordinate up to side, so a picture of another size must end
        // the test first.
        ASSERT_EQ(normal.size(), QSize(side, side));
        int strongest = 0;
        int strongestDisabled = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                strongest = std::max(strongest, normal.pixelColor(x, y).alpha());
                strongestDisabled = std::max(strongestDisabled, disabled.pixelColor(x, y).alpha());
            }
        }
        EXPECT_EQ(strongest, 255);
        // The strongest alpha stands for the opacity of the whole icon: 102 of 255 is 40 percent,
        // and values from 100 to 104 pass.
        EXPECT_NEAR(strongestDisabled, 102, 2);
    }
}
