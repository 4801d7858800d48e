#pragma once

#include "ui/design/TWStyle.h"

#include "support/TestSupport.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& c, std::ostream* os)
{
    *os << "rgba(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ')';
}
QT_END_NAMESPACE

namespace DesignTest {

// The application as main() sets it up; installing again is harmless.
inline void installStyle()
{
    TWStyle::install();
}

// What the widget shows, opaque (its window background under what it paints).
inline QImage picture(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// `top` at `opacity` over an opaque `bottom`.
inline QColor over(const QColor& top, const QColor& bottom, qreal opacity)
{
    const auto mix = [opacity](int a, int b) { return qRound(a * opacity + b * (1 - opacity)); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// How much is drawn into a transparent image: the sum of its alpha.
inline qint64 ink(const QImage& image)
{
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += image.pixelColor(x, y).alpha();
    return sum;
}

// The smallest rectangle holding every pixel of a transparent image that is drawn on.
inline QRect inkBounds(const QImage& image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// A widget's own drawing on a transparent image, nothing under it.
inline QImage drawing(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace DesignTest
