#pragma once

#include <QWidget>

// The card of the library pages and dialogs: the content on white, cut to a rounded rectangle of radius 10,
// with a 1 px blue-grey outline drawn over it. It adds no padding and no size of its own: the content fills
// it, and the caller sizes it. Main thread.
class LibraryBorder : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryBorder)
public:
    static constexpr qreal cornerRadius = 10;

    // Takes ownership of `content`.
    explicit LibraryBorder(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_content;
    QWidget* m_outline;
};

// `content` on the library card.
LibraryBorder* libraryBorder(QWidget* content, QWidget* parent = nullptr);
