/*
 * Gives push buttons a flat rounded look by putting one shared proxy style on them. apply()
 * prepares a button; after that Qt calls sizeFromContents for its size and drawControl to paint
 * it, and both pass other kinds of element on to QProxyStyle. The two use the same padding
 * constant, so the width reserved around the label matches the inset it is drawn with.
 */
#include "ui/account/TWPrimaryButtonStyle.h"

#include "ui/shell/TWTokens.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>

namespace {
constexpr int horizontalPadding = 18;
constexpr int minimumHeight = 36;
constexpr qreal cornerRadius = 8;
} // namespace

TWPrimaryButtonStyle::TWPrimaryButtonStyle() = default;

void TWPrimaryButtonStyle::apply(QPushButton& button)
{
    // One style for the process, owned by the application, so it outlives every button.
    static QPointer<TWPrimaryButtonStyle> shared;
    // The QPointer turns null when the application deletes the style, so a later call builds a new
    // one instead of using a dangling pointer.
    if (!shared) {
        shared = new TWPrimaryButtonStyle;
        shared->setParent(qApp);
    }
    // QWidget::setStyle takes no ownership; the parent set above is what frees the style.
    button.setStyle(shared);
    button.setFont(TWTokens::systemFont(13, QFont::DemiBold));
    button.setCursor(Qt::PointingHandCursor);
    button.setMinimumHeight(minimumHeight);
}

void TWPrimaryButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                       const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    // The cast gives null for a null option or one of another type, so `button` can be read below
    // this test.
    if (element != CE_PushButton || !button) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor fill = TWTokens::brandBlue;
    if (button->state & State_Sunken)
        fill.setAlphaF(0.82F);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(button->rect), cornerRadius, cornerRadius);
    painter->fillPath(shape, fill);
    painter->setPen(Qt::white);
    painter->drawText(button->rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0),
                      Qt::AlignCenter | Qt::TextSingleLine | Qt::TextHideMnemonic, button->text);
    painter->restore();
}

QSize TWPrimaryButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                             const QWidget* widget) const
{
    // A label of 60 x 16 gives 60 + 2 * 18 = 96 wide and, by the minimum, 36 high.
    if (type != CT_PushButton)
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    // `size` is the label's own size.
    return {size.width() + 2 * horizontalPadding, std::max(size.height(), minimumHeight)};
}
