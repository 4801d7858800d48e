/*
 * Builds a list row as a button whose title is a child label and whose background is painted by
 * hand. The constructor lays the label out between two paddings. Selection is a flag the owner
 * sets, and changing it asks for a repaint. The paint handler draws the selected shape and the
 * focus ring, and the label then appears on top, since Qt paints children after their parent.
 */
#include "ui/pages/materials/MaterialDocumentRow.h"

#include "ui/design/FixedColors.h"
#include "ui/design/OneLineLabel.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

MaterialDocumentRow::MaterialDocumentRow(const QString& id, const QString& title, QWidget* parent)
    : QAbstractButton(parent), m_id(id), m_title(title)
{
    setObjectName(QStringLiteral("materialRow"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(TWText::plainToolTip(title));
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalPadding, 0, horizontalPadding, 0);
    m_label = new OneLineLabel(TWText::oneLine(title), this);
    m_label->setFont(TWFonts::system(12));
    TWText::setColor(*m_label, TWTokens::mainText);
    // The mouse passes through the label, so a press on the title reaches the row, which is the
    // button that reports the click.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A long title ends in "…" on purpose; the tooltip holds it whole.
    m_label->setProperty("auditElided", true);
    row->addWidget(m_label, 1);
}

void MaterialDocumentRow::setSelected(bool selected)
{
    // Setting the same value again costs no repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QSize MaterialDocumentRow::sizeHint() const
{
    // A label 100 px wide gives 2 * 9 + 100 = 118 px; a label lower than 32 px still gives a
    // height of 32.
    return {2 * horizontalPadding + m_label->sizeHint().width(), std::max(minimumHeight, m_label->sizeHint().height())};
}

QSize MaterialDocumentRow::minimumSizeHint() const
{
    // The label's width is left out, so the minimum is 18 px and a long title cannot force the
    // list wider.
    return {2 * horizontalPadding, sizeHint().height()};
}

void MaterialDocumentRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    if (m_selected) {
        QPainterPath shape;
        // The 1 px outline lies inside the row.
        shape.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
        painter.fillPath(shape, FixedColors::librarySelectedRow);
        painter.strokePath(shape, QPen(FixedColors::librarySelectedRowOutline, 1));
    }
    QStyleOption option;
    option.initFrom(this);
    // The ring needs both flags: focus that came with a mouse click draws none.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange))
        TWStyle::drawFocusRing(painter, bounds, cornerRadius);
}
