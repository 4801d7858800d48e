#pragma once

#include <QWidget>

class QVariantAnimation;

// An indeterminate progress indicator (a ring of fading ticks), turning only while it is shown.
// Main thread.
class ActivitySpinner : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ActivitySpinner)
public:
    explicit ActivitySpinner(int side, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_side;
    int m_step = 0;
    QVariantAnimation* m_turn;
};
