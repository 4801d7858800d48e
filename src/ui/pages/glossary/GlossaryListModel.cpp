/*
 * Holds the rows and turns each new list into one contiguous change for the attached views.
 * setRows() compares old and new from both ends and reports the middle that differs: as changed
 * data when its length is the same, otherwise as a removal, an insertion or both.
 */
#include "ui/pages/glossary/GlossaryListModel.h"

#include <algorithm>

GlossaryListModel::GlossaryListModel(QObject* parent) : QAbstractListModel(parent) {}

void GlossaryListModel::setRows(const QList<Row>& rows)
{
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = rows.size();
    const qsizetype shorter = std::min(oldCount, newCount);
    qsizetype head = 0;
    while (head < shorter && m_rows[head] == rows[head])
        ++head;
    qsizetype tail = 0;
    // The tail may not reach into the head, or repeated rows would count twice. From [a, a] to [a,
    // a, a] the head is 2 and the tail 0, so one row is inserted at 2.
    while (tail < shorter - head && m_rows[oldCount - 1 - tail] == rows[newCount - 1 - tail])
        ++tail;
    const qsizetype oldMiddle = oldCount - head - tail;
    const qsizetype newMiddle = newCount - head - tail;
    if (oldMiddle == 0 && newMiddle == 0)
        return;
    if (oldMiddle == newMiddle) {
        std::copy(rows.cbegin() + head, rows.cbegin() + head + newMiddle, m_rows.begin() + head);
        Q_EMIT dataChanged(index(int(head)), index(int(head + newMiddle - 1)));
        return;
    }
    // From [a, b, c] to [a, d, e, c], row 1 is removed, then rows 1 to 2 are inserted.
    if (oldMiddle > 0) {
        beginRemoveRows({}, int(head), int(head + oldMiddle - 1));
        m_rows.remove(head, oldMiddle);
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows({}, int(head), int(head + newMiddle - 1));
        // Head and tail are equal to what is there.
        m_rows = rows;
        endInsertRows();
    }
}

int GlossaryListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant GlossaryListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return row.text;
    case Qt::AccessibleTextRole:
        return row.replacement.isEmpty() ? row.text : row.text + QStringLiteral(" → ") + row.replacement;
    case idRole:
        return row.id;
    case replacementRole:
        return row.replacement;
    default:
        return {};
    }
}
