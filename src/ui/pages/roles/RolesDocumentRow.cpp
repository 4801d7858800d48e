/*
 * Puts an expanding, self-painted title button at the left of a horizontal layout and adds the
 * rename and delete buttons when the row data asks for them. Clicks come back out as signals that
 * carry the target or key from the row's own copy of its data, so nothing is looked up here.
 * Selection is plain state held by the row widget, which paints the highlight behind its child
 * buttons; readiness reaches the rename and delete buttons alone.
 */
#include "ui/pages/roles/RolesDocumentRow.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/editor/LibraryButtonStyle.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOption>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qreal rowRadius = 7;
constexpr int padding = 8;
const QString readonlyMark = u"只读"_s;

// The whole label area of a row: the title on one line, cut at the end, then "只读" at the far end.
class OpenButton : public QAbstractButton
{
public:
    OpenButton(const QString& title, bool readonly, QWidget* parent) : QAbstractButton(parent), m_readonly(readonly)
    {
        // The button keeps the whole title; paintEvent() shortens it to the current width on every
        // paint, so a resize needs no new text.
        setText(title);
        setToolTip(TWText::plainToolTip(title));
        setFont(TWFonts::system(12));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumHeight(RolesDocumentRow::minimumHeight);
        // The title ends in "…" when the row is too narrow for it.
        setProperty("auditElided", true);
    }

    // The title adds nothing to the hint, so a long one cannot widen the row. The 8 equals the gap
    // between title and mark: at this width a read-only row has exactly 0 px left for its title.
    QSize sizeHint() const override { return {markWidth() + 8, RolesDocumentRow::minimumHeight}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = rect();
        int room = area.width();
        if (m_readonly) {
            const QFont caption = TWFonts::system(10);
            painter.setFont(caption);
            painter.setPen(TWTokens::secondaryText);
            painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, readonlyMark);
            // With a 200 px area and a mark 20 px wide, the title gets 200 - 20 - 8 = 172 px.
            room -= markWidth() + spacing;
        }
        // Painter font and pen are set again because the read-only branch leaves the caption's.
        // The font has to be the widget's own, as fontMetrics() below measures with that one.
        painter.setFont(font());
        painter.setPen(TWTokens::mainText);
        // One line: a title's own line breaks are spaces here.
        const QString title = TWText::oneLine(text());
        // Below the minimum width the room turns negative, so it is held at 0 for both the
        // rectangle and the cut.
        painter.drawText(QRect(area.left(), area.top(), std::max(room, 0), area.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(title, Qt::ElideRight, std::max(room, 0)));
        QStyleOption option;
        option.initFrom(this);
        // The ring needs the keyboard state as well as the focus, so focus gained by a mouse click
        // alone does not bring it up.
        if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange))
            TWStyle::drawFocusRing(painter, QRectF(area), 4);
    }

private:
    static constexpr int spacing = 8;

    // Has to measure with the same font as the mark is painted in, or the title would run into the
    // mark or stop short of it.
    int markWidth() const { return m_readonly ? QFontMetrics(TWFonts::system(10)).horizontalAdvance(readonlyMark) : 0; }

    bool m_readonly;
};

QPushButton* rowButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    LibraryButtonStyle::apply(*button, false, true);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

RolesDocumentRow::RolesDocumentRow(const RolesNavigationRow& row, QWidget* parent) : QWidget(parent), m_row(row)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(padding, 0, padding, 0);
    layout->setSpacing(5);
    m_open = new OpenButton(row.title, row.readonly, this);
    m_open->setObjectName(u"openButton"_s);
    // The lambda reads m_row rather than the constructor's reference, which may be gone by the
    // time of a click.
    connect(m_open, &QAbstractButton::clicked, this, [this] { Q_EMIT openRequested(m_row.target); });
    layout->addWidget(m_open, 1);
    if (row.hasRowButtons()) {
        m_rename = rowButton(u"重命名"_s, this);
        m_rename->setObjectName(u"renameButton"_s);
        m_delete = rowButton(u"删除"_s, this);
        m_delete->setObjectName(u"deleteButton"_s);
        // Both handlers dereference the key without a check, so a row that has row buttons must
        // also have a key.
        connect(m_rename, &QPushButton::clicked, this, [this] { Q_EMIT renameRequested(*m_row.key); });
        connect(m_delete, &QPushButton::clicked, this, [this] { Q_EMIT deleteRequested(*m_row.key); });
        layout->addWidget(m_rename);
        layout->addWidget(m_delete);
    }
}

void RolesDocumentRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void RolesDocumentRow::setReady(bool ready)
{
    // Both pointers stay null in a row without these buttons. The open button is left alone, so a
    // document can still be opened while the library is not ready.
    if (m_rename)
        m_rename->setEnabled(ready);
    if (m_delete)
        m_delete->setEnabled(ready);
}

void RolesDocumentRow::paintEvent(QPaintEvent*)
{
    if (!m_selected)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A 1 px pen is centred on its path, so the path lies half a pixel inside: in a row 36 px high
    // it runs from 0.5 to 35.5 and the outline fills whole pixels instead of being clipped at the
    // edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), rowRadius, rowRadius);
    painter.fillPath(shape, FixedColors::librarySelectedRow);
    painter.strokePath(shape, QPen(FixedColors::librarySelectedRowOutline, 1));
}
