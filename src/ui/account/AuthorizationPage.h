#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

// The sign-in dialog's seam to the web page that shows WeChat's QR code. The page runs in a program of
// its own (ui/webpage), started when the dialog needs it and ended with it, so neither the web engine
// nor a GL driver is ever loaded into the application. Header-only on purpose: that program implements
// it without linking the application's libraries.

// What the page is given, and given again on every change of the dialog.
struct AuthorizationPageFields
{
    QString url;                            // the QR-login page's link, as the service sent it
    std::function<void()> onCallback;       // once, when the page goes to its callback address
    std::function<void(QString)> onFailure; // a user-facing message
    int quickLoginRequest = 0;              // each increase asks for one reload
};

// Where WeChat's pages are, and whom the page may trust besides the web engine's own store.
struct AuthorizationPageSettings
{
    QString qrLoginHost;                     // the only host a QR-login link may name
    QString weChatDomain;                    // any host ending in "." + this is one of WeChat's pages
    QString quickLoginHost;                  // the WeChat client's local quick-login service
    QList<QSslCertificate> extraAuthorities; // trusted besides the engine's store (a local stand-in's CA)
    // Opens a link outside the page (the default browser); a seam for tests.
    std::function<void(const QUrl&)> openExternally;
    // The application's clock: the page's load limit runs on it.
    std::function<void(std::chrono::milliseconds, QObject* context, std::function<void()>)> singleShot;
};

class AuthorizationPage : public QWidget
{
public:
    using QWidget::QWidget;
    ~AuthorizationPage() override = default;
    // Copies the actions, acts on a higher quick-login counter, then loads the link if it changed.
    virtual void apply(const AuthorizationPageFields& fields) = 0;
};

// The page's two failure messages, the only ones it reports.
namespace AuthorizationPageMessages {
inline QString loadFailed()
{
    return QStringLiteral("微信二维码加载失败，请检查网络后点击重新加载。");
}
inline QString pageStopped()
{
    return QStringLiteral("二维码页面已停止，请点击重新加载。");
}
} // namespace AuthorizationPageMessages
