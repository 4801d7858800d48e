/*
 * A widget that hands its symbol, size, colour and weight to SymbolIcon at each paint. Its
 * constructor also registers an accessibility factory that answers for these widgets with an
 * object marked invisible and without text.
 */
#include "ui/design/SymbolLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace {

// What assistive technology sees of a symbol: an invisible object with nothing to say, which it skips.
class HiddenSymbol : public QAccessibleWidget
{
public:
    explicit HiddenSymbol(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

// Returning null leaves the object to the other factories and Qt's own interfaces. The widget
// check comes before the cast, which is only valid for a widget.
QAccessibleInterface* hiddenSymbols(const QString& className, QObject* object)
{
    // Asked with every class name up the object's hierarchy, so NavigationIcon comes here too.
    if (className == QLatin1String("SymbolLabel") && object->isWidgetType())
        return new HiddenSymbol(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

SymbolLabel::SymbolLabel(const QString& symbol, int pixels, const QColor& color, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_pixels(pixels), m_color(color)
{
    // The local static runs its initialiser once per process, when the first label is built.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(hiddenSymbols);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // With a fixed policy a layout keeps the widget at its size hint, the symbol's square.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Only a repaint is queued: the size hint depends on the pixel size alone, so no new layout is
// needed.
void SymbolLabel::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

void SymbolLabel::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void SymbolLabel::setWeight(SymbolIcon::Weight weight)
{
    m_weight = weight;
    update();
}

void SymbolLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    SymbolIcon::paint(painter, m_symbol, QRectF(rect()), m_color, m_pixels, m_weight);
}
