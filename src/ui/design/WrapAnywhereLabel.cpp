/*
 * Measures, paints and hit-tests the text with its own QTextLayout instead of QLabel's drawing,
 * and adds selection by mouse, keyboard and menu. Each of these steps builds a fresh layout
 * through layOut, so for the same width they agree on where lines break. The selection is an
 * anchor and a moving end, both -1 when there is none. A press sets both, a drag moves the second,
 * and selection() puts them in order for painting and copying.
 */
#include "ui/design/WrapAnywhereLabel.h"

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

} // namespace

WrapAnywhereLabel::WrapAnywhereLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapAnywhereLabel::setSelectable(bool selectable)
{
    m_selectable = selectable;
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    // Painting and selectedText don't look at m_selectable, so a selection left here would stay
    // highlighted.
    if (!selectable)
        clearSelection();
}

QString WrapAnywhereLabel::selectedText() const
{
    const auto [from, to] = selection();
    return text().mid(from, to - from);
}

std::pair<int, int> WrapAnywhereLabel::selection() const
{
    if (m_anchor < 0 || m_position < 0)
        return {0, 0};
    // The text may have changed since: what lies beyond its end is not selected.
    const int size = int(text().size());
    // A drag to the left puts the position before the anchor, hence min and max. Anchor 9 and
    // position 4 in a text since shortened to 6 characters give [4, 6).
    return {std::clamp(std::min(m_anchor, m_position), 0, size), std::clamp(std::max(m_anchor, m_position), 0, size)};
}

void WrapAnywhereLabel::selectAll()
{
    m_anchor = 0;
    m_position = int(text().size());
    update();
}

QString WrapAnywhereLabel::shownText() const
{
    QString shown = text();
    // QTextLayout breaks at the line separator, not at a newline. Swapping one character for one
    // keeps layout positions valid in text().
    shown.replace(u'\n', QChar::LineSeparator);
    return shown;
}

qreal WrapAnywhereLabel::layOut(QTextLayout& layout, qreal width) const
{
    // Only the horizontal part matters here; paintEvent starts at the top whatever the vertical
    // alignment.
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(shownText());
    layout.setFont(font());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    const qreal leading = QFontMetricsF(font()).leading();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Margins can exceed the width and make it negative; with at least 1 px the text still
        // gets its lines.
        line.setLineWidth(std::max<qreal>(width, 1));
        // Leading goes between lines, not before the first: three lines of 16 px with a leading of
        // 2 take 3 * 16 + 2 * 2 = 52.
        if (y > 0)
            y += leading;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

int WrapAnywhereLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    QTextLayout layout;
    // QTextLayout gives even an empty text one line, so that case is taken out here and only the
    // margins count.
    const qreal height = text().isEmpty() ? 0 : layOut(layout, width - margins.left() - margins.right());
    // Rounded up, since a fraction lost here would clip the last line.
    return int(std::ceil(height)) + margins.top() + margins.bottom();
}

QSize WrapAnywhereLabel::sizeHint() const
{
    // As wide as the longest line unwrapped, up to a readable measure.
    const QMargins margins = contentsMargins();
    QTextLayout layout;
    // So wide that in practice only the text's own line breaks end a line.
    layOut(layout, 1e6);
    qreal widest = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
        widest = std::max(widest, layout.lineAt(i).naturalTextWidth());
    // With an average character of 7 px the limit is 560: a line of 900 px asks for 560 and wraps,
    // one of 300.2 px asks for 301.
    const int limit = fontMetrics().averageCharWidth() * preferredCharacters;
    const int width = std::min(int(std::ceil(widest)), limit) + margins.left() + margins.right();
    // The width goes in with its margins, because heightForWidth takes them off again.
    return {width, heightForWidth(width)};
}

QSize WrapAnywhereLabel::minimumSizeHint() const
{
    // Narrower than one character only wraps further.
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(u'W') + margins.left() + margins.right();
    return {width, fontMetrics().height() + margins.top() + margins.bottom()};
}

void WrapAnywhereLabel::paintEvent(QPaintEvent*)
{
    const QRect room = contentsRect();
    QTextLayout layout;
    // The same width as in heightForWidth, margins taken off, so the lines fill the height that
    // was asked for.
    layOut(layout, room.width());
    QList<QTextLayout::FormatRange> selections;
    if (const auto [from, to] = selection(); to > from) {
        QTextLayout::FormatRange range;
        range.start = from;
        range.length = to - from;
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections.append(range);
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    layout.draw(&painter, room.topLeft(), selections);
}

int WrapAnywhereLabel::positionAt(const QPoint& point) const
{
    const QRect room = contentsRect();
    QTextLayout layout;
    layOut(layout, room.width());
    const QPointF at = point - room.topLeft();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // A point above the text falls to the first line and one below it to the last, so a drag
        // that leaves the label still moves the selection.
        if (at.y() < line.y() + line.height() || i == layout.lineCount() - 1)
            return line.xToCursor(at.x());
    }
    return 0;
}

void WrapAnywhereLabel::mousePressEvent(QMouseEvent* event)
{
    if (!m_selectable || event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    // Both ends on one spot make an empty range, so a plain click drops the earlier selection.
    m_anchor = m_position = positionAt(event->position().toPoint());
    update();
}

void WrapAnywhereLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selectable || m_anchor < 0 || !(event->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    m_position = positionAt(event->position().toPoint());
    update();
}

void WrapAnywhereLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_selectable) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    // The X selection, as other applications offer what is selected.
    const QString selected = selectedText();
    // Not every platform has this second clipboard. An empty selection leaves its content alone.
    if (!selected.isEmpty() && QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(selected, QClipboard::Selection);
}

void WrapAnywhereLabel::keyPressEvent(QKeyEvent* event)
{
    if (m_selectable && event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (m_selectable && event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QLabel::keyPressEvent(event);
}

void WrapAnywhereLabel::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_selectable) {
        QLabel::contextMenuEvent(event);
        return;
    }
    // exec runs until the menu closes, so the menu can live on the stack.
    QMenu menu(this);
    QAction* copy = menu.addAction(u"复制"_s, this, &WrapAnywhereLabel::copySelection);
    copy->setEnabled(!selectedText().isEmpty());
    menu.addAction(u"全选"_s, this, &WrapAnywhereLabel::selectAll);
    menu.exec(event->globalPos());
}

void WrapAnywhereLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The size hints are computed from the font and the margins, so the layout has to ask for them
    // again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange)
        updateGeometry();
}

void WrapAnywhereLabel::copySelection() const
{
    const QString selected = selectedText();
    // Copying with nothing selected keeps what the clipboard holds.
    if (!selected.isEmpty())
        QGuiApplication::clipboard()->setText(selected);
}

void WrapAnywhereLabel::clearSelection()
{
    m_anchor = m_position = -1;
    update();
}
