#pragma once

#include <QWidget>

class QLayout;

// The white card of the pages: its content 20 px inside, on the surface colour, corners of radius 12, a
// 1 px outline of the divider colour. Main thread.
class TWCard : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(TWCard)
public:
    static constexpr int padding = 20;
    static constexpr qreal cornerRadius = 12;

    // The card lays its content out with `content` (whose margins become the padding); it takes both.
    explicit TWCard(QLayout* content, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
