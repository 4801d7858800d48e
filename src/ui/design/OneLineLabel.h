#pragma once

#include <QLabel>

// A label that keeps to one line and ends in "…" when its text is longer than its room; text() stays whole.
// The text is shown as it is (no markup). Main thread.
class OneLineLabel : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY(OneLineLabel)
public:
    explicit OneLineLabel(QWidget* parent = nullptr);
    explicit OneLineLabel(const QString& text, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
