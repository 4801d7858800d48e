#pragma once

#include <QAbstractButton>

// A button drawn as a link: its text in the link colour, no frame, dimmed while pressed. As wide as its text.
// Tab reaches it with the application's focus ring; Space and Return press it. Main thread.
class LibraryLinkButton : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryLinkButton)
public:
    static constexpr int padding = 3;
    static constexpr qreal pressedOpacity = 0.55;

    explicit LibraryLinkButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
