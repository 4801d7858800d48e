/*
 * Builds the sign-in HTML as UTF-8 bytes by joining fixed markup with a few inserted values.
 * Inserted text passes through escaped(); the approve address is percent-encoded first and
 * HTML-escaped afterwards, as it is a URL inside an attribute.
 */
#include "QrLoginPage.h"

namespace {

// A QR-looking square: the three finder patterns and one module.
constexpr char kQrImage[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21" shape-rendering="crispEdges">)"
    R"(<rect width="21" height="21" fill="#fff"/>)"
    R"(<path d="M0 0h7v7H0zM14 0h7v7h-7zM0 14h7v7H0z"/>)"
    R"(<path d="M1 1h5v5H1zM15 1h5v5h-5zM1 15h5v5H1z" fill="#fff"/>)"
    R"(<path d="M2 2h3v3H2zM16 2h3v3h-3zM2 16h3v3H2zM9 9h3v3H9z"/></svg>)";

QByteArray escaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

namespace QrLoginPage {

QByteArray page(const QUrl& callback, const QString& state, bool scansItself)
{
    // Encoding keeps characters such as & or = in the state from starting another query item: a&b
    // becomes a%26b, and the link ends in ?code=standin-a%26b&state=a%26b. The callback must have
    // no query of its own, since the "?" is added unconditionally.
    const QByteArray encodedState = QUrl::toPercentEncoding(state);
    const QString approve = callback.toString(QUrl::FullyEncoded) + QStringLiteral("?code=standin-") +
                            QString::fromLatin1(encodedState) + QStringLiteral("&state=") +
                            QString::fromLatin1(encodedState);
    // Base64 contains no quotes or angle brackets, so the image can go into the src attribute
    // without escaping.
    const QByteArray image = "data:image/svg+xml;base64," + QByteArray(kQrImage).toBase64();
    // Each raw literal ends at the first closing parenthesis followed by a quote, so that pair
    // must not occur in the markup itself. The quote that opens an href is the last character of
    // one literal, and the one that closes it starts the next.
    return R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>微信登录</title></head>
<body>
<div class="web_qrcode_area">
<div class="web_qrcode_wrp">
<p class="web_qrcode_tips">使用微信扫一扫登录</p>
<div class="web_qrcode_img_area"><div class="web_qrcode_img_wrp"><a id="scan" href=")" +
           escaped(approve) + R"("><img class="web_qrcode_img" alt="" width="160" height="160" src=")" + image +
           R"("></a></div></div>
<div class="web_qrcode_switch_wrp"><span class="js_normal_login"><a class="js_switchToFast">快速登录</a></span></div>
<div class="web_qrcode_app_wrp">本地替身服务</div>
</div>
</div>
<p><a id="approve" href=")" +
           escaped(approve) + R"(">确认登录</a>
<a id="foreign" href="https://example.test/elsewhere">其他网站</a>
<a id="scheme" href="weixin://dl/login">打开微信</a></p>
<script>function goForeign() { location.href = "https://example.test/scripted"; }</script>
)" +
           QByteArray(
               scansItself
                   ? R"(<script>setTimeout(function () { document.getElementById("approve").click(); }, 100);</script>
)"
                   : "") +
           R"(</body></html>
)";
}

// The text appears twice, as title and as paragraph, and is escaped in both places.
QByteArray notice(const QString& text)
{
    return R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>)" +
           escaped(text) + "</title></head>\n<body><p>" + escaped(text) + "</p></body></html>\n";
}

} // namespace QrLoginPage
