#pragma once

#include <QWidget>

// The account dialogs' container: a dimmed backdrop over the whole window with the dialog on a white,
// rounded card in its middle. A click on the backdrop beside the card is reported; what it means is
// the dialog's business. Takes ownership of the content. Main thread.
class ProductModal : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ProductModal)
public:
    static constexpr int cornerRadius = 16;

    ProductModal(QWidget* content, QWidget* window);

    QWidget* content() const { return m_content; }

Q_SIGNALS:
    void backgroundClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layOut();

    QWidget* m_content;
};
