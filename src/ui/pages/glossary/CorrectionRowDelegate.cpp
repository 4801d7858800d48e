/*
 * Lays out and paints one rule row. The rectangles all derive from option.rect: contentRect()
 * takes off the padding and the divider, heardRect() halves what the remove column and the gaps
 * leave, and replacementRect() is the same rectangle moved right. The shown texts are elided to
 * the widths of these rectangles and paint() draws them in the same ones, so a change to the
 * layout carries over to the cutting.
 */
#include "ui/pages/glossary/CorrectionRowDelegate.h"

#include "ui/design/SymbolIcon.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWTokens.h"
#include "ui/pages/glossary/GlossaryListModel.h"

#include <QPainter>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qreal focusRadius = 4;

QFont textFont()
{
    return TWFonts::system(CorrectionRowDelegate::textPixels);
}

QString elided(const QString& text, int width)
{
    return QFontMetrics(textFont()).elidedText(text, Qt::ElideRight, width, Qt::TextSingleLine);
}

} // namespace

CorrectionRowDelegate::CorrectionRowDelegate(QObject* parent) : RemovableEntryDelegate(u"删除规则"_s, parent) {}

QSize CorrectionRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The width is the view's: the texts are cut to it, never scrolled sideways.
    const int height = verticalPadding + std::max(QFontMetrics(textFont()).height(), textPixels) + verticalPadding;
    // The width is just the fixed parts, 8 + 16 + 34 = 58. With a font 14 px high the height is 8
    // + 14 + 8 + 1 = 31.
    return {2 * horizontalPadding + spacing * 2 + removeColumnWidth, height + dividerHeight};
}

QRect CorrectionRowDelegate::contentRect(const QStyleOptionViewItem& option) const
{
    return option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding,
                                -verticalPadding - dividerHeight);
}

QRect CorrectionRowDelegate::heardRect(const QStyleOptionViewItem& option) const
{
    const QRect content = contentRect(option);
    // A row 400 px wide has 392 px of content, so each text gets (392 - 34 - 16) / 2 = 171. A row
    // too narrow for the fixed parts gives 0, not a negative width.
    const int textWidth = std::max(0, (content.width() - removeColumnWidth - 2 * spacing) / 2);
    return {content.left(), content.top(), textWidth, content.height()};
}

QRect CorrectionRowDelegate::replacementRect(const QStyleOptionViewItem& option) const
{
    const QRect heard = heardRect(option);
    return heard.translated(heard.width() + spacing, 0);
}

QRect CorrectionRowDelegate::removeRect(const QStyleOptionViewItem& option) const
{
    const QRect content = contentRect(option);
    // QRect::right() is the last pixel inside, hence the + 1. The area takes the row's full height
    // above the divider, padding included.
    return {content.right() + 1 - removeColumnWidth, option.rect.top(), removeColumnWidth,
            option.rect.height() - dividerHeight};
}

QString CorrectionRowDelegate::shownHeard(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return elided(index.data().toString(), heardRect(option).width());
}

QString CorrectionRowDelegate::shownReplacement(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return elided(index.data(GlossaryListModel::replacementRole).toString(), replacementRect(option).width());
}

void CorrectionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setFont(textFont());
    painter->setPen(TWTokens::mainText);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    painter->drawText(heardRect(option), flags, shownHeard(option, index));
    painter->drawText(replacementRect(option), flags, shownReplacement(option, index));
    SymbolIcon::paint(*painter, u"trash"_s, removeRect(option), TWTokens::danger, textPixels);
    const QRect& row = option.rect;
    painter->fillRect(QRect(row.left(), row.bottom() + 1 - dividerHeight, row.width(), dividerHeight),
                      TWTokens::divider);
    painter->restore();
    // Drawn after restore(), so the ring does not inherit the font and pen set for the texts.
    if (showsFocus(option))
        TWStyle::drawFocusRing(*painter, QRectF(row.adjusted(0, 0, 0, -dividerHeight)), focusRadius);
}
