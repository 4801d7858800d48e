#pragma once

#include <QAbstractButton>

#include <optional>

class APITransport;
class AccountAvatarView;
class QLabel;
class SymbolLabel;
struct ClientUser;

// The account card at the foot of the sidebar: the avatar, the account's name on one line ("未登录" signed
// out) over "个人中心" ("微信扫码登录" signed out), and a chevron, on a grey rounded card. What a click does is
// the caller's. Named "微信扫码登录" signed out, by the account's name signed in. Main thread.
class AccountCard : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountCard)
public:
    static constexpr int height = 52;
    static constexpr qreal cornerRadius = 10;

    explicit AccountCard(APITransport& transport, QWidget* parent = nullptr);

    void setAccount(const std::optional<ClientUser>& account);

    AccountAvatarView* avatar() const { return m_avatar; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* hintLabel() const { return m_hint; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AccountAvatarView* m_avatar;
    QLabel* m_name;
    QLabel* m_hint;
    SymbolLabel* m_chevron;
};
