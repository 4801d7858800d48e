#pragma once

#include <QWidget>

class AccountAvatarView;
class AppStore;
class QAbstractButton;
class QLabel;
class QMenu;

// The main window's root view, with the account card at its bottom-left corner: signed out it
// starts the sign-in, signed in it opens the account menu.
class MainWindowView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindowView)
public:
    explicit MainWindowView(AppStore& store, QWidget* parent = nullptr);

    QAbstractButton* accountCard() const { return m_accountCard; }
    AccountAvatarView* accountAvatar() const { return m_avatar; }
    QLabel* accountName() const { return m_accountName; }
    // "个人中心", "帮助与反馈", a divider and "退出当前账号"; offered only while signed in.
    QMenu* accountMenu() const { return m_accountMenu; }

private:
    void updateStatus();
    void updateAccount();
    void openAccountCard();

    AppStore& m_store;
    QLabel* m_status;
    QAbstractButton* m_accountCard;
    AccountAvatarView* m_avatar;
    QLabel* m_accountName;
    QLabel* m_accountHint;
    QMenu* m_accountMenu;
};
