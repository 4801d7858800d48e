/*
 * Holds the decisions behind the QR-login page, apart from any web view. load() checks and
 * completes the address to open and extracts where the login will redirect to; decide() uses such
 * a redirect target, given in its context, to judge each navigation; styleScript() produces the
 * script that restyles the page. The functions keep no state, so the caller carries the results
 * from one to the next.
 */
#include "ui/webpage/WeChatAuthorizationRules.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace WeChatAuthorizationRules {

namespace {

// Undoes percent-encoding only, so "redirect%5Furi" becomes "redirect_uri" while a plus sign stays
// a plus sign.
QString decoded(const QString& encoded)
{
    return QUrl::fromPercentEncoding(encoded.toUtf8());
}

// Items are kept as they were written (encoded); only the value of the first item of that name
// changes, or the item is appended.
void force(QStringList& items, const QString& name, const QString& value)
{
    // Names are compared decoded, but name and value are written as given, so callers must pass
    // text that needs no encoding. With fast_login and 1, "a=2&fast_login=0" becomes
    // "a=2&fast_login=1".
    for (QString& item : items) {
        if (decoded(item.section(u'=', 0, 0)) == name) {
            item = name + u'=' + value;
            return;
        }
    }
    items.append(name + u'=' + value);
}

bool isWeChatHost(const QString& host, const QString& qrLoginHost, const QString& weChatDomain)
{
    // The added dot makes the match end at a label: for the domain "b.example", the host
    // "a.b.example" fits but "ab.example" doesn't. The bare domain fits only if it is also the
    // QR-login host.
    return host == qrLoginHost || (!weChatDomain.isEmpty() && host.endsWith(u'.' + weChatDomain));
}

} // namespace

std::optional<Load> load(const QString& rawURL, const QString& qrLoginHost)
{
    const QUrl parsed(rawURL, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative())
        return std::nullopt;
    // QUrl gives scheme and host in lower case, so qrLoginHost must be lower case to match.
    if (parsed.scheme() != u"https" || parsed.host() != qrLoginHost)
        return std::nullopt;

    Load result;
    QStringList items;
    // Without a query the list has to stay empty: splitting an empty string gives one empty item,
    // which would put a stray "&" before the first added one.
    if (parsed.hasQuery())
        items = parsed.query(QUrl::FullyEncoded).split(u'&');
    for (const QString& item : std::as_const(items)) {
        if (decoded(item.section(u'=', 0, 0)) != u"redirect_uri")
            continue;
        if (item.contains(u'=')) {
            // Takes everything after the first "=", so a value that itself contains "=" stays
            // whole.
            const QString value = decoded(item.section(u'=', 1));
            const QUrl redirect(value, QUrl::StrictMode);
            if (!value.isEmpty() && redirect.isValid()) {
                result.redirectNamed = true;
                // A redirect without a host still counts as named and sets the path, but leaves
                // redirectHost untouched.
                if (!redirect.host().isEmpty())
                    result.redirectHost = redirect.host().toLower();
                result.redirectPath = redirect.path();
            }
        }
        // The first redirect_uri settles it, even when its value was unusable.
        break;
    }
    force(items, QStringLiteral("fast_login"), QStringLiteral("1"));
    force(items, QStringLiteral("color_scheme"), QStringLiteral("light"));

    result.url = parsed;
    // The items go back still encoded. Strict mode makes the URL invalid if they hold characters a
    // query may not have, which the next check turns into an empty result.
    result.url.setQuery(items.join(u'&'), QUrl::StrictMode);
    if (!result.url.isValid())
        return std::nullopt;
    return result;
}

Navigation decide(const QUrl& url, bool userFollowedLink, const Context& context)
{
    if (!url.isValid() || url.isEmpty())
        return Navigation::cancel;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https" && scheme != u"http")
        return Navigation::cancel;
    const QString host = url.host().toLower();
    // Tested before the WeChat hosts, so the callback is captured even if it lies on one of them.
    // Host and path must both be known and equal; the query isn't compared, so "/done?code=1"
    // matches the path "/done".
    if (context.redirectHost && *context.redirectHost == host && context.redirectPath &&
        *context.redirectPath == url.path())
        return Navigation::captureCallback;
    if (isWeChatHost(host, context.qrLoginHost, context.weChatDomain))
        return Navigation::allow;
    // Elsewhere, a link the user clicked goes to the outside browser, while redirects and scripted
    // navigations are dropped.
    return userFollowedLink ? Navigation::openExternally : Navigation::cancel;
}

QString styleScript(const QString& qrLoginHost, const QString& weChatDomain)
{
    // JSON turns the two hosts into a properly quoted JavaScript array. An empty domain leaves
    // just "." as the second entry, which the script's length test rules out, in line with
    // isWeChatHost().
    const QString hosts =
        QString::fromUtf8(QJsonDocument(QJsonArray{QJsonValue(qrLoginHost), QJsonValue(QString(u'.' + weChatDomain))})
                              .toJson(QJsonDocument::Compact));
    // arg() puts the array in place of %1. The percent signs in the styles are followed by a
    // space, so they aren't taken for place markers; a digit straight after one would be.
    return QStringLiteral(R"JS((function () {
  var hosts = %1;
  var host = location.hostname;
  if (host !== hosts[0] && !(hosts[1].length > 1 && host.slice(-hosts[1].length) === hosts[1])) return;
  var css = [
    "html, body { margin: 0 !important; padding: 0 !important; background: #fff !important; overflow: hidden !important; }",
    ".web_qrcode_area { height: 100% !important; text-align: center !important; }",
    ".web_qrcode_wrp { margin: 0 auto !important; padding: 16px 0 0 0 !important; width: 100% !important; max-width: 100% !important; min-width: 0 !important; vertical-align: top !important; }",
    ".web_qrcode_area .weui-vertical-helper { display: none !important; }",
    ".web_qrcode_app_wrp, .web_qrcode_app_name, .web_qrcode_appname, .qrcode_app_name { display: none !important; }",
    ".web_qrcode_tips { margin: 0 !important; font-size: 16px !important; }",
    ".web_qrcode_img_area { margin-top: 16px !important; }",
    ".web_qrcode_switch_wrp { margin-top: 12px !important; }",
    ".js_normal_login .js_switchToFast { font-size: 0 !important; color: #2463EC !important; }",
    ".js_normal_login .js_switchToFast::after { content: '点此快捷登录'; font-size: 14px; color: #2463EC; }",
    ".js_quick_login .js_switchToNormal { font-size: 0 !important; color: #2463EC !important; }",
    ".js_quick_login .js_switchToNormal::after { content: '使用其他微信扫码登录'; font-size: 14px; color: #2463EC; }",
    ".web_qrcode_img_wrp, .web_qrcode_img { width: 160px !important; height: 160px !important; }",
    ".web_qrcode_area, .web_qrcode_wrp, .web_qrcode_panel, .web_qrcode_img_area, .web_qrcode_img_wrp, .web_qrcode_img, .redesign-login__card, .old-template, .old-template .main, .old-template .impowerBox, .old-template .loginPanel, .old-template .panelContent, .old-template .waiting, .old-template .wrp_code, .old-template .qrcode { border: none !important; border-radius: 0 !important; box-shadow: none !important; }",
    ".old-template .title, .old-template .status_browser p:nth-of-type(n+2) { display: none !important; }",
    ".old-template .qrcode { width: 160px !important; height: 160px !important; margin-top: 12px !important; }",
    ".old-template .info { width: auto !important; }"
  ].join("\n");
  var style = document.createElement("style");
  style.textContent = css;
  (document.head || document.documentElement).appendChild(style);
})();)JS")
        .arg(hosts);
}

} // namespace WeChatAuthorizationRules
