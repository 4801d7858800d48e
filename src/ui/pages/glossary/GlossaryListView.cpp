#include "ui/pages/glossary/GlossaryListView.h"

#include "ui/pages/glossary/GlossaryListModel.h"
#include "ui/pages/glossary/RemovableEntryDelegate.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QStyleOption>

GlossaryListView::GlossaryListView(QWidget* parent) : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    // The surface of the panel around shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

void GlossaryListView::useGrid(int minimumColumnWidth, int columnSpacing, int rowSpacing)
{
    m_minimumColumnWidth = minimumColumnWidth;
    m_columnSpacing = columnSpacing;
    m_rowSpacing = rowSpacing;
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    layOutGrid();
}

int GlossaryListView::columnCount() const
{
    if (m_minimumColumnWidth <= 0)
        return 1;
    return std::max(1, gridWidth() / (m_minimumColumnWidth + m_columnSpacing));
}

int GlossaryListView::gridWidth() const
{
    // The room QListView lays rows out in when they flow left to right: it keeps the vertical scroll bar's room
    // free whether the bar shows or not, and wraps a row of cells that ends on the very edge.
    QStyleOption option;
    option.initFrom(this);
    const int frame = style()->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, &option, this)
                          ? 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this)
                          : 0;
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    return maximumViewportSize().width() - bar - frame - 1;
}

void GlossaryListView::layOutGrid()
{
    if (m_minimumColumnWidth <= 0)
        return;
    // Each cell holds its entry and the space after it, so the last column's space stays empty at the edge.
    const int cell = std::max(1, gridWidth() / columnCount() - m_columnSpacing);
    if (cell == m_cellWidth && gridSize().isValid())
        return;
    m_cellWidth = cell;
    // Every entry has the same height.
    const int height = itemDelegate()->sizeHint(QStyleOptionViewItem(), QModelIndex()).height();
    setGridSize(QSize(cell + m_columnSpacing, height + m_rowSpacing));
}

bool GlossaryListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Resize)
        layOutGrid();
    return QListView::viewportEvent(event);
}

void GlossaryListView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (current.isValid() && !event->isAutoRepeat()) {
            Q_EMIT removeRequested(current.data(GlossaryListModel::idRole).toUuid());
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}
