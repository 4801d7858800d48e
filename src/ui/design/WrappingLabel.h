#pragma once

#include <QLabel>

class QTextLayout;

// A plain-text label that wraps at word boundaries, or anywhere when a word is longer than the line (a long
// link or an unbroken run of letters never runs past the label). With a line limit it shows at most that
// many lines, the last one ending in "…" when text is left over; text() stays whole. Line breaks in the text
// are kept. Main thread.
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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Lines
    {
        QStringList texts;
        int height = 0;
        bool truncated = false;
    };
    // The lines shown in `width` pixels of text room.
    Lines layOut(int width) const;

    int m_maximumLines = 0;
};
