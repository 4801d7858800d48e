#pragma once

#include <QPushButton>

// A push button of the small control size: as wide as its text with a little room on either side, where a
// regular button is at least 80 px wide. Main thread.
class SmallButton : public QPushButton
{
    Q_OBJECT
    Q_DISABLE_COPY(SmallButton)
public:
    static constexpr int horizontalPadding = 8;
    static constexpr int verticalPadding = 3;

    explicit SmallButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
};
