/*
 * Gives push buttons a shared style that measures and paints them as a filled shape with an icon
 * and text. apply() sets the style, font, icon and minimum height on the button; Qt then calls
 * sizeFromContents() for its size and drawControl() for its look. Both work from the same padding,
 * icon spacing and font metrics, so a change to one must be matched in the other. Other elements
 * and sizes go to the base style.
 */
#include "ui/design/TWPrimaryButtonStyle.h"

#include "ui/design/FixedColors.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWTokens.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>

namespace {
// The symbol has the text's size.
constexpr int symbolPixels = 13;
constexpr qreal focusRingWidth = 1.5;
} // namespace

TWPrimaryButtonStyle::TWPrimaryButtonStyle() = default;

void TWPrimaryButtonStyle::apply(QPushButton& button, const QString& symbol)
{
    // One style for the process, owned by the application, so it outlives every button.
    static QPointer<TWPrimaryButtonStyle> shared;
    // The guarded pointer turns null when the application deletes the style, so a later call makes
    // a new one. QWidget::setStyle() takes no ownership, hence the explicit parent.
    if (!shared) {
        shared = new TWPrimaryButtonStyle;
        shared->setParent(qApp);
    }
    button.setStyle(shared);
    button.setFont(TWFonts::system(13, QFont::DemiBold));
    button.setCursor(Qt::PointingHandCursor);
    button.setMinimumHeight(minimumHeight);
    if (!symbol.isEmpty()) {
        button.setIcon(SymbolIcon::make(symbol, FixedColors::white, SymbolIcon::Weight::semibold));
        // A symbol's em is 24/20 of its size.
        const int em = qRound(symbolPixels * 24 / 20.0);
        // 13 * 24 / 20.0 is 15.6, rounded to an icon 16 px square.
        button.setIconSize(QSize(em, em));
    }
}

void TWPrimaryButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                       const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !button) {
        TWStyle::drawControl(element, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(button->rect), cornerRadius, cornerRadius);
    painter->fillPath(
        shape, TWTokens::withOpacity(TWTokens::brandBlue, (button->state & State_Sunken) ? pressedOpacity : 1.0));

    // The symbol and the text side by side, centred together.
    const QFontMetrics metrics(button->fontMetrics);
    const int textWidth = metrics.horizontalAdvance(button->text);
    const bool hasIcon = !button->icon.isNull();
    const int iconWidth = hasIcon ? button->iconSize.width() + iconSpacing : 0;
    const QRect content = button->rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    // With a button 120 wide, the content starts at 18 and is 84 wide; a 16 px icon with its
    // spacing takes 22 and a text 52, so the pair starts at 18 + (84 - 22 - 52) / 2 = 23. When the
    // pair is too wide, the maximum holds it at the padding and the text is elided.
    const int left = content.left() + std::max(0, (content.width() - iconWidth - textWidth) / 2);
    if (hasIcon) {
        // In a rectangle 36 high from 0, QRect's centre is row 17, so a 16 px icon starts at 17 -
        // 8 + 1 = 10, with 10 rows free above and below.
        const QRect iconRect(QPoint(left, content.center().y() - button->iconSize.height() / 2 + 1), button->iconSize);
        button->icon.paint(painter, iconRect);
    }
    painter->setPen(FixedColors::white);
    // QRect::right() is the last column inside, hence the + 1; in the example above 102 - 23 - 22
    // leaves 57 for the text.
    const QRect textRect(left + iconWidth, content.top(), content.right() + 1 - left - iconWidth, content.height());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextHideMnemonic,
                      metrics.elidedText(button->text, Qt::ElideRight, textRect.width()));
    painter->restore();

    // The ring shows only when focus was moved by keyboard, not after a click.
    if ((button->state & State_HasFocus) && (button->state & State_KeyboardFocusChange)) {
        // The application's blue ring would vanish on the blue: a white one inside the edge instead.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(FixedColors::white, focusRingWidth));
        painter->setBrush(Qt::NoBrush);
        const qreal inset = 3;
        // The radius shrinks with the inset, 8 - 3 = 5, which keeps the ring parallel to the
        // button's corners.
        painter->drawRoundedRect(QRectF(button->rect).adjusted(inset, inset, -inset, -inset), cornerRadius - inset,
                                 cornerRadius - inset);
        painter->restore();
    }
}

QSize TWPrimaryButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                             const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (type != CT_PushButton || !button)
        return TWStyle::sizeFromContents(type, option, size, widget);
    // `size` is the label's own: the text, and the icon with Qt's own spacing when there is one.
    const QFontMetrics metrics(button->fontMetrics);
    int width = metrics.horizontalAdvance(button->text);
    if (!button->icon.isNull())
        width += button->iconSize.width() + iconSpacing;
    // A text of 52 with a 16 px icon gives 52 + 22 + 36 = 110, the width at which drawControl()
    // has no slack and elides nothing.
    return {width + 2 * horizontalPadding, std::max(size.height(), minimumHeight)};
}
