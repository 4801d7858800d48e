#pragma once

#include "ui/pages/glossary/RemovableEntryDelegate.h"

// A word chip: the word on one line, cut with "…" at the end when the chip is too narrow, then the remove
// control "xmark" (tooltip "删除词条") at the trailing end; 12 px text, 10 px of room left and right and 7 px above
// and below, on the chip colour with corners of radius 7 and a 1 px outline of the divider colour at 75 %. In a
// view laid out as a grid (GlossaryListView::useGrid) a chip fills its cell's width. Main thread.
class WordChipDelegate : public RemovableEntryDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(WordChipDelegate)
public:
    static constexpr int horizontalPadding = 10;
    static constexpr int verticalPadding = 7;
    static constexpr int spacing = 7;
    static constexpr int textPixels = 12;
    static constexpr int removePixels = 9;
    static constexpr qreal cornerRadius = 7;

    explicit WordChipDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QRect removeRect(const QStyleOptionViewItem& option) const override;

    // Where the word is drawn in a chip laid out in option.rect, and the text drawn there.
    QRect textRect(const QStyleOptionViewItem& option) const;
    QString shownText(const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    QRect glyphRect(const QStyleOptionViewItem& option) const;
};
