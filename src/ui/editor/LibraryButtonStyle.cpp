/*
 * Draws and measures push buttons in the library's variants, picked by two flags: primary or
 * outlined, normal or compact. apply() finds the shared style object for the pair and takes the
 * button's font size and minimum height from that same object. Later Qt calls sizeFromContents()
 * when a layout asks for the button's size, and drawControl() when it paints. Both use the same
 * padding, so a button given its own size hint shows its text whole. Elements other than push
 * buttons go on to TWStyle.
 */
#include "ui/editor/LibraryButtonStyle.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWTokens.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>

#include <cmath>

namespace {
constexpr qreal focusRingWidth = 1.5;
} // namespace

LibraryButtonStyle::LibraryButtonStyle(bool primary, bool compact) : m_primary(primary), m_compact(compact) {}

void LibraryButtonStyle::apply(QPushButton& button, bool primary, bool compact)
{
    // One style per variant for the process, owned by the application, so it outlives every button.
    static QPointer<LibraryButtonStyle> shared[2][2];
    // Indexed by the two flags: an outlined normal button uses [0][0], a primary compact one
    // [1][1].
    QPointer<LibraryButtonStyle>& style = shared[primary ? 1 : 0][compact ? 1 : 0];
    // The pointer is null before the first use and again once the application has deleted the
    // style, so a stale object is never handed out.
    if (!style) {
        style = new LibraryButtonStyle(primary, compact);
        style->setParent(qApp);
    }
    // setStyle() takes no ownership, so the style needs the application as its parent.
    button.setStyle(style);
    button.setFont(TWFonts::system(style->fontPixels(), primary ? QFont::Medium : QFont::Normal));
    button.setCursor(Qt::PointingHandCursor);
    button.setMinimumHeight(style->minimumHeight());
    button.updateGeometry();
}

void LibraryButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    // The cast gives null for an option of another type, so the code below can rely on a button
    // option.
    if (element != CE_PushButton || !button) {
        TWStyle::drawControl(element, option, painter, widget);
        return;
    }
    const QRectF frame(button->rect);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (m_primary) {
        QPainterPath shape;
        shape.addRoundedRect(frame, cornerRadius, cornerRadius);
        const bool pressed = button->state & State_Sunken;
        painter->fillPath(shape, TWTokens::withOpacity(TWTokens::brandBlue, pressed ? pressedOpacity : 1.0));
    } else {
        // The outline's 1 px lies inside the button.
        QPainterPath shape;
        // Half a pixel in, the pen's 1 px covers exactly the outermost pixel: on a 100 px wide
        // button the path runs from 0.5 to 99.5. The radius shrinks by the same half, to 7.5, to
        // keep the corners concentric.
        shape.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
        painter->fillPath(shape, FixedColors::white);
        painter->strokePath(shape, QPen(FixedColors::libraryBorder, 1));
    }
    const QFontMetrics metrics(button->fontMetrics);
    // A normal button 100 px wide leaves 64 px for the text; longer text is elided.
    const QRect content = button->rect.adjusted(horizontalPadding(), 0, -horizontalPadding(), 0);
    painter->setPen(m_primary ? FixedColors::white : FixedColors::libraryOutlinedText);
    painter->drawText(content, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextHideMnemonic,
                      metrics.elidedText(button->text, Qt::ElideRight, content.width()));
    painter->restore();

    // Both flags are needed: focus gained by a mouse click draws no ring.
    if ((button->state & State_HasFocus) && (button->state & State_KeyboardFocusChange)) {
        if (!m_primary) {
            drawFocusRing(*painter, frame, cornerRadius);
            return;
        }
        // The application's blue ring would vanish on the blue: a white one inside the edge instead.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(FixedColors::white, focusRingWidth));
        painter->setBrush(Qt::NoBrush);
        const qreal inset = 3;
        painter->drawRoundedRect(frame.adjusted(inset, inset, -inset, -inset), cornerRadius - inset,
                                 cornerRadius - inset);
        painter->restore();
    }
}

QSize LibraryButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                           const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (type != CT_PushButton || !button)
        return TWStyle::sizeFromContents(type, option, size, widget);
    const QFontMetrics metrics(button->fontMetrics);
    // Rounded up: a width rounded to the nearest pixel can be a fraction short, and the text then ends in "…".
    const int text = int(std::ceil(QFontMetricsF(button->fontMetrics).horizontalAdvance(button->text)));
    // A text 40.2 px wide counts as 41, so a normal button asks for 41 + 36 = 77 px, and
    // drawControl() gets the 41 back after taking off the padding.
    return {text + 2 * horizontalPadding(), std::max(metrics.height(), minimumHeight())};
}
