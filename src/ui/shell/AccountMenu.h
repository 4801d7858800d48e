#pragma once

#include <QList>
#include <QWidget>

class AccountMenuItem;

// The account menu while it is open: a clear layer over the whole window that catches every click beside the
// menu, and the menu box at the window's bottom-left corner, just above the account card: "个人中心",
// "帮助与反馈", a divider and the destructive "退出当前账号", 170 px wide inside 8 px of room, on a light
// rounded panel with a shadow. A click beside the box, or Escape, asks for it to close; the entries' own
// actions are the caller's. Main thread.
class AccountMenu : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountMenu)
public:
    static constexpr int entriesWidth = 170;
    static constexpr int padding = 8;
    static constexpr qreal cornerRadius = 16;
    // Where the box's bottom-left corner lies, from the window's bottom-left corner.
    static constexpr int offsetRight = 12;
    static constexpr int offsetUp = 86;

    // Covers `window` (its parent) and follows its size.
    explicit AccountMenu(QWidget* window);

    AccountMenuItem* profileItem() const { return m_items.at(0); }
    AccountMenuItem* helpItem() const { return m_items.at(1); }
    AccountMenuItem* logoutItem() const { return m_items.at(2); }
    const QList<AccountMenuItem*>& items() const { return m_items; }
    // The box with the entries.
    QWidget* box() const { return m_box; }

Q_SIGNALS:
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layOut();

    QWidget* m_box;
    QList<AccountMenuItem*> m_items;
};
