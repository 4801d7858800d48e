#pragma once

#include <QLabel>

// A label that keeps to one line and ends in "…" when its text is longer than its room; text()
// stays whole. Main thread.
class OneLineLabel : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY(OneLineLabel)
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
