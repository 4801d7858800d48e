#pragma once

#include "ui/account/AuthorizationPage.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class ActivitySpinner;
class AppStore;
class ModalHeader;
class QLabel;
class QPushButton;

// The sign-in dialog: the WeChat QR-login page of the current sign-in session (a spinner while the
// session is made or finished, an error sign once the attempt has failed), the sign-in status line,
// quick login through the WeChat client, and reload. Everything shown comes from the store; the view
// reads it and calls the store's operations. Main thread.
class LoginView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LoginView)
public:
    // Makes the QR-login page for a session, or nothing when it cannot be made.
    using PageMaker = std::function<AuthorizationPage*(const AuthorizationPageFields& fields, QWidget* parent)>;
    // Starts the WeChat client; false when there is none to start.
    using LaunchWeChat = std::function<bool()>;

    static constexpr int qrWidth = 320;
    static constexpr int qrHeight = 248;

    // The quick-login counter starts at 0 with each dialog.
    LoginView(AppStore& store, PageMaker makePage, LaunchWeChat launchWeChat, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {440, 450}; }

    int quickLoginRequest() const { return m_quickLoginRequest; }
    // The page of the session shown, if any.
    AuthorizationPage* page() const { return m_page; }
    ActivitySpinner* spinner() const { return m_spinner; }
    QLabel* errorSign() const { return m_errorSign; }
    QLabel* statusLabel() const { return m_status; }
    ModalHeader* header() const { return m_header; }
    QPushButton* quickLoginButton() const { return m_quickLogin; }
    QPushButton* reloadButton() const { return m_reload; }

private:
    // Store changes arrive one field at a time; the view is brought up to date once they are all in.
    void scheduleUpdate();
    void updateFromStore();
    void requestQuickLogin();
    AuthorizationPageFields pageFields(const QString& sessionID, const QString& url) const;

    AppStore& m_store;
    PageMaker m_makePage;
    LaunchWeChat m_launchWeChat;
    int m_quickLoginRequest = 0;
    bool m_updateScheduled = false;

    ModalHeader* m_header;
    QWidget* m_qrArea;
    QPointer<AuthorizationPage> m_page;
    QString m_pageSessionID;
    ActivitySpinner* m_spinner;
    QLabel* m_errorSign;
    QLabel* m_status;
    QPushButton* m_quickLogin;
    QPushButton* m_reload;
};
