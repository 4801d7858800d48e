#pragma once

#include <QWidget>

class QVariantAnimation;

// The home page's level meter: 13 capsules side by side, 8 px apart, in a row 110 px high, their heights
// from the microphone level (a change of level eases out over 0.08 s) and from whether the recorder runs,
// which also makes them stronger blue. Decoration: hidden from assistive technology. Main thread.
class LevelMeter : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LevelMeter)
public:
    static constexpr int barCount = 13;
    static constexpr int barSpacing = 8;
    static constexpr int meterHeight = 110;
    static constexpr int animationMilliseconds = 80;

    explicit LevelMeter(QWidget* parent = nullptr);

    // Bar `index` (0 to 12) at `level` (0 to 1), recording or not: at least 8 px, highest in the middle;
    // recording, unevenly.
    static double barHeight(int index, float level, bool recording);
    // 10 px for every third bar from the first, else 8.
    static int barWidth(int index);
    // The whole row's width.
    static int rowWidth();

    void setLevel(float level);
    void setRecording(bool recording);
    // The level the bars are heading for, and the one they show now.
    float level() const { return m_level; }
    float shownLevel() const { return m_shown; }
    bool isRecording() const { return m_recording; }
    // The height bar `index` is drawn with now.
    double shownBarHeight(int index) const { return barHeight(index, m_shown, m_recording); }

    QSize sizeHint() const override { return {rowWidth(), meterHeight}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_level = 0;
    float m_shown = 0;
    bool m_recording = false;
    QVariantAnimation* m_animation;
};
