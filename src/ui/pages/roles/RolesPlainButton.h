#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

// A button drawn as its label alone, with no frame: a text or a symbol in one colour, dimmed while pressed, and
// the focus ring while it has the keyboard focus. The formatting toolbar's buttons. Main thread.
class RolesPlainButton : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY(RolesPlainButton)
public:
    RolesPlainButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    // A symbol `pixels` high in place of a text, named `name` for assistive technology.
    RolesPlainButton(const QString& symbol, int pixels, const QColor& color, const QString& name,
                     QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_pixels = 0;
    QColor m_color;
};
