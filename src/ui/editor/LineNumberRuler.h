#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class LibraryMarkdownView;

// The line numbers beside the Markdown editor, on a light grey band. A line is numbered once, at its first
// row, in 10 px digits of one width whose left edge is at 26 − 7 × digits px (at least 2), top-aligned with
// the row. Only lines that hold a character are numbered: an empty text shows none, and the empty line after
// a final line end none either. It draws the visible lines only and keeps nothing between paints. Main
// thread.
class LineNumberRuler : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LineNumberRuler)
public:
    static constexpr int labelPixels = 10;

    struct Label
    {
        int number = 0;
        // The top left of the number, in the ruler.
        QPoint position;

        friend bool operator==(const Label&, const Label&) = default;
    };

    explicit LineNumberRuler(LibraryMarkdownView* view);

    // Where a number of that many digits starts.
    static int labelX(int number);

    // The numbers the ruler shows now.
    QList<Label> labels() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<LibraryMarkdownView> m_view;
};
