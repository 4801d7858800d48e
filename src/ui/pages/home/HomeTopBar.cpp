/*
 * Builds the home page's top line and switches it between a wide row and a compact row without the
 * hint. Changed texts and resizes both lead to updateLayout(), which compares the bar's width with
 * rowWidth(false). rowWidth() adds up size hints instead of asking the layout, so the choice does
 * not depend on which of the two rows is on show.
 */
#include "ui/pages/home/HomeTopBar.h"

#include "ui/design/SymbolLabel.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/pages/home/HomePage.h"
#include "ui/pages/home/HotkeyChip.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int wideSpacing = 10;
constexpr int compactSpacing = 7;
constexpr int minimumGap = 4;
constexpr int rowFontPixels = 12;

// A symbol before a one-line text, as one item of the row.
QWidget* symbolItem(const QString& symbol, QLabel*& text, QWidget* parent)
{
    auto* item = new QWidget(parent);
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new SymbolLabel(symbol, rowFontPixels, TWTokens::mainText, item));
    text = TWText::label(QString(), TWFonts::system(rowFontPixels), TWTokens::mainText, item);
    row->addWidget(text);
    return item;
}

} // namespace

HomeTopBar::HomeTopBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("topBar"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(wideSpacing);
    m_lead = TWText::label(HomePage::hotkeyLead(), TWFonts::system(13), TWTokens::mainText, this);
    m_chip = new HotkeyChip(13, 10, 7, this);
    m_hint = TWText::label(QString(), TWFonts::system(rowFontPixels), TWTokens::secondaryText, this);
    m_historyButton = new QPushButton(QStringLiteral("调用记录"), this);
    m_historyButton->setFont(TWFonts::system(rowFontPixels));
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedSize(1, 20);
    TWText::setColor(*divider, TWTokens::divider);
    m_divider = divider;
    m_todayItem = symbolItem(QStringLiteral("doc.text"), m_today, this);
    m_totalItem = symbolItem(QStringLiteral("clipboard"), m_total, this);

    m_row->addWidget(m_lead);
    m_row->addWidget(m_chip);
    m_row->addWidget(m_hint);
    // The spacer takes the free width, which keeps the button and the counts at the trailing end;
    // it never shrinks below minimumGap.
    m_row->addSpacerItem(new QSpacerItem(minimumGap, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_row->addWidget(m_historyButton);
    m_row->addWidget(m_divider);
    m_row->addWidget(m_todayItem);
    m_row->addWidget(m_totalItem);
}

void HomeTopBar::setHotkey(const QString& label, const QString& hint)
{
    const QString hintText = QStringLiteral("唤起：") + hint;
    if (m_chip->text() == label && m_hint->text() == hintText)
        return;
    m_chip->setText(label);
    m_hint->setText(hintText);
    // New texts change the row's width without a resize of the bar, so the choice between wide and
    // compact is made again here.
    updateLayout();
}

void HomeTopBar::setCounts(qint64 today, qint64 total)
{
    // Whole numbers without grouping.
    m_today->setText(QStringLiteral("今日：") + QString::number(today) + QStringLiteral("字"));
    m_total->setText(QStringLiteral("累计：") + QString::number(total) + QStringLiteral("字"));
    updateLayout();
}

int HomeTopBar::rowWidth(bool compact) const
{
    // The count starts at one item for the spacer. Compact adds six widgets, so 7 items and 6
    // gaps: 4 + 6 * 7 = 46 px on top of the widgets. Wide adds the hint, so 8 items and 7 gaps: 4
    // + 7 * 10 = 74 px.
    int width = minimumGap;
    int items = 1;
    const QWidget* const always[] = {m_lead, m_chip, m_historyButton, m_divider, m_todayItem, m_totalItem};
    for (const QWidget* item : always) {
        width += item->sizeHint().width();
        ++items;
    }
    if (!compact) {
        width += m_hint->sizeHint().width();
        ++items;
    }
    return width + (items - 1) * (compact ? compactSpacing : wideSpacing);
}

// The layout's own minimum counts the hint while it is visible, which would stop a parent layout
// from shrinking the bar far enough to turn compact.
QSize HomeTopBar::minimumSizeHint() const
{
    // Narrower than the wide row is fine: it then turns compact.
    return QSize(rowWidth(true), QWidget::minimumSizeHint().height());
}

void HomeTopBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateLayout();
}

void HomeTopBar::updateLayout()
{
    const bool compact = width() < rowWidth(false);
    // The hint's hidden flag is checked too, so the first pass still brings the hint into line
    // when m_compact already has the right value.
    if (compact == m_compact && m_hint->isHidden() == compact)
        return;
    m_compact = compact;
    m_hint->setVisible(!compact);
    m_row->setSpacing(compact ? compactSpacing : wideSpacing);
    updateGeometry();
}
