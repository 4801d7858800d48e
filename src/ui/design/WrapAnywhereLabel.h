#pragma once

#include <QLabel>

#include <utility>

class QTextLayout;

// A plain-text label that wraps at word boundaries and, where a word is longer than its line (a link, a long
// name), inside the word, so that text from outside is always shown whole within its width. Line breaks in the
// text break the line. Its height follows its width. Optionally the user can select the text with the mouse and
// copy it (Ctrl+C, or the context menu's "复制"); such a label takes focus on a click only, never by Tab. The
// text is shown as it is (no markup). Main thread.
class WrapAnywhereLabel : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY(WrapAnywhereLabel)
public:
    explicit WrapAnywhereLabel(QWidget* parent = nullptr);

    void setSelectable(bool selectable);
    bool isSelectable() const { return m_selectable; }
    // The selected part of the text, line breaks as in the text; empty without a selection.
    QString selectedText() const;
    void selectAll();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text as laid out: each line break a line separator, one character for one.
    QString shownText() const;
    // Lays the shown text out in lines `width` px wide; returns the height they take.
    qreal layOut(QTextLayout& layout, qreal width) const;
    // The selected range [first, last), within the text.
    std::pair<int, int> selection() const;
    // The position in the text nearest to `point` (widget coordinates).
    int positionAt(const QPoint& point) const;
    void copySelection() const;
    void clearSelection();

    bool m_selectable = false;
    int m_anchor = -1;
    int m_position = -1;
};
