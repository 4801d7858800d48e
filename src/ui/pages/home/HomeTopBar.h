#pragma once

#include <QWidget>

class HotkeyChip;
class QHBoxLayout;
class QLabel;
class QPushButton;

// The home page's top line: where the hotkey is heard (HomePage::hotkeyLead()), the hotkey chip, "唤起：" with the
// gesture hint, the history button and today's and the total character counts. Where the whole line does not fit it
// leaves the hint out and closes up (the compact row); the counts and the button always stay. Main thread.
class HomeTopBar : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(HomeTopBar)
public:
    explicit HomeTopBar(QWidget* parent = nullptr);

    void setHotkey(const QString& label, const QString& hint);
    void setCounts(qint64 today, qint64 total);

    bool isCompact() const { return m_compact; }
    QLabel* leadLabel() const { return m_lead; }
    HotkeyChip* chip() const { return m_chip; }
    QLabel* hintLabel() const { return m_hint; }
    QPushButton* historyButton() const { return m_historyButton; }
    QLabel* todayLabel() const { return m_today; }
    QLabel* totalLabel() const { return m_total; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The row's width with the hint (wide) or without it (compact).
    int rowWidth(bool compact) const;
    void updateLayout();

    QHBoxLayout* m_row;
    QLabel* m_lead;
    HotkeyChip* m_chip;
    QLabel* m_hint;
    QPushButton* m_historyButton;
    QWidget* m_divider;
    QWidget* m_todayItem;
    QWidget* m_totalItem;
    QLabel* m_today;
    QLabel* m_total;
    bool m_compact = false;
};
