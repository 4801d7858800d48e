#pragma once

#include <QString>

class UrlOpener;

// Starts the WeChat client for its quick login: the program installed at `clientPath` if anything is
// there, else whatever the desktop registered for the client's URL scheme (the scheme alone). False
// when neither is there or the start fails.
class WeChatClientLauncher
{
public:
    static bool launch(const QString& clientPath, const QString& urlScheme, UrlOpener& opener);
    // Whether the desktop has a handler for links of this scheme (xdg-mime's answer).
    static bool hasSchemeHandler(const QString& urlScheme);
};
