#pragma once

#include "domain/recognition/RecognitionHistoryItem.h"

#include <QDialog>
#include <QList>

class MacModalCloseButton;
class QScrollArea;
class TWEmptyState;
class TWSectionHeader;
class WrappingLabel;

// The sheet of recent results: the header "调用记录" / "最近 50 条本地识别结果" with the close button, then
// one row per item in the order given (its text, at most three lines, and its time in the user's locale), or
// "暂无调用记录" when there are none. The close button, Escape and the window's own close dismiss it. At least
// 560 × 420. Main thread.
class HistoryView : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(HistoryView)
public:
    static constexpr int minimumWidth = 560;
    static constexpr int minimumHeight = 420;

    explicit HistoryView(const QList<RecognitionHistoryItem>& items, QWidget* parent = nullptr);

    // Shows `items`; the rows are made again only when they differ from those shown.
    void setItems(const QList<RecognitionHistoryItem>& items);
    const QList<RecognitionHistoryItem>& items() const { return m_items; }

    // The locale's short date with the time to the second, in local time.
    static QString dateText(const QDateTime& createdAt, const QLocale& locale = QLocale());

    TWSectionHeader* header() const { return m_header; }
    MacModalCloseButton* closeButton() const { return m_close; }
    // Null while there are items.
    TWEmptyState* emptyState() const { return m_empty; }
    // Null while there are none.
    QScrollArea* list() const { return m_list; }
    const QList<WrappingLabel*>& rowTexts() const { return m_rowTexts; }

private:
    void showItems();

    QList<RecognitionHistoryItem> m_items;
    TWSectionHeader* m_header;
    MacModalCloseButton* m_close;
    QWidget* m_body = nullptr;
    TWEmptyState* m_empty = nullptr;
    QScrollArea* m_list = nullptr;
    QList<WrappingLabel*> m_rowTexts;
};
