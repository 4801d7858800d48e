/*
 * Shows a list of results in a dialog whose header is built once and whose body is replaced as a
 * whole. The constructor and setItems() both end in showItems(), which drops the old body and puts
 * either the empty state or a scroll area of rows in its place. The pointers to the body, its two
 * possible forms and the row texts are reset together there, so they describe only the current
 * body.
 */
#include "ui/pages/home/HistoryView.h"

#include "ui/design/MacModalCloseButton.h"
#include "ui/design/TWEmptyState.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWSectionHeader.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Returns the row, owned by `parent`, and hands its text label back through `text`, so that the
// caller can list it.
QWidget* historyRow(const RecognitionHistoryItem& item, WrappingLabel*& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(5);
    text = new WrappingLabel(item.text, row);
    text->setMaximumLineCount(3);
    text->setFont(TWFonts::platformDefault());
    TWText::setColor(*text, TWTokens::mainText);
    column->addWidget(text);
    column->addWidget(
        TWText::label(HistoryView::dateText(item.createdAt), TWFonts::caption(), TWTokens::secondaryText, row));
    return row;
}

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    TWText::setColor(*line, TWTokens::divider);
    return line;
}

} // namespace

HistoryView::HistoryView(const QList<RecognitionHistoryItem>& items, QWidget* parent) : QDialog(parent), m_items(items)
{
    setWindowTitle(QStringLiteral("调用记录"));
    setMinimumSize(minimumWidth, minimumHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* headerRow = new QHBoxLayout;
    m_header = new TWSectionHeader(QStringLiteral("调用记录"), QStringLiteral("最近 50 条本地识别结果"), this);
    headerRow->addWidget(m_header, 0, Qt::AlignVCenter);
    headerRow->addStretch();
    m_close = new MacModalCloseButton([this] { reject(); }, this);
    headerRow->addWidget(m_close, 0, Qt::AlignVCenter);
    column->addLayout(headerRow);
    showItems();
}

void HistoryView::setItems(const QList<RecognitionHistoryItem>& items)
{
    // An equal list leaves the widgets and the scroll position untouched.
    if (items == m_items)
        return;
    m_items = items;
    showItems();
}

void HistoryView::showItems()
{
    // Read before the old list is given up; without a list the new one starts at the top.
    const int scrolled = m_list ? m_list->verticalScrollBar()->value() : 0;
    if (m_body) {
        layout()->removeWidget(m_body);
        m_body->hide();
        // Deletion waits for the event loop, so the old body is first taken out of the layout and
        // hidden; otherwise it could show together with the new one.
        m_body->deleteLater();
    }
    m_body = nullptr;
    m_empty = nullptr;
    m_list = nullptr;
    // These point to labels inside the old body and must not outlive it.
    m_rowTexts.clear();
    if (m_items.isEmpty()) {
        m_body = m_empty =
            new TWEmptyState(QStringLiteral("暂无调用记录"), QStringLiteral("clock"), std::nullopt, this);
    } else {
        m_list = new QScrollArea(this);
        m_list->setFrameShape(QFrame::NoFrame);
        m_list->setWidgetResizable(true);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Made without a parent: setWidget() below hands it to the scroll area, which then owns
        // it.
        auto* rows = new QWidget;
        rows->setObjectName(QStringLiteral("historyRows"));
        QPalette surface = rows->palette();
        surface.setColor(QPalette::Window, TWTokens::surface);
        rows->setPalette(surface);
        rows->setAutoFillBackground(true);
        auto* rowColumn = new QVBoxLayout(rows);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(0);
        for (qsizetype index = 0; index < m_items.size(); ++index) {
            // Lines go only between rows: three items get two.
            if (index > 0)
                rowColumn->addWidget(separator(rows));
            WrappingLabel* text = nullptr;
            rowColumn->addWidget(historyRow(m_items.at(index), text, rows));
            m_rowTexts.append(text);
        }
        rowColumn->addStretch();
        m_list->setWidget(rows);
        // The scroll bar clamps the value to its range, so an old position past the end of a
        // shorter list is cut.
        m_list->verticalScrollBar()->setValue(scrolled);
        m_body = m_list;
    }
    // The cast relies on the constructor having installed a QVBoxLayout before its call to
    // showItems(). The stretch of 1 gives the body the height the header leaves.
    static_cast<QVBoxLayout*>(layout())->addWidget(m_body, 1);
}

QString HistoryView::dateText(const QDateTime& createdAt, const QLocale& locale)
{
    const QDateTime local = createdAt.toLocalTime();
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // The short time of a locale stops at the minutes; the standard one goes on to the seconds.
    if (!timeFormat.contains(QLatin1Char('s')))
        timeFormat.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), timeFormat);
}
