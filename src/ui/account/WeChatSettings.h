#pragma once

#include <QString>

// Where WeChat's sign-in lives: build settings, each overridable from the environment for tests
// (ZOVEVIDE_WECHAT_QR_HOST, ZOVEVIDE_WECHAT_DOMAIN, ZOVEVIDE_WECHAT_QUICK_LOGIN_HOST,
// ZOVEVIDE_WECHAT_URL_SCHEME, ZOVEVIDE_WECHAT_CLIENT_PATH). An override that is not a plain host
// name (or scheme, or absolute path) is ignored with a warning.
struct WeChatSettings
{
    QString qrLoginHost;
    QString weChatDomain;
    QString quickLoginHost;
    QString urlScheme;
    QString clientPath;

    // Read once, at the first call.
    static const WeChatSettings& standard();
};
