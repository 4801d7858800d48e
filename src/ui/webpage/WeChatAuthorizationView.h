#pragma once

#include "ui/account/AuthorizationPage.h"
#include "ui/webpage/WeChatAuthorizationRules.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWebEnginePage>

#include <optional>

class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

// WeChat's QR-login page in an embedded web engine: a private, throw-away profile per view, the page
// restyled to fit the dialog, the callback address noted from the link and reported once when the
// page goes there, other sites kept out (links the user follows open in the browser). Main thread.
class WeChatAuthorizationView : public AuthorizationPage
{
public:
    static constexpr std::chrono::seconds loadLimit{20};

    WeChatAuthorizationView(AuthorizationPageSettings settings, const AuthorizationPageFields& fields,
                            QWidget* parent = nullptr);
    ~WeChatAuthorizationView() override;

    void apply(const AuthorizationPageFields& fields) override;

    QWebEngineView* webView() const { return m_view; }
    QWebEnginePage* page() const;
    bool callbackHandled() const { return m_callbackHandled; }

private:
    class Page;

    void load(const QString& rawURL);
    void requestQuickLogin(int request);
    bool decideNavigation(const QUrl& url, QWebEnginePage::NavigationType type);
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void fail(const QString& message);
    void watchUserInput();
    bool eventFilter(QObject* watched, QEvent* event) override;

    AuthorizationPageSettings m_settings;
    QWebEngineProfile* m_profile;
    Page* m_page;
    QWebEngineView* m_view;

    std::optional<QString> m_loadedAuthorizationURL;
    std::optional<QString> m_allowedRedirectHost;
    std::optional<QString> m_allowedRedirectPath;
    bool m_callbackHandled = false;
    int m_quickLoginRequest = 0;
    std::function<void()> m_onCallback;
    std::function<void(QString)> m_onFailure;

    // Counts loads, so the limit of a load that has ended (or was replaced) does nothing.
    quint64 m_loadGeneration = 0;
    bool m_loading = false;
    // When the user last pressed a mouse button or a key in the page: a navigation to a link soon
    // after is one the user asked for.
    QElapsedTimer m_lastUserInput;
    QPointer<QWidget> m_watchedInput;
};
