#include "ui/design/WrappingLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// QTextLayout breaks lines at the line separator, not at "\n".
QString withLineSeparators(QString text)
{
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

} // namespace

WrappingLabel::WrappingLabel(QWidget* parent) : WrappingLabel(QString(), parent) {}

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLabel::setMaximumLineCount(int lines)
{
    m_maximumLines = std::max(0, lines);
    updateGeometry();
    update();
}

WrappingLabel::Lines WrappingLabel::layOut(int width) const
{
    Lines result;
    const QString text = withLineSeparators(this->text());
    if (text.isEmpty() || width <= 0)
        return result;
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int lineSpacing = fontMetrics().lineSpacing();
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        QString piece = text.mid(line.textStart(), line.textLength());
        while (!piece.isEmpty() && (piece.back() == QChar::LineSeparator || piece.back().isSpace()))
            piece.chop(1);
        const bool last = m_maximumLines > 0 && result.texts.size() == m_maximumLines - 1;
        if (last && line.textStart() + line.textLength() < text.size()) {
            // The last line shown: the rest of its paragraph, ending in an ellipsis since more follows.
            const QString rest = text.mid(line.textStart());
            const qsizetype lineBreak = rest.indexOf(QChar::LineSeparator);
            const QString paragraph = lineBreak < 0 ? rest : rest.left(lineBreak) + QChar(0x2026);
            piece = fontMetrics().elidedText(paragraph, Qt::ElideRight, width);
            result.truncated = true;
        }
        result.texts << piece;
        result.height += lineSpacing;
        if (last)
            break;
    }
    layout.endLayout();
    return result;
}

bool WrappingLabel::isTruncated() const
{
    return layOut(contentsRect().width()).truncated;
}

QSize WrappingLabel::sizeHint() const
{
    // As wide as the longest line unwrapped; layouts narrow it down to the room there is.
    const QMargins margins = contentsMargins();
    int widest = 0;
    for (const QString& line : text().split(QLatin1Char('\n')))
        widest = std::max(widest, int(std::ceil(fontMetrics().horizontalAdvance(line))));
    const int width = std::max(widest, 1);
    return QSize(width + margins.left() + margins.right(), heightForWidth(width + margins.left() + margins.right()));
}

QSize WrappingLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // Any width will do, since the text wraps anywhere; the height is a line's.
    return QSize(fontMetrics().averageCharWidth() * 2 + margins.left() + margins.right(),
                 fontMetrics().lineSpacing() + margins.top() + margins.bottom());
}

int WrappingLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int room = width - margins.left() - margins.right();
    const Lines lines = layOut(room);
    return std::max(lines.height, text().isEmpty() ? 0 : fontMetrics().lineSpacing()) + margins.top() +
           margins.bottom();
}

void WrappingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    const QRect room = contentsRect();
    const Lines lines = layOut(room.width());
    const int lineSpacing = fontMetrics().lineSpacing();
    int top = room.top();
    const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask;
    if (vertical & Qt::AlignVCenter)
        top += std::max(0, (room.height() - lines.height) / 2);
    else if (vertical & Qt::AlignBottom)
        top += std::max(0, room.height() - lines.height);
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines.texts) {
        painter.drawText(QRect(room.left(), top, room.width(), lineSpacing),
                         int(horizontal | Qt::AlignVCenter | Qt::TextSingleLine), line);
        top += lineSpacing;
    }
}
