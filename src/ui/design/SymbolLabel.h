#pragma once

#include "ui/design/SymbolIcon.h"

#include <QColor>
#include <QString>
#include <QWidget>

// A symbol on its own (SymbolIcon), N pixels high and centred in the widget, which is N square unless its
// caller sizes it. Decoration: clicks pass through it to what lies below (a button around it), it takes no
// focus and assistive technology skips it. Main thread.
class SymbolLabel : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(SymbolLabel)
public:
    SymbolLabel(const QString& symbol, int pixels, const QColor& color, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    int pixels() const { return m_pixels; }
    QColor color() const { return m_color; }
    SymbolIcon::Weight weight() const { return m_weight; }

    void setSymbol(const QString& symbol);
    void setColor(const QColor& color);
    void setWeight(SymbolIcon::Weight weight);

    QSize sizeHint() const override { return {m_pixels, m_pixels}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_pixels;
    QColor m_color;
    SymbolIcon::Weight m_weight = SymbolIcon::Weight::regular;
};
