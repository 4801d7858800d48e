#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// The account dialogs' container: a dimmed backdrop over the whole window with the dialog on a white,
// rounded card in its middle. A click on the backdrop beside the card, or Escape, is reported; what it means
// is the dialog's business. While it is up the keyboard stays in it: it takes the focus when shown, Tab and
// Shift+Tab go round its own controls, and focus moved to a widget under it comes back (a layer raised above
// it, such as the account menu, may have the focus). It fades in when shown and fades out when dismissed.
// Takes ownership of the content. Main thread.
class ProductModal : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ProductModal)
public:
    static constexpr int cornerRadius = 16;
    static constexpr int fadeMilliseconds = 180;

    ProductModal(QWidget* content, QWidget* window);

    QWidget* content() const { return m_content; }

    // Fades out and then deletes itself; from now on it reports nothing, takes no clicks and lets the focus go.
    void dismiss();
    bool isDismissed() const { return m_dismissed; }
    // Whether a fade is running.
    bool isFading() const;

Q_SIGNALS:
    void backgroundClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layOut();
    void fade(qreal from, qreal to);
    // The controls Tab reaches inside the modal, in focus-chain order.
    QList<QWidget*> focusableControls() const;
    void takeFocus();
    void keepFocus(QWidget* now);
    // Where the layer holding `widget` lies among the window's layers (-1 outside them).
    qsizetype layerIndex(const QWidget* widget) const;

    QWidget* m_content;
    bool m_dismissed = false;
    QPointer<QVariantAnimation> m_fade;
};
