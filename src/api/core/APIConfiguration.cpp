/*
 * Builds the configuration shared by the whole process, from the build settings and then the
 * environment, and a second one whose address refuses connections.
 */
#include "api/core/APIConfiguration.h"

#include "domain/core/BuildSettings.h"
#include "domain/core/Logging.h"

const APIConfiguration& APIConfiguration::standard()
{
    // The initialiser runs once, even when threads race to the first call; later changes to the
    // environment go unseen.
    static const APIConfiguration configuration = [] {
        APIConfiguration result;
        result.baseURL = QUrl(QString::fromUtf8(BuildSettings::productionBaseUrl));
        result.trustedUpdateHost = QString::fromUtf8(BuildSettings::trustedUpdateHost);

        const QString baseOverride = qEnvironmentVariable("ZOVEVIDE_BASE_URL");
        if (!baseOverride.isEmpty()) {
            QUrl url(baseOverride, QUrl::StrictMode);
            if (url.isValid() && url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 && !url.host().isEmpty()) {
                // Relative paths resolve below the base only when its path ends with "/".
                if (!url.path().endsWith(u'/'))
                    url.setPath(url.path() + u'/');
                // A path of /api has become /api/ by now, so a relative v1/x resolves to
                // /api/v1/x, not /v1/x.
                result.baseURL = url;
                // Moves the update trust along with the base; ZOVEVIDE_UPDATE_HOST is read
                // afterwards so that it can still replace this host.
                result.trustedUpdateHost = url.host();
            } else {
                qCWarning(lcApi) << "ZOVEVIDE_BASE_URL is not an https URL; using the built-in service address";
            }
        }
        const QString updateHost = qEnvironmentVariable("ZOVEVIDE_UPDATE_HOST");
        if (!updateHost.isEmpty())
            result.trustedUpdateHost = updateHost;
        result.extraCaCertificatesFile = qEnvironmentVariable("ZOVEVIDE_EXTRA_CA_CERTS");
        return result;
    }();
    return configuration;
}

APIConfiguration APIConfiguration::unreachable()
{
    APIConfiguration result;
    // Port 1 (tcpmux) is privileged and unused: connecting is refused by the local kernel.
    result.baseURL = QUrl(QStringLiteral("https://127.0.0.1:1/"));
    result.trustedUpdateHost = QStringLiteral("127.0.0.1");
    return result;
}
