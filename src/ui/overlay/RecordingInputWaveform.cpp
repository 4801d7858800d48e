/*
 * Computes and paints a row of level bars. paint() takes the heights from barHeights(), which
 * scales each weight by the level that effectiveLevel() has brought into range; the object holds
 * just the level and the weights.
 */
#include "ui/overlay/RecordingInputWaveform.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

RecordingInputWaveform::RecordingInputWaveform(float level, QList<double> weights)
    : m_level(level), m_weights(std::move(weights))
{}

float RecordingInputWaveform::effectiveLevel(float level)
{
    if (!std::isfinite(level) || level < 0)
        return 0;
    return std::min(level, 1.0f);
}

// Silence leaves every bar at 3. At level 0.5 a weight of 0.75 gives 0.75 × 21 × 0.5 + 3 = 10.875,
// and weight 1 at full level gives 24, the height of frameSize.
QList<qreal> RecordingInputWaveform::barHeights() const
{
    const qreal level = effectiveLevel(m_level);
    QList<qreal> heights;
    heights.reserve(m_weights.size());
    for (double weight : m_weights)
        heights.append(weight * levelHeight * level + silentBarHeight);
    return heights;
}

QColor RecordingInputWaveform::gradientStart()
{
    return QColor::fromRgbF(0.3f, 0.65f, 1.0f);
}

QColor RecordingInputWaveform::gradientEnd()
{
    return QColor::fromRgbF(0.65f, 0.4f, 1.0f);
}

void RecordingInputWaveform::paint(QPainter& painter, const QRectF& frame) const
{
    const QList<qreal> heights = barHeights();
    if (heights.isEmpty())
        return;
    // Gaps lie only between bars: five bars take 5 × 2.5 + 4 × 2 = 20.5, which fits the 21 of
    // frameSize.
    const qreal rowWidth = heights.size() * barWidth + (heights.size() - 1) * barSpacing;
    qreal x = frame.center().x() - rowWidth / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (qreal height : heights) {
        const QRectF bar(x, frame.center().y() - height / 2, barWidth, height);
        // Made anew for each bar, since the gradient's end points are the bar's own corners.
        QLinearGradient gradient(bar.topLeft(), bar.bottomRight());
        gradient.setColorAt(0, gradientStart());
        gradient.setColorAt(1, gradientEnd());
        painter.setBrush(gradient);
        painter.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
        x += barWidth + barSpacing;
    }
    painter.restore();
}
