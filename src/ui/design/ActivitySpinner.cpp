/*
 * Draws a ring of ticks whose darkest one goes round once a second. The animation stores the
 * current step in m_step and asks for a repaint, and paintEvent works out each tick's opacity from
 * that step. Showing and hiding the widget start and stop the animation.
 */
#include "ui/design/ActivitySpinner.h"

#include "ui/design/TWTokens.h"

#include <QPainter>
#include <QVariantAnimation>

namespace {
constexpr int ticks = 12;
}

ActivitySpinner::ActivitySpinner(int side, QWidget* parent)
    : QWidget(parent), m_side(side), m_turn(new QVariantAnimation(this))
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A visual effect, not a timing of the product's: it runs on Qt's animation timer.
    m_turn->setStartValue(0);
    // Ending at 12 rather than 11 gives each of the steps 0 to 11 an equal twelfth of the turn;
    // the final 12 wraps to 0 in the modulo below.
    m_turn->setEndValue(ticks);
    m_turn->setDuration(1000);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const int step = value.toInt() % ticks;
        if (step != m_step) {
            m_step = step;
            update();
        }
    });
}

void ActivitySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = m_side / 2.0 - 1;
    const qreal inner = outer * 0.5;
    // Sides below 18 get the 1.5 floor, which keeps small spinners visible.
    const qreal thickness = std::max<qreal>(m_side / 12.0, 1.5);
    for (int i = 0; i < ticks; ++i) {
        // The tick of the current step is the darkest; the ones behind it fade.
        const int age = (m_step - i + ticks) % ticks;
        QColor color = TWTokens::secondaryText;
        // Opacity runs from 1.0 at age 0 down to 0.23 at age 11. With m_step 2, tick 2 has age 0,
        // tick 1 age 1 and tick 3 age 11.
        color.setAlphaF(float(1.0 - 0.07 * age));
        painter.setPen(QPen(color, thickness, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        // Tick 0 points straight up and positive angles turn clockwise, so a rising step moves
        // clockwise.
        painter.rotate(360.0 / ticks * i);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        painter.restore();
    }
}

void ActivitySpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void ActivitySpinner::hideEvent(QHideEvent* event)
{
    m_turn->stop();
    QWidget::hideEvent(event);
}
