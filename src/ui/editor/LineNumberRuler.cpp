/*
 * Paints line numbers next to a Markdown view. Each paint calls labels(), which walks the view's
 * blocks from the first visible one down to the lower edge of the viewport and asks labelX() for
 * the left edge of each number.
 */
#include "ui/editor/LineNumberRuler.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWTokens.h"
#include "ui/editor/LibraryMarkdownView.h"

#include <QPainter>
#include <QTextBlock>

LineNumberRuler::LineNumberRuler(LibraryMarkdownView* view) : QWidget(view), m_view(view)
{
    setFont(TWFonts::system(labelPixels));
    // Noto Sans CJK's digits are all of one width already.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// One digit starts at 19, two at 12 and three at 5. Four would give −2, so the lower limit puts
// them at 2.
int LineNumberRuler::labelX(int number)
{
    const int digits = int(QString::number(number).size());
    return std::max(26 - 7 * digits, 2);
}

QList<LineNumberRuler::Label> LineNumberRuler::labels() const
{
    QList<Label> shown;
    if (!m_view)
        return shown;
    const QTextDocument* document = m_view->document();
    // Nothing but the empty block: no characters, no numbers.
    if (document->characterCount() <= 1)
        return shown;
    const QTextBlock last = document->lastBlock();
    const qreal offset = m_view->contentOffset().y();
    // The ruler and the viewport share their top edge.
    const int bottom = m_view->viewport()->height();
    for (QTextBlock block = m_view->firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF bounds = m_view->blockBoundingGeometry(block).translated(0, offset);
        if (bounds.top() > bottom)
            break;
        // A block's length counts its separator, so 1 means empty. Only the last block is left out
        // for this: a blank line between others keeps its number.
        if (!block.isVisible() || (block == last && block.length() <= 1))
            continue;
        const int number = block.blockNumber() + 1;
        shown.append({number, QPoint(labelX(number), qRound(bounds.top()))});
    }
    return shown;
}

void LineNumberRuler::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Must cover the whole area to be painted, because with WA_OpaquePaintEvent Qt does not erase
    // the background first.
    painter.fillRect(rect(), FixedColors::markdownRuler);
    painter.setPen(TWTokens::secondaryText);
    const int lineHeight = fontMetrics().height();
    // The rectangle is wider than the ruler so that it does not cut off a long number itself.
    for (const Label& label : labels())
        painter.drawText(QRect(label.position, QSize(width() + 64, lineHeight)), Qt::AlignLeft | Qt::AlignTop,
                         QString::number(label.number));
}
