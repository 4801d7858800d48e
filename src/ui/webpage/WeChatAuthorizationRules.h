#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The decisions of the QR-login page view that need no web engine: which link is loaded, and what
// happens to each navigation the page starts.
namespace WeChatAuthorizationRules {

struct Load
{
    QUrl url;                            // what the web engine loads
    bool redirectNamed = false;          // the link named a usable callback address
    std::optional<QString> redirectHost; // lower-cased; absent when the callback has no host
    QString redirectPath;
};

// The page to load for a raw QR-login link: only an https link on the QR-login host, with
// "fast_login" = "1" and "color_scheme" = "light" forced (the first of each replaced, else appended).
// Nothing for any other link.
std::optional<Load> load(const QString& rawURL, const QString& qrLoginHost);

enum class Navigation {
    allow,           // one of WeChat's pages
    captureCallback, // the callback address: allowed, and reported if not yet
    openExternally,  // a link the user followed to a foreign site: the default browser opens it
    cancel,
};

struct Context
{
    QString qrLoginHost;
    QString weChatDomain;
    std::optional<QString> redirectHost;
    std::optional<QString> redirectPath;
};

Navigation decide(const QUrl& url, bool userFollowedLink, const Context& context);

// The style script, doing nothing on pages outside WeChat's hosts. The host names are written into
// it as JSON string literals.
QString styleScript(const QString& qrLoginHost, const QString& weChatDomain);

} // namespace WeChatAuthorizationRules
