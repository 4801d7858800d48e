#pragma once

#include <QColor>
#include <QLabel>

// A small capsule with a status: the text in 11 px medium in its colour, 9 px of room left and right and
// 5 px above and below, on the same colour at 10 % opacity. The text is shown as it is (no markup). Main
// thread.
class TWStatusPill : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY(TWStatusPill)
public:
    static constexpr qreal backgroundOpacity = 0.1;

    TWStatusPill(const QString& text, const QColor& color, QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};
