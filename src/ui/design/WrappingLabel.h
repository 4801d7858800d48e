#pragma once

#include <QLabel>

#include <utility>

class QTextLayout;

// The plain-text label for text that wraps, outside text included: it wraps at word boundaries, or anywhere when
// a word is longer than the line (a long link or an unbroken run of letters never runs past the label, nor
// widens its page). Line breaks in the text are kept; its height follows its width; markup is shown as it is.
// With a line limit it shows at most that many lines, the last one ending in "…" when text is left over;
// text() stays whole. Optionally the user can select the text with the mouse and copy it (Ctrl+C, or the
// context menu's "复制"); such a label takes focus on a click only, never by Tab. Main thread.
class WrappingLabel : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY(WrappingLabel)
public:
    explicit WrappingLabel(QWidget* parent = nullptr);
    explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);

    // 0, the default, shows every line.
    void setMaximumLineCount(int lines);
    int maximumLineCount() const { return m_maximumLines; }

    // Whether the text is cut short at the label's width.
    bool isTruncated() const;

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
    struct Laid
    {
        qreal height = 0;
        // Where the shown text stops standing for the text when the line limit cut it, followed by "…";
        // -1 when the text is shown whole.
        int cut = -1;
    };
    // Lays the text out in lines `width` px wide, within the line limit.
    Laid layOut(QTextLayout& layout, qreal width) const;
    // Where the laid-out lines start within the contents, as the vertical alignment puts them.
    QPointF origin(qreal height) const;
    // The selected range [first, last), within the text.
    std::pair<int, int> selection() const;
    // The position in the text nearest to `point` (widget coordinates).
    int positionAt(const QPoint& point) const;
    void copySelection() const;
    void clearSelection();

    int m_maximumLines = 0;
    bool m_selectable = false;
    int m_anchor = -1;
    int m_position = -1;
};
