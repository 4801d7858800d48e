/*
 * Draws a row of capsules whose heights follow an animated level. setLevel() stores the target in
 * m_level and lets the animation move m_shown towards it; painting reads m_shown alone, through
 * shownBarHeight().
 */
#include "ui/pages/home/LevelMeter.h"

#include "ui/design/TWTokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cstdlib>

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent), m_animation(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QString());
    m_animation->setDuration(animationMilliseconds);
    m_animation->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.toFloat();
        update();
    });
    // The last step lands exactly on the level.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_shown = m_level;
        update();
    });
}

double LevelMeter::barHeight(int index, float level, bool recording)
{
    const int distance = std::abs(index - barCount / 2);
    const double base = recording ? double((index * 37) % 7) / 12.0 + 0.55 : 0.4;
    // The level and its floor are added in single precision, as the recorder's level is.
    const float loudness = level + 0.45F;
    // At level 0.5 while recording, the middle bar (index 6) has 222 % 7 = 5, so base is 5 / 12 +
    // 0.55 = 0.967 and the height 0.967 * 52 * 0.95, about 47.8. Idle at level 0, bar 0 comes to
    // 0.4 * 16 * 0.45 = 2.9 and is raised to 8.
    return std::max(8.0, base * double(52 - 6 * distance) * double(loudness));
}

int LevelMeter::barWidth(int index)
{
    return index % 3 == 0 ? 10 : 8;
}

int LevelMeter::rowWidth()
{
    // Five bars of 10 and eight of 8 make 114, and 12 gaps of 8 add 96: 210 px.
    int width = (barCount - 1) * barSpacing;
    for (int index = 0; index < barCount; ++index)
        width += barWidth(index);
    return width;
}

void LevelMeter::setLevel(float level)
{
    m_level = level;
    m_animation->stop();
    // With nothing on show to animate, the level is taken over at once.
    if (!isVisible()) {
        m_shown = level;
        return;
    }
    // Starting from the shown value keeps the bars from jumping when a new level arrives during an
    // animation.
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(level);
    m_animation->start();
}

void LevelMeter::setRecording(bool recording)
{
    if (m_recording == recording)
        return;
    m_recording = recording;
    update();
}

void LevelMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = TWTokens::withOpacity(TWTokens::brandBlue, m_recording ? 0.55 : 0.18);
    qreal x = (width() - rowWidth()) / 2.0;
    for (int index = 0; index < barCount; ++index) {
        const qreal barW = barWidth(index);
        const qreal barH = std::min<qreal>(shownBarHeight(index), height());
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(x, (height() - barH) / 2, barW, barH), barW / 2, barW / 2);
        painter.fillPath(capsule, fill);
        x += barW + barSpacing;
    }
}
