/*
 * Wraps and paints plain text through QTextLayout, with selection and an optional limit on the
 * number of lines, the last of which then ends in an ellipsis. Measuring, painting and hit testing
 * all go through layOut, which returns the height and the position where the text was cut; a cut
 * of 0 or more means truncated. Selection positions count in the full text, while a truncated
 * layout holds a shorter string. The two agree up to the cut, and paintEvent and positionAt
 * translate what lies beyond it.
 */
#include "ui/design/WrappingLabel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Beyond this the size hint asks for no more width: the label wraps in whatever its layout gives it.
constexpr int preferredCharacters = 80;

const QChar ellipsis(0x2026);

// Lays `text` out in lines `width` px wide, at most `maximum` of them (0: all); returns the height they take.
qreal layOutLines(QTextLayout& layout, const QString& text, const QFont& font, const QTextOption& option, qreal width,
                  int maximum)
{
    layout.setText(text);
    layout.setFont(font);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    const qreal leading = QFontMetricsF(font).leading();
    // lineCount includes the lines made so far, so with a maximum of 2 the loop ends before a
    // third is created. Text left over simply has no line.
    while (maximum <= 0 || layout.lineCount() < maximum) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A width made zero or negative by large margins still gives lines to measure.
        line.setLineWidth(std::max<qreal>(width, 1));
        // Leading counts only between lines: two lines of 16 px with a leading of 2 take 34.
        if (y > 0)
            y += leading;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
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
    // 0 stands for no limit, and negative values become 0.
    m_maximumLines = std::max(0, lines);
    // The limit changes the height as well as the picture, so the layout is told before the
    // repaint is asked for.
    updateGeometry();
    update();
}

void WrappingLabel::setSelectable(bool selectable)
{
    m_selectable = selectable;
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    if (!selectable)
        clearSelection();
}

QString WrappingLabel::selectedText() const
{
    const auto [from, to] = selection();
    // Taken from the full text, not from the string laid out: newlines stay newlines, and text
    // hidden behind the ellipsis is included.
    return text().mid(from, to - from);
}

std::pair<int, int> WrappingLabel::selection() const
{
    if (m_anchor < 0 || m_position < 0)
        return {0, 0};
    // The text may have changed since: what lies beyond its end is not selected.
    const int size = int(text().size());
    // Put in order for drags to the left, then held within the text: anchor 12 and position 3 in a
    // text of 8 characters give [3, 8).
    return {std::clamp(std::min(m_anchor, m_position), 0, size), std::clamp(std::max(m_anchor, m_position), 0, size)};
}

void WrappingLabel::selectAll()
{
    m_anchor = 0;
    m_position = int(text().size());
    // The end is the full text's length even when lines are cut off; paintEvent brings it back to
    // the ellipsis.
    update();
}

WrappingLabel::Laid WrappingLabel::layOut(QTextLayout& layout, qreal width) const
{
    // QTextLayout breaks lines at the line separator, not at "\n"; one character for one keeps positions.
    QString shown = text();
    shown.replace(u'\n', QChar::LineSeparator);
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Laid laid;
    laid.height = layOutLines(layout, shown, font(), option, width, m_maximumLines);
    // Fewer lines than the limit means the text ran out first, so nothing is cut.
    if (m_maximumLines <= 0 || layout.lineCount() < m_maximumLines)
        return laid;
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    // At exactly the limit the text may still end with this line: start 40 plus length 12 reaches
    // the end of a text of 52 characters.
    if (last.textStart() + last.textLength() >= shown.size())
        return laid;
    // The last line shown: the rest of its paragraph, ending in an ellipsis since more follows.
    const int start = last.textStart();
    const QString rest = shown.mid(start);
    const qsizetype lineBreak = rest.indexOf(QChar::LineSeparator);
    // Without a line break the rest is too long for the line, and elidedText adds the ellipsis
    // itself. A paragraph that ends at a break may fit, so its ellipsis is added by hand to show
    // that more follows.
    const QString paragraph = lineBreak < 0 ? rest : rest.left(lineBreak) + ellipsis;
    const QString elided = QFontMetricsF(font()).elidedText(paragraph, Qt::ElideRight, std::max<qreal>(width, 1));
    // The cut is the ellipsis's own index, which is also the first hidden position of the text. If
    // the last line starts at 40 and is elided to five letters and the ellipsis, it is 40 + 6 - 1
    // = 45.
    laid.cut = start + int(elided.size()) - (elided.endsWith(ellipsis) ? 1 : 0);
    // The second pass leaves the shortened string in the caller's layout, which is what gets drawn
    // and hit-tested. The text before `start` is unchanged.
    laid.height = layOutLines(layout, shown.left(start) + elided, font(), option, width, m_maximumLines);
    return laid;
}

bool WrappingLabel::isTruncated() const
{
    QTextLayout layout;
    // The answer holds for the present width and can change with a resize.
    return layOut(layout, contentsRect().width()).cut >= 0;
}

int WrappingLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    QTextLayout layout;
    // An empty text would still be given one line by QTextLayout; here it takes no height beyond
    // the margins.
    const qreal height = text().isEmpty() ? 0 : layOut(layout, width - margins.left() - margins.right()).height;
    return int(std::ceil(height)) + margins.top() + margins.bottom();
}

QSize WrappingLabel::sizeHint() const
{
    // As wide as the longest line unwrapped, up to a readable measure.
    const QMargins margins = contentsMargins();
    qreal widest = 0;
    // Measured on the text's own lines rather than through layOut, which would leave out those
    // past the maximum.
    for (const QString& line : text().split(u'\n'))
        widest = std::max(widest, QFontMetricsF(font()).horizontalAdvance(line));
    const int limit = fontMetrics().averageCharWidth() * preferredCharacters;
    const int width = std::min(int(std::ceil(widest)), limit) + margins.left() + margins.right();
    // The height does follow the maximum, since heightForWidth uses layOut.
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const
{
    // Narrower than one character only wraps further.
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(u'W') + margins.left() + margins.right();
    return {width, fontMetrics().height() + margins.top() + margins.bottom()};
}

QPointF WrappingLabel::origin(qreal height) const
{
    const QRect room = contentsRect();
    // Text of 20 px in a room of 50 leaves 30 spare: it starts 15 down when centred, 30 when
    // aligned to the bottom, otherwise at 0. Text taller than the room starts at the top, so its
    // first line stays visible.
    const qreal spare = std::max<qreal>(0, room.height() - height);
    const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask;
    const qreal top = vertical & Qt::AlignVCenter ? spare / 2 : vertical & Qt::AlignBottom ? spare : 0;
    return QPointF(room.left(), room.top() + top);
}

void WrappingLabel::paintEvent(QPaintEvent*)
{
    QTextLayout layout;
    const Laid laid = layOut(layout, contentsRect().width());
    QList<QTextLayout::FormatRange> selections;
    // The layout may hold the shortened string, so an end past the cut moves to just behind the
    // ellipsis: with the cut at 45, [10, 200) is painted as [10, 46).
    if (auto [from, to] = selection(); to > from) {
        // The ellipsis stands for the text cut off, selected with it.
        if (laid.cut >= 0)
            to = to > laid.cut ? laid.cut + 1 : to;
        QTextLayout::FormatRange range;
        range.start = from;
        range.length = to - from;
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections.append(range);
    }
    QPainter painter(this);
    // An enabled label uses the Active colours even in a window that is not active.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    layout.draw(&painter, origin(laid.height), selections);
}

int WrappingLabel::positionAt(const QPoint& point) const
{
    QTextLayout layout;
    const Laid laid = layOut(layout, contentsRect().width());
    // Uses the same origin as paintEvent, otherwise clicks would miss the drawn lines whenever the
    // text is centred or at the bottom.
    const QPointF at = point - origin(laid.height);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (at.y() < line.y() + line.height() || i == layout.lineCount() - 1) {
            const int position = line.xToCursor(at.x());
            // Behind the ellipsis means the end of the full text. With the cut at 45, position 46
            // becomes the text's size, so a drag across the ellipsis takes the hidden rest too,
            // while 45 and below stay as they are.
            return laid.cut >= 0 && position > laid.cut ? int(text().size()) : position;
        }
    }
    return 0;
}

void WrappingLabel::mousePressEvent(QMouseEvent* event)
{
    if (!m_selectable || event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    // Starts an empty range here, which also drops the selection before it.
    m_anchor = m_position = positionAt(event->position().toPoint());
    update();
}

void WrappingLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selectable || m_anchor < 0 || !(event->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    // The anchor stays put, so the drag can turn back past its start.
    m_position = positionAt(event->position().toPoint());
    update();
}

void WrappingLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_selectable) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    // The X selection, as other applications offer what is selected.
    const QString selected = selectedText();
    // A click without a drag selects nothing and leaves the X selection as it was.
    if (!selected.isEmpty() && QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(selected, QClipboard::Selection);
}

void WrappingLabel::keyPressEvent(QKeyEvent* event)
{
    if (m_selectable && event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (m_selectable && event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Other keys, and the two shortcuts on a label that isn't selectable, keep QLabel's handling.
    QLabel::keyPressEvent(event);
}

void WrappingLabel::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_selectable) {
        QLabel::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(u"复制"_s, this, &WrappingLabel::copySelection);
    // Decided before the menu opens, from the selection at that moment.
    copy->setEnabled(!selectedText().isEmpty());
    menu.addAction(u"全选"_s, this, &WrappingLabel::selectAll);
    menu.exec(event->globalPos());
}

void WrappingLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // Font and margins both enter the size hints, so a change of either needs a new layout.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange)
        updateGeometry();
}

void WrappingLabel::copySelection() const
{
    const QString selected = selectedText();
    // An empty selection must not wipe the clipboard.
    if (!selected.isEmpty())
        QGuiApplication::clipboard()->setText(selected);
}

void WrappingLabel::clearSelection()
{
    // -1 marks no selection: selection() then gives an empty range, and a move without a new press
    // is ignored.
    m_anchor = m_position = -1;
    update();
}
