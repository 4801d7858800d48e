/*
 * Tries the client's program first, then a bare scheme link through the opener. The link is used
 * only when no file exists at the path, not when starting that file fails.
 */
#include "platform/desktop/WeChatClientLauncher.h"

#include "platform/desktop/UrlOpener.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>

bool WeChatClientLauncher::launch(const QString& clientPath, const QString& urlScheme, UrlOpener& opener)
{
    if (!clientPath.isEmpty() && QFileInfo::exists(clientPath))
        return QProcess::startDetached(clientPath, {});
    const QUrl url(urlScheme + u':', QUrl::StrictMode);
    // QUrl keeps schemes in lower case, so one given with capitals is turned down here.
    if (urlScheme.isEmpty() || !url.isValid() || url.scheme() != urlScheme)
        return false;
    // Handing a link to xdg-open succeeds whether or not anything takes it: ask first.
    return hasSchemeHandler(urlScheme) && opener.open(url);
}

bool WeChatClientLauncher::hasSchemeHandler(const QString& urlScheme)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + urlScheme});
    // Blocks the caller for up to about three seconds, counting the wait after the kill.
    if (!query.waitForFinished(2000)) {
        query.kill();
        query.waitForFinished(1000);
        return false;
    }
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
           !query.readAllStandardOutput().trimmed().isEmpty();
}
