/*
 * Draws a level from 0 to 1 as two rounded capsules; setLevel() clamps and stores it, and a
 * changed value schedules the repaint that reads it.
 */
#include "ui/pages/settings/MicrophoneLevelBar.h"

#include "ui/design/TWTokens.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

MicrophoneLevelBar::MicrophoneLevelBar(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(barHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MicrophoneLevelBar::setLevel(float level)
{
    level = std::clamp(level, 0.0f, 1.0f);
    if (level == m_level)
        return;
    m_level = level;
    update();
}

void MicrophoneLevelBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto capsule = [&painter](const QRectF& rect, const QColor& color) {
        const qreal radius = std::min(rect.width(), rect.height()) / 2;
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        painter.fillPath(path, color);
    };
    const QRectF track(rect());
    capsule(track, TWTokens::divider);
    // At 120 px wide, level 0.5 fills 60 px and level 0.01 fills 2 px rather than 1.2. The inner
    // min keeps the lower bound from passing the upper one on a bar under 2 px wide, which
    // std::clamp does not allow.
    const qreal fill = std::clamp(track.width() * qreal(m_level), std::min(minimumFill, track.width()), track.width());
    capsule(QRectF(track.topLeft(), QSizeF(fill, track.height())), TWTokens::brandBlue);
}
