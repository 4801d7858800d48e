#pragma once

#include "ui/pages/glossary/RemovableEntryDelegate.h"

// A row of the rule table: the heard text and the replacement, each on one line in half of the room, centred and
// cut with "…" at the end when too long, then the remove control "trash" in the danger colour (tooltip "删除规则")
// in a column 34 px wide; 11 px text, 4 px of room left and right and 8 px above and below, columns 8 px apart, a
// divider line under the row. Main thread.
class CorrectionRowDelegate : public RemovableEntryDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(CorrectionRowDelegate)
public:
    static constexpr int horizontalPadding = 4;
    static constexpr int verticalPadding = 8;
    static constexpr int spacing = 8;
    static constexpr int removeColumnWidth = 34;
    static constexpr int textPixels = 11;
    static constexpr int dividerHeight = 1;

    explicit CorrectionRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QRect removeRect(const QStyleOptionViewItem& option) const override;

    // Where the heard text and the replacement are drawn in a row laid out in option.rect, and the texts drawn there.
    QRect heardRect(const QStyleOptionViewItem& option) const;
    QRect replacementRect(const QStyleOptionViewItem& option) const;
    QString shownHeard(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    QString shownReplacement(const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    // The row without its divider line and its room.
    QRect contentRect(const QStyleOptionViewItem& option) const;
};
