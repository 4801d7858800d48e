/*
 * Measures and paints a word with a remove glyph at its trailing end. The layout runs from the
 * right: the glyph is placed from the chip's edge, the text gets the width left over, and the word
 * is cut to that width. Painting and the click area both start from the same glyph rectangle, so
 * they stay aligned. The size hint adds up the same paddings and gaps and has to change together
 * with them.
 */
#include "ui/pages/glossary/WordChipDelegate.h"

#include "ui/design/FixedColors.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWTokens.h"
#include "ui/pages/glossary/GlossaryListView.h"

#include <QPainter>
#include <QPainterPath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Room around the glyph that still takes the click, as a button's frame would.
constexpr int hitMargin = 4;
constexpr qreal outlineOpacity = 0.75;

QFont textFont()
{
    return TWFonts::system(WordChipDelegate::textPixels);
}

} // namespace

WordChipDelegate::WordChipDelegate(QObject* parent) : RemovableEntryDelegate(u"删除词条"_s, parent) {}

QSize WordChipDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QFontMetrics metrics(textFont());
    const int height = verticalPadding + std::max(metrics.height(), removePixels) + verticalPadding;
    // With a cell width set, the word's own length no longer counts, and a long word is cut when
    // painted.
    if (const auto* view = qobject_cast<const GlossaryListView*>(option.widget); view && view->cellWidth() > 0)
        return {view->cellWidth(), height};
    const int text = metrics.horizontalAdvance(index.data().toString());
    // A word 24 px wide asks for 10 + 24 + 14 + 9 + 10 = 67 px, and textRect() gives back exactly
    // 24 px in a chip of that width.
    return {horizontalPadding + text + 2 * spacing + removePixels + horizontalPadding, height};
}

QRect WordChipDelegate::glyphRect(const QStyleOptionViewItem& option) const
{
    const QRect& chip = option.rect;
    // QRect::right() is the last pixel inside, hence the + 1 to reach the true edge.
    return {chip.right() + 1 - horizontalPadding - removePixels, chip.top() + (chip.height() - removePixels) / 2,
            removePixels, removePixels};
}

QRect WordChipDelegate::removeRect(const QStyleOptionViewItem& option) const
{
    // The 9 px glyph takes clicks over 17 px, cut to the chip so that the area does not reach into
    // a neighbour.
    return glyphRect(option).adjusted(-hitMargin, -hitMargin, hitMargin, hitMargin).intersected(option.rect);
}

QRect WordChipDelegate::textRect(const QStyleOptionViewItem& option) const
{
    const QRect& chip = option.rect;
    // The word, a flexible space of at least nothing, then the control, each pair `spacing` apart.
    const int right = glyphRect(option).left() - 2 * spacing;
    // A chip too narrow for glyph and gaps gets a text width of 0, not a negative one.
    return {chip.left() + horizontalPadding, chip.top() + verticalPadding,
            std::max(0, right - chip.left() - horizontalPadding), chip.height() - 2 * verticalPadding};
}

QString WordChipDelegate::shownText(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Measured with the font paint() sets; another font here would cut the word at the wrong
    // place.
    return QFontMetrics(textFont())
        .elidedText(index.data().toString(), Qt::ElideRight, textRect(option).width(), Qt::TextSingleLine);
}

void WordChipDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    painter->fillPath(shape, FixedColors::wordChip);
    painter->strokePath(shape, QPen(TWTokens::withOpacity(TWTokens::divider, outlineOpacity), 1));

    painter->setFont(textFont());
    painter->setPen(TWTokens::mainText);
    painter->drawText(textRect(option), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      shownText(option, index));
    SymbolIcon::paint(*painter, u"xmark"_s, glyphRect(option), TWTokens::secondaryText, removePixels,
                      SymbolIcon::Weight::semibold);
    painter->restore();
    if (showsFocus(option))
        TWStyle::drawFocusRing(*painter, option.rect, cornerRadius);
}
