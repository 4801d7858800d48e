/*
 * Resolves the WeChat sign-in values, taking each from its environment variable when that is set
 * and well formed, otherwise from the build settings. The result lives in a function-local static,
 * so later changes to the environment have no effect and callers share one constant object.
 */
#include "ui/account/WeChatSettings.h"

#include "domain/core/BuildSettings.h"
#include "domain/core/Logging.h"

#include <QRegularExpression>

namespace {

// `valid` is applied to the override only; the built-in value is returned unchecked.
QString overridden(const char* name, const char* builtIn, const QRegularExpression& valid)
{
    // An unset variable and an empty one both come out empty here, so neither causes a warning.
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return QString::fromUtf8(builtIn);
    if (!valid.match(value).hasMatch()) {
        qCWarning(lcSignIn) << name << "is not valid; using the built-in value";
        return QString::fromUtf8(builtIn);
    }
    return value;
}

} // namespace

const WeChatSettings& WeChatSettings::standard()
{
    // C++ runs this initialiser once, even when several threads make the first call together.
    static const WeChatSettings settings = [] {
        // Lower-case host names: the page compares hosts as the web engine writes them.
        static const QRegularExpression host(
            QStringLiteral(R"(\A[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*\z)"));
        // The \z, unlike $, also refuses a trailing newline. "my-app" passes; "My-app" and "1app"
        // do not.
        static const QRegularExpression scheme(QStringLiteral(R"(\A[a-z][a-z0-9+.-]*\z)"));
        static const QRegularExpression path(QStringLiteral(R"(\A/[^\x00-\x1f]*\z)"));
        WeChatSettings result;
        result.qrLoginHost = overridden("ZOVEVIDE_WECHAT_QR_HOST", BuildSettings::weChatQRLoginHost, host);
        result.weChatDomain = overridden("ZOVEVIDE_WECHAT_DOMAIN", BuildSettings::weChatDomain, host);
        result.quickLoginHost =
            overridden("ZOVEVIDE_WECHAT_QUICK_LOGIN_HOST", BuildSettings::weChatQuickLoginHost, host);
        result.urlScheme = overridden("ZOVEVIDE_WECHAT_URL_SCHEME", BuildSettings::weChatURLScheme, scheme);
        result.clientPath = overridden("ZOVEVIDE_WECHAT_CLIENT_PATH", BuildSettings::weChatClientPath, path);
        return result;
    }();
    return settings;
}
