/*
 * Turns a list of row descriptions into header, document and note widgets inside a scroll area,
 * and passes the clicks on those widgets on as the list's own signals. setRows() compares
 * descriptions first and rebuilds the row widgets only when needed, then applies the remembered
 * selection and readiness to the new ones. setSelected() and setReady() store their value and
 * update the widgets that exist, so they may be called before or after setRows(). m_rowWidgets
 * keeps the live widgets in display order, and the typed lookups and the focus order are read from
 * it.
 */
#include "ui/pages/roles/RolesNavigationList.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/library/SystemContentSyncButton.h"
#include "ui/pages/roles/RolesDocumentRow.h"
#include "ui/pages/roles/RolesGroupHeader.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

RolesNavigationList::RolesNavigationList(SystemContentController* system, QWidget* parent) : QScrollArea(parent)
{
    setObjectName(u"navigation"_s);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFixedWidth(listWidth);
    // Tab goes to its rows, and the area scrolls to show the one with the focus.
    setFocusPolicy(Qt::NoFocus);
    QPalette white = viewport()->palette();
    white.setColor(QPalette::Window, FixedColors::white);
    white.setColor(QPalette::Base, FixedColors::white);
    viewport()->setPalette(white);

    // Made without a parent: setWidget() at the end takes ownership of it.
    auto* content = new QWidget;
    content->setObjectName(u"navigationContent"_s);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 18, 8);
    column->setSpacing(2);
    m_sync = new SystemContentSyncButton(system, content);
    column->addWidget(m_sync, 0, Qt::AlignLeft);
    column->addSpacing(10);
    // The rows get a holder and layout of their own, so setRows() can empty that layout without
    // touching the sync button above it.
    m_rowsHolder = new QWidget(content);
    m_rowsHolder->setObjectName(u"rows"_s);
    m_rowsLayout = new QVBoxLayout(m_rowsHolder);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(2);
    column->addWidget(m_rowsHolder);
    column->addStretch(1);
    setWidget(content);
}

bool RolesNavigationList::setRows(const QList<RolesNavigationRow>& rows)
{
    // Equal descriptions count as shown only if widgets exist. An empty list has none, so passing
    // one goes through the rebuild and returns true even when nothing changed.
    if (rows == m_rows && !m_rowWidgets.isEmpty())
        return false;
    m_rows = rows;
    // Hidden at once, because the deletion waits for the event loop and the old rows would
    // otherwise stay visible along with the new ones.
    for (QWidget* widget : std::as_const(m_rowWidgets)) {
        widget->hide();
        // Later: the change may come from a click on one of these rows.
        widget->deleteLater();
    }
    m_rowWidgets.clear();
    // takeAt() hands over the layout item, not its widget, so deleting it leaves the widgets to
    // deleteLater(). This also removes the spacings, which m_rowWidgets doesn't list.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0))
        delete item;

    for (const RolesNavigationRow& row : rows) {
        switch (row.kind) {
        case RolesNavigationRow::Kind::group: {
            if (row.spaced)
                m_rowsLayout->addSpacing(12);
            auto* header = new RolesGroupHeader(row.title, row.add, m_rowsHolder);
            // Null for a header that offers no adding.
            if (QPushButton* add = header->addButton())
                connect(add, &QPushButton::clicked, this, &RolesNavigationList::addRequested);
            m_rowsLayout->addWidget(header);
            m_rowWidgets.append(header);
            break;
        }
        case RolesNavigationRow::Kind::document: {
            auto* document = new RolesDocumentRow(row, m_rowsHolder);
            connect(document, &RolesDocumentRow::openRequested, this, &RolesNavigationList::openRequested);
            connect(document, &RolesDocumentRow::renameRequested, this, &RolesNavigationList::renameRequested);
            connect(document, &RolesDocumentRow::deleteRequested, this, &RolesNavigationList::deleteRequested);
            m_rowsLayout->addWidget(document);
            m_rowWidgets.append(document);
            break;
        }
        case RolesNavigationRow::Kind::note: {
            QLabel* note = TWText::label(row.title, TWFonts::system(12), TWTokens::secondaryText, m_rowsHolder);
            note->setObjectName(u"note"_s);
            note->setContentsMargins(10, 10, 10, 10);
            m_rowsLayout->addWidget(note);
            m_rowWidgets.append(note);
            break;
        }
        }
    }
    // The new widgets haven't been told the selection or the readiness, so both setters run again
    // with the stored values; the first puts the selection back into the emptied member.
    const QString selected = std::exchange(m_selected, QString());
    setSelected(selected);
    setReady(m_ready);
    return true;
}

void RolesNavigationList::setSelected(const QString& navigation)
{
    m_selected = navigation;
    // Every row is told, so the one selected before is cleared. A target that no row has leaves
    // none selected.
    for (RolesDocumentRow* row : documentRows())
        row->setSelected(row->row().target == navigation);
}

void RolesNavigationList::setReady(bool ready)
{
    m_ready = ready;
    for (RolesGroupHeader* header : groupHeaders()) {
        if (header->addButton())
            header->addButton()->setEnabled(ready);
    }
    for (RolesDocumentRow* row : documentRows())
        row->setReady(ready);
}

QList<RolesGroupHeader*> RolesNavigationList::groupHeaders() const
{
    QList<RolesGroupHeader*> headers;
    for (QWidget* widget : m_rowWidgets) {
        if (auto* header = qobject_cast<RolesGroupHeader*>(widget))
            headers.append(header);
    }
    return headers;
}

QList<RolesDocumentRow*> RolesNavigationList::documentRows() const
{
    QList<RolesDocumentRow*> rows;
    for (QWidget* widget : m_rowWidgets) {
        if (auto* row = qobject_cast<RolesDocumentRow*>(widget))
            rows.append(row);
    }
    return rows;
}

QLabel* RolesNavigationList::note() const
{
    // The object name given in setRows() tells the note apart from the other row widgets.
    for (QWidget* widget : m_rowWidgets) {
        if (widget->objectName() == u"note"_s)
            return qobject_cast<QLabel*>(widget);
    }
    return nullptr;
}

QList<QWidget*> RolesNavigationList::focusOrder() const
{
    // Rename and delete are appended together after testing only the rename button, so a row must
    // have both or neither.
    QList<QWidget*> order{m_sync};
    for (QWidget* widget : m_rowWidgets) {
        if (auto* header = qobject_cast<RolesGroupHeader*>(widget)) {
            if (header->addButton())
                order.append(header->addButton());
        } else if (auto* row = qobject_cast<RolesDocumentRow*>(widget)) {
            order.append(row->openButton());
            if (row->renameButton())
                order.append({row->renameButton(), row->deleteButton()});
        }
    }
    return order;
}
