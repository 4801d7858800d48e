#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QUuid>

// The rows of one of the lists the glossary page shows: the words (text only) or the correction rules (heard text
// and replacement). setRows() changes only the rows between the unchanged head and tail of the list, so an append or
// a removal keeps the view's scroll position and current row, and an equal list changes nothing. Main thread.
class GlossaryListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY(GlossaryListModel)
public:
    struct Row
    {
        QUuid id;
        // The word, or the heard text of a rule.
        QString text;
        // The rule's replacement; empty for a word.
        QString replacement;

        bool operator==(const Row&) const = default;
    };

    enum Role {
        // The entry's identifier (QUuid).
        idRole = Qt::UserRole + 1,
        replacementRole,
    };

    explicit GlossaryListModel(QObject* parent = nullptr);

    const QList<Row>& rows() const { return m_rows; }
    void setRows(const QList<Row>& rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<Row> m_rows;
};
