#pragma once

#include <QWidget>

// The microphone's level: a capsule of the divider colour, 10 px high, and over it from the leading edge a
// capsule of the brand blue as wide as the level's share of the bar (0 to 1), never narrower than 2 px.
// Decoration: assistive technology skips it. Main thread.
class MicrophoneLevelBar : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(MicrophoneLevelBar)
public:
    static constexpr int barHeight = 10;
    static constexpr qreal minimumFill = 2;

    explicit MicrophoneLevelBar(QWidget* parent = nullptr);

    float level() const { return m_level; }
    void setLevel(float level);

    QSize sizeHint() const override { return {120, barHeight}; }
    QSize minimumSizeHint() const override { return {barHeight, barHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_level = 0;
};
