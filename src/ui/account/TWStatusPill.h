#pragma once

#include <QColor>
#include <QLabel>

// A small capsule label: the text in 11 px medium in its colour, on that colour at 10 %. Main thread.
class TWStatusPill : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY(TWStatusPill)
public:
    TWStatusPill(const QString& text, const QColor& color, QWidget* parent = nullptr);

    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};
