#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

// A white area with rounded corners and a 1 px outline of the divider colour, drawn under its children: the
// glossary page's two panels and its rule table. Main thread.
class RoundedPanel : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RoundedPanel)
public:
    explicit RoundedPanel(qreal cornerRadius, QWidget* parent = nullptr);

    qreal cornerRadius() const { return m_cornerRadius; }
    // Fills the area of `child` (a band across the panel, such as a table's header) with `color`, inside the
    // rounded shape: a child filling itself would cover the rounded corners.
    void setBand(QWidget* child, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius;
    QPointer<QWidget> m_band;
    QColor m_bandColor;
};
