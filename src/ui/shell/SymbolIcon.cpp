/*
 * Paints the named symbols as vector shapes on a transparent 64 x 64 canvas. make() sets up a
 * round-capped pen, 5 wide, in the wanted colour and passes the painter to one drawing function.
 * Those functions take their fill from the pen's colour, so the colour is set in one place. All
 * coordinates are canvas units, with the centre at (32, 32).
 */
#include "ui/shell/SymbolIcon.h"

#include "ui/shell/TWTokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace SymbolIcon {
namespace {

// Six bars centred on y 32. The first, 14 high, stands at x 9.5 and runs from y 25 to 39; the last
// stands at x 54.5, which leaves equal margins on both sides.
void drawWaveform(QPainter& p)
{
    const int heights[] = {14, 30, 44, 26, 38, 18};
    const qreal step = 9.0;
    for (int i = 0; i < 6; ++i) {
        const qreal x = 9.5 + i * step;
        p.drawLine(QPointF(x, 32 - heights[i] / 2.0), QPointF(x, 32 + heights[i] / 2.0));
    }
}

void drawMicrophone(QPainter& p)
{
    p.setBrush(p.pen().color());
    p.drawRoundedRect(QRectF(22, 6, 20, 34), 10, 10);
    p.setBrush(Qt::NoBrush);
    QPainterPath cradle;
    cradle.moveTo(14, 30);
    // The curve's lowest point is y 46.5 (a quarter of 30 plus three quarters of 52), so the stem
    // below, which starts at 47, joins it.
    cradle.cubicTo(14, 52, 50, 52, 50, 30);
    p.drawPath(cradle);
    p.drawLine(QPointF(32, 47), QPointF(32, 58));
}

void drawBubble(QPainter& p)
{
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(6, 10, 52, 36), 14, 14);
    // The tail is left open: its two ends lie near the bubble's lower edge at y 46, where the
    // outline's stroke meets them. The dots stand at x 20, 32 and 44.
    bubble.moveTo(18, 44);
    bubble.lineTo(14, 56);
    bubble.lineTo(28, 45);
    p.drawPath(bubble);
    p.setBrush(p.pen().color());
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(20 + i * 12, 28), 3.5, 3.5);
}

// A person in a circle with an exclamation badge: sign-in needed.
void drawPersonWithBadge(QPainter& p)
{
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(30, 32), 24, 24);
    p.drawEllipse(QPointF(30, 25), 8, 8);
    QPainterPath shoulders;
    shoulders.moveTo(15, 50);
    shoulders.cubicTo(18, 38, 42, 38, 45, 50);
    p.drawPath(shoulders);
    // The fill colour must be read before the pen turns white for the exclamation mark. The badge
    // comes after the person so that it covers the circle's edge.
    p.setBrush(p.pen().color());
    p.drawEllipse(QPointF(50, 50), 11, 11);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(50, 44), QPointF(50, 51));
    // With a round cap, a point is drawn as a dot as wide as the pen, here 4.
    p.drawPoint(QPointF(50, 56));
}

void drawPersonInCircle(QPainter& p)
{
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 26, 26);
    p.drawEllipse(QPointF(32, 25), 9, 9);
    QPainterPath shoulders;
    shoulders.moveTo(15, 51);
    shoulders.cubicTo(19, 38, 45, 38, 49, 51);
    p.drawPath(shoulders);
}

void drawFilledPerson(QPainter& p)
{
    p.setBrush(p.pen().color());
    p.drawEllipse(QPointF(32, 19), 11, 11);
    QPainterPath body;
    body.moveTo(10, 56);
    body.cubicTo(12, 36, 52, 36, 54, 56);
    // Filling would close the shape anyway, but without this the outline would lack its base line.
    body.closeSubpath();
    p.drawPath(body);
}

void drawExclamationInCircle(QPainter& p)
{
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 26, 26);
    p.drawLine(QPointF(32, 18), QPointF(32, 36));
    p.setBrush(p.pen().color());
    p.drawEllipse(QPointF(32, 45), 2.5, 2.5);
}

void drawChevronRight(QPainter& p)
{
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(24, 12), QPointF(42, 32), QPointF(24, 52)}));
}

} // namespace

// An unknown name gives the waveform rather than an empty icon. QPixmap needs the QGuiApplication
// to exist already.
QIcon make(const QString& symbolName, const QColor& color)
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (symbolName == QLatin1String("mic.fill"))
        drawMicrophone(painter);
    else if (symbolName == QLatin1String("ellipsis.bubble"))
        drawBubble(painter);
    else if (symbolName == QLatin1String("person.crop.circle.badge.exclamationmark"))
        drawPersonWithBadge(painter);
    else if (symbolName == QLatin1String("person.crop.circle"))
        drawPersonInCircle(painter);
    else if (symbolName == QLatin1String("person.fill"))
        drawFilledPerson(painter);
    else if (symbolName == QLatin1String("exclamationmark.circle"))
        drawExclamationInCircle(painter);
    else if (symbolName == QLatin1String("chevron.right"))
        drawChevronRight(painter);
    else
        drawWaveform(painter);
    // The painter is still in scope here, so painting is ended explicitly before the pixmap is
    // handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace SymbolIcon
