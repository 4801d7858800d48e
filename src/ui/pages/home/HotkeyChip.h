#pragma once

#include <QLabel>

// The hotkey's label as a key cap: semibold text in the main text colour on white, inside the given room,
// corners of radius 7 and a 1 px outline of the divider colour. The label is shown as it is (no markup).
// Main thread.
class HotkeyChip : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY(HotkeyChip)
public:
    static constexpr qreal cornerRadius = 7;

    HotkeyChip(int pixels, int horizontalPadding, int verticalPadding, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
