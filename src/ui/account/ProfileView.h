#pragma once

#include <QWidget>

class AccountAvatarView;
class AppStore;
class ModalHeader;
class QLabel;
class QPushButton;
class QStackedWidget;

// The profile dialog ("个人中心"): who is signed in, with sign-out; or, signed out, the offer to sign
// in. It switches between the two as soon as the account changes. Main thread.
class ProfileView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ProfileView)
public:
    explicit ProfileView(AppStore& store, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {550, 390}; }

    ModalHeader* header() const { return m_header; }
    // The body shown: the signed-in one or the signed-out one.
    bool showsAccount() const;
    AccountAvatarView* avatar() const { return m_avatar; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* userIdLabel() const { return m_userId; }
    QPushButton* logoutButton() const { return m_logout; }
    QPushButton* signInButton() const { return m_signIn; }

private:
    QWidget* makeSignedInBody();
    QWidget* makeSignedOutBody();
    void showAccount();

    AppStore& m_store;
    ModalHeader* m_header;
    QStackedWidget* m_bodies;
    QWidget* m_signedIn;
    AccountAvatarView* m_avatar = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_userId = nullptr;
    QPushButton* m_logout = nullptr;
    QPushButton* m_signIn = nullptr;
};
