#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QSizeF>

class QPainter;

// The overlay's level meter: one capsule bar per weight, taller the louder the input.
class RecordingInputWaveform
{
public:
    static constexpr QSizeF frameSize{21, 24};
    static constexpr qreal barWidth = 2.5;
    static constexpr qreal barSpacing = 2;
    static constexpr qreal silentBarHeight = 3;
    // A bar of weight 1 at full level grows by this much above the silent height.
    static constexpr qreal levelHeight = 21;

    RecordingInputWaveform(float level, QList<double> weights);

    // The level clamped to 0…1; a negative, infinite or undefined level counts as silence.
    static float effectiveLevel(float level);

    float level() const { return m_level; }
    const QList<double>& weights() const { return m_weights; }
    // One height per weight, in order.
    QList<qreal> barHeights() const;

    // Gradient ends: top-leading and bottom-trailing corner of each bar.
    static QColor gradientStart();
    static QColor gradientEnd();

    // Draws the bars centred in `frame` (normally `frameSize`).
    void paint(QPainter& painter, const QRectF& frame) const;

private:
    float m_level;
    QList<double> m_weights;
};
