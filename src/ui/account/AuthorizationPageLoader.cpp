/*
 * Makes the QR-login page from a plugin loaded at run time. make() resolves the plugin's path
 * through modulePath() on its first call, asks the plugin's root object for a page, and hands it
 * what settings() gathered. One loader is shared by all calls, so later pages come from the same
 * module.
 */
#include "ui/account/AuthorizationPageLoader.h"

#include "api/core/APIConfiguration.h"
#include "domain/core/Clock.h"
#include "domain/core/Logging.h"
#include "ui/account/WeChatSettings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QPluginLoader>

QString AuthorizationPageLoader::modulePath()
{
    QString directory = qEnvironmentVariable("ZOVEVIDE_MODULES_DIR");
    if (directory.isEmpty())
        directory = QCoreApplication::applicationDirPath() + u"/../lib/zovevide";
    // With the variable unset and the application in /opt/bin, the joined path holds
    // "/opt/bin/../lib/zovevide", which cleanPath folds to /opt/lib/zovevide/zovevide-webpage.so.
    return QDir::cleanPath(directory + u"/zovevide-webpage.so");
}

AuthorizationPageSettings AuthorizationPageLoader::settings(Clock& clock)
{
    const WeChatSettings& weChat = WeChatSettings::standard();
    AuthorizationPageSettings result;
    result.qrLoginHost = weChat.qrLoginHost;
    result.weChatDomain = weChat.weChatDomain;
    result.quickLoginHost = weChat.quickLoginHost;
    const QString extra = APIConfiguration::standard().extraCaCertificatesFile;
    if (!extra.isEmpty())
        result.extraAuthorities = QSslCertificate::fromPath(extra, QSsl::Pem);
    result.openExternally = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The clock is held by reference, so it must outlive each use of this function.
    result.singleShot = [&clock](std::chrono::milliseconds delay, QObject* context, std::function<void()> callback) {
        clock.singleShot(delay, context, std::move(callback));
    };
    return result;
}

AuthorizationPage* AuthorizationPageLoader::make(const AuthorizationPageFields& fields, QWidget* parent, Clock& clock)
{
    // Kept loaded for the rest of the run: the web engine does not survive being unloaded.
    static QPluginLoader* loader = nullptr;
    if (!loader) {
        loader = new QPluginLoader(modulePath());
        loader->setLoadHints(QLibrary::PreventUnloadHint);
    }
    // The cast passes null through, so one test covers both a failed load and a root object of
    // another type.
    auto* factory = qobject_cast<AuthorizationPageFactory*>(loader->instance());
    if (!factory) {
        qCWarning(lcSignIn) << "the QR-login page module could not be loaded:" << loader->errorString();
        return nullptr;
    }
    return factory->create(settings(clock), fields, parent);
}
