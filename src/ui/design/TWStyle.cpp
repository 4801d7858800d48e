/*
 * Restyles Fusion where Qt asks a style for its palette, metrics, rectangles and drawing, and adds
 * key handling and naming to buttons through an event filter. A check box opts into the switch
 * look by a dynamic property on the widget; the metric, rectangle and drawing overrides look it
 * up, so that size, placing and painting agree. Polishing a button installs the style as its
 * filter, and unpolishing takes it off again. One function builds the palette for the application,
 * for tooltips and for Qt's own requests to the style.
 */
#include "ui/design/TWStyle.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWTokens.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>

namespace {

// Both marks live on the widgets as dynamic properties, so the style keeps no list of widgets that
// could go stale.
const char* const switchProperty = "twSwitchLook";
const char* const namedByToolTipProperty = "twNamedByToolTip";

// The switch: a 32 × 18 capsule with a 14 px knob, in a box with room for the focus ring around it.
constexpr int switchWidth = 36;
// The box is the capsule plus the ring on both sides: 32 + 2 * 2 = 36 wide and 18 + 2 * 2 = 22
// high. Change these together with ringWidth.
constexpr int switchHeight = 22;
constexpr int ringWidth = 2;
constexpr int switchSpacing = 6;
constexpr qreal knobInset = 2;
constexpr qreal disabledOpacity = 0.5;
constexpr qreal focusRingRadius = 5;

// Focus alone is not enough: Qt adds State_KeyboardFocusChange when the window's focus was last
// moved by keyboard, so a mouse click brings up no ring.
bool hasKeyboardFocus(const QStyleOption* option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

void drawSwitch(QPainter& painter, const QStyleOption& option)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!(option.state & QStyle::State_Enabled))
        painter.setOpacity(disabledOpacity);
    const QRectF box(option.rect);
    const QRectF track = box.adjusted(ringWidth, ringWidth, -ringWidth, -ringWidth);
    const bool on = option.state & QStyle::State_On;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? TWTokens::brandBlue : TWTokens::divider);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // In a box at 0, 0 the track runs from 2 to 34 and is 18 high, so the knob is 18 - 2 * 2 = 14
    // px wide. Its left edge is at 2 + 2 = 4 when off and at 34 - 2 - 14 = 18 when on.
    const qreal knob = track.height() - 2 * knobInset;
    const qreal x = on ? track.right() - knobInset - knob : track.left() + knobInset;
    painter.setBrush(TWTokens::surface);
    painter.setPen(QPen(TWTokens::withOpacity(TWTokens::mainText, 0.15), 0.5));
    painter.drawEllipse(QRectF(x, track.top() + knobInset, knob, knob));
    painter.restore();
    if (hasKeyboardFocus(&option))
        TWStyle::drawFocusRing(painter, box, box.height() / 2);
}

// An icon-only button is named by its tooltip; a name its maker gave is kept, and one we gave goes when the
// button gets a text of its own.
void nameByToolTip(QAbstractButton& button)
{
    // The mark tells a name given here from one given elsewhere. Without it, a name taken from an
    // earlier tooltip would pass for the maker's own and no longer follow a changed tooltip.
    const bool ours = button.property(namedByToolTipProperty).toBool();
    if (!ours && !button.accessibleName().isEmpty())
        return;
    const QString name = button.text().isEmpty() ? button.toolTip() : QString();
    // With no name to give, only one of ours is worth going on for: it is then cleared below, and
    // its mark with it.
    if (name.isEmpty() && !ours)
        return;
    button.setAccessibleName(name);
    button.setProperty(namedByToolTipProperty, !name.isEmpty());
}

} // namespace

TWStyle::TWStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void TWStyle::install()
{
    // The cast also fails for an application without widgets, which has no widget style to
    // replace.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // A style of this class already in place is kept, so a second call makes no new one.
    // QApplication takes ownership of the style it is given.
    if (!qobject_cast<TWStyle*>(QApplication::style()))
        QApplication::setStyle(new TWStyle);
    // Set explicitly, so that neither a palette set earlier nor the desktop's dark scheme wins.
    const QPalette palette = lightPalette();
    QApplication::setPalette(palette);
    QToolTip::setPalette(palette);
    QApplication::setFont(TWFonts::platformDefault());
    QToolTip::setFont(TWFonts::platformDefault());
    // The desktop's file dialog would come in the desktop's scheme and fonts.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

QPalette TWStyle::lightPalette()
{
    QPalette palette;
    const QColor disabledText = TWTokens::withOpacity(TWTokens::secondaryText, 0.55);
    // Active and Inactive get the same colours, so a window looks no different when it loses
    // focus; only Disabled departs from them. A group left out would keep the default palette's
    // colours.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, TWTokens::appBackground);
        palette.setColor(group, QPalette::WindowText, disabled ? disabledText : TWTokens::mainText);
        palette.setColor(group, QPalette::Base, TWTokens::surface);
        palette.setColor(group, QPalette::AlternateBase, TWTokens::appBackground);
        palette.setColor(group, QPalette::ToolTipBase, TWTokens::surface);
        palette.setColor(group, QPalette::ToolTipText, TWTokens::mainText);
        palette.setColor(group, QPalette::PlaceholderText, TWTokens::secondaryText);
        palette.setColor(group, QPalette::Text, disabled ? disabledText : TWTokens::mainText);
        palette.setColor(group, QPalette::Button, disabled ? TWTokens::appBackground : TWTokens::surface);
        palette.setColor(group, QPalette::ButtonText, disabled ? disabledText : TWTokens::mainText);
        palette.setColor(group, QPalette::BrightText, FixedColors::white);
        palette.setColor(group, QPalette::Light, FixedColors::white);
        palette.setColor(group, QPalette::Midlight, TWTokens::appBackground);
        palette.setColor(group, QPalette::Mid, TWTokens::divider);
        palette.setColor(group, QPalette::Dark, TWTokens::divider.darker(125));
        palette.setColor(group, QPalette::Shadow, TWTokens::secondaryText);
        palette.setColor(group, QPalette::Highlight, disabled ? TWTokens::divider : TWTokens::brandBlue);
        palette.setColor(group, QPalette::HighlightedText, FixedColors::white);
        palette.setColor(group, QPalette::Link, TWTokens::brandBlue);
        palette.setColor(group, QPalette::LinkVisited, TWTokens::brandBlue);
    }
    return palette;
}

void TWStyle::useSwitchLook(QCheckBox& box)
{
    box.setProperty(switchProperty, true);
    // Setting a property neither lays the box out nor repaints it, so both are asked for here.
    box.updateGeometry();
    box.update();
}

bool TWStyle::hasSwitchLook(const QWidget* widget)
{
    // Qt may ask a style for a metric without naming a widget; such calls then go on to Fusion.
    return widget && widget->property(switchProperty).toBool();
}

void TWStyle::drawFocusRing(QPainter& painter, const QRectF& rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(TWTokens::withOpacity(TWTokens::brandBlue, 0.5), ringWidth));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half the 2 px width to keep the ring
    // inside `rect`. The radius shrinks by the same 1 px, from 5 to 4 for instance, and stops at
    // 0.
    const qreal half = ringWidth / 2.0;
    const QRectF ring = rect.adjusted(half, half, -half, -half);
    painter.drawRoundedRect(ring, std::max<qreal>(radius - half, 0), std::max<qreal>(radius - half, 0));
    painter.restore();
}

QPalette TWStyle::standardPalette() const
{
    return lightPalette();
}

void TWStyle::polish(QPalette& palette)
{
    // Whatever palette is passed in is replaced as a whole, not merged.
    palette = lightPalette();
}

void TWStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // Qt moves a filter that is already installed instead of adding it twice, so polishing a
        // button again does not make it act twice on one key.
        button->installEventFilter(this);
        // The tooltip may have been set before the style saw the button; later changes come
        // through eventFilter.
        nameByToolTip(*button);
    }
}

void TWStyle::unpolish(QWidget* widget)
{
    if (qobject_cast<QAbstractButton*>(widget))
        widget->removeEventFilter(this);
    QProxyStyle::unpolish(widget);
}

bool TWStyle::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button)
        return QProxyStyle::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Qt's buttons take Space; Return only in a dialog, and a check box never.
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the keypad carries KeypadModifier, which is therefore masked out. Combinations
        // such as Ctrl+Return are not taken and go on to the button.
        const bool activates = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                               (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (!activates)
            break;
        // Holding the key down clicks once. Repeats, and presses on a disabled button, are still
        // swallowed by the return below, so they don't travel on to a dialog's default button.
        if (button->isEnabled() && !key->isAutoRepeat())
            button->click();
        return true;
    }
    // These two events are the only moments the name is looked at again after polishing. A text
    // set on a visible button therefore takes effect on its name at the next of them.
    case QEvent::ToolTipChange:
    case QEvent::Show:
        nameByToolTip(*button);
        break;
    default:
        break;
    }
    return QProxyStyle::eventFilter(watched, event);
}

void TWStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_CheckBox || !button || !hasSwitchLook(widget)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // Fusion places a check box's parts itself: the label first, then the switch.
    QStyleOptionButton part = *button;
    // Both rectangles come from subElementRect, which puts the switch at the right edge and the
    // label to its left.
    part.rect = subElementRect(SE_CheckBoxIndicator, button, widget);
    drawPrimitive(PE_IndicatorCheckBox, &part, painter, widget);
    part.rect = subElementRect(SE_CheckBoxContents, button, widget);
    // This call comes back into this function with another element, takes the branch at the top
    // and lets Fusion draw the label.
    drawControl(CE_CheckBoxLabel, &part, painter, widget);
}

void TWStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    if (element == PE_FrameFocusRect) {
        // The return below holds in either case, so Fusion's own focus frame is not drawn. An
        // invalid rectangle, such as the one subElementRect gives for a switch, draws nothing.
        if (hasKeyboardFocus(option) && option->rect.isValid())
            drawFocusRing(*painter, option->rect, focusRingRadius);
        return;
    }
    if (element == PE_IndicatorCheckBox && hasSwitchLook(widget)) {
        drawSwitch(*painter, *option);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

int TWStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    // The base style works out a check box's size from these metrics, so they must match the
    // rectangles in subElementRect.
    if (hasSwitchLook(widget)) {
        switch (metric) {
        case PM_IndicatorWidth:
            return switchWidth;
        case PM_IndicatorHeight:
            return switchHeight;
        case PM_CheckBoxLabelSpacing:
            return switchSpacing;
        default:
            break;
        }
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QRect TWStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    if (hasSwitchLook(widget)) {
        const QRect r = option->rect;
        switch (element) {
        case SE_CheckBoxIndicator:
            // QRect::right() is left + width - 1, hence the + 1. In a row 200 px wide from 0, the
            // switch starts at 199 + 1 - 36 = 164 and the label gets 200 - 36 - 6 = 158, which
            // leaves the 6 px gap.
            return {r.right() + 1 - switchWidth, r.top() + (r.height() - switchHeight) / 2, switchWidth, switchHeight};
        case SE_CheckBoxContents:
            return {r.left(), r.top(), std::max(r.width() - switchWidth - switchSpacing, 0), r.height()};
        case SE_CheckBoxFocusRect:
            // The switch draws its own ring.
            return {};
        case SE_CheckBoxClickRect:
            // The full row takes clicks, the gap between label and switch included.
            return r;
        default:
            break;
        }
    }
    return QProxyStyle::subElementRect(element, option, widget);
}
