// The stand-in's application updates: the version policy, the current release, the feed and the package.
#include "StandinServer.h"

#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace {

// Publishes one application package and answers the requests an updating client makes for it.
// publishUpdatePackage measures the file into m_updatePackage, which the policy, release and feed
// replies read, so they agree on its version. Without a package the policy and release fall back
// to kCurrentClientVersion, while the feed and the download answer 404. packageDownload serves the
// file itself, or misbehaves as the queue filled by scriptPackage asks.
StandinReply notFound(const QString& text)
{
    return StandinReply::json(404, QJsonObject{{u"message"_s, text}});
}

const QString kArchitecture = u"arm64"_s;
const QString kReleaseNotes = u"本地替身服务发布的更新。"_s;

} // namespace

// On failure measure leaves the reason in m_error and a package published earlier stays in place;
// success replaces it.
bool StandinServer::publishUpdatePackage(const QString& filePath, const QString& version)
{
    std::optional<StandinUpdatePackage> package = StandinUpdatePackage::measure(filePath, version, m_error);
    if (!package)
        return false;
    m_updatePackage = std::move(package);
    return true;
}

// Empty while nothing is published. The file name is percent-encoded to stay one path segment: "My
// App.pkg" becomes "My%20App.pkg", which packageDownload decodes before comparing.
QString StandinServer::updatePackagePath() const
{
    if (!m_updatePackage)
        return {};
    return kUpdatePackagesPath + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(m_updatePackage->fileName));
}

QString StandinServer::updatePackageUrl() const
{
    return baseUrl().toString() + updatePackagePath();
}

// Queues count copies behind those already waiting; zero or less adds none. Each download takes
// one entry, so with truncated queued twice the third download gets the good file.
void StandinServer::scriptPackage(PackageReply reply, int count)
{
    for (int i = 0; i < count; ++i)
        m_packageReplies.enqueue(reply);
}

StandinReply StandinServer::versionPolicy(const RecordedRequest&, const QString&)
{
    // The feed's address is given only with a published package, since updateFeed has just a 404
    // to offer before that.
    if (!m_updatePackage)
        return StandinReply::json(200, QJsonObject{{u"currentVersion"_s, kCurrentClientVersion}});
    return StandinReply::json(200, QJsonObject{{u"currentVersion"_s, m_updatePackage->version},
                                               {u"feedUrl"_s, QString(baseUrl().toString() + kUpdateFeedPath)}});
}

StandinReply StandinServer::currentRelease(const RecordedRequest&, const QString&)
{
    if (!m_updatePackage)
        return StandinReply::json(200, QJsonObject{{u"version"_s, kCurrentClientVersion},
                                                   {u"build"_s, kCurrentClientVersion},
                                                   {u"architecture"_s, kArchitecture},
                                                   {u"releaseNotes"_s, u"当前版本。"_s}});
    const StandinUpdatePackage& package = *m_updatePackage;
    return StandinReply::json(200, QJsonObject{{u"version"_s, package.version},
                                               {u"build"_s, package.version},
                                               {u"architecture"_s, kArchitecture},
                                               {u"releaseNotes"_s, kReleaseNotes},
                                               {u"downloadUrl"_s, updatePackageUrl()},
                                               {u"fileName"_s, package.fileName},
                                               {u"fileSize"_s, package.size},
                                               {u"sha256"_s, package.sha256}});
}

StandinReply StandinServer::updateFeed(const RecordedRequest&, const QString&)
{
    if (!m_updatePackage)
        return notFound(u"没有发布的更新。"_s);
    const StandinUpdatePackage& package = *m_updatePackage;
    return StandinReply::json(200, QJsonObject{{u"schemaVersion"_s, 1},
                                               {u"platform"_s, u"macOS"_s},
                                               {u"version"_s, package.version},
                                               {u"build"_s, package.version},
                                               {u"architecture"_s, kArchitecture},
                                               {u"releaseNotes"_s, kReleaseNotes},
                                               {u"installer"_s, QJsonObject{{u"url"_s, updatePackageUrl()},
                                                                            {u"fileName"_s, package.fileName},
                                                                            {u"fileSize"_s, package.size},
                                                                            {u"sha256"_s, package.sha256}}}});
}

StandinReply StandinServer::packageDownload(const RecordedRequest& request, const QString& route)
{
    const QString fileName = QUrl::fromPercentEncoding(route.section(u'/', -1).toUtf8());
    // Checked before the queue is touched, so a request for another file does not use up a
    // scripted reply.
    if (!m_updatePackage || fileName != m_updatePackage->fileName)
        return notFound(u"安装包不存在。"_s);
    const StandinUpdatePackage& package = *m_updatePackage;
    // Parsing the header as a URL drops the port: "localhost:8443" gives "localhost". A missing
    // header gives an empty host.
    const QString askedHost = QUrl(u"https://"_s + QString::fromLatin1(request.header("Host"))).host();
    // Keeps the port and the request target, so the new location still names the same package. If
    // the client comes back here, that request takes the next queue entry.
    const auto redirect = [&](const QString& scheme, const QString& host) {
        return StandinReply::redirect(
            302, (scheme + u"://" + host + u':' + QString::number(port()) + request.target()).toUtf8());
    };
    const auto bytes = [&](qint64 length) { return StandinReply::fromFile(200, package.filePath, length); };

    const PackageReply behaviour = m_packageReplies.isEmpty() ? PackageReply::good : m_packageReplies.dequeue();
    switch (behaviour) {
    case PackageReply::good:
        return bytes(package.size);
    case PackageReply::wrongBytes: {
        StandinReply reply = bytes(package.size);
        reply.file->flippedAt = package.size / 2;
        return reply;
    }
    case PackageReply::shorter:
        // Stops at zero because a package smaller than kWrongSizeBytes would give a negative
        // length, and -1 is what the endless case passes.
        return bytes(qMax<qint64>(0, package.size - kWrongSizeBytes));
    case PackageReply::longer:
        return bytes(package.size + kWrongSizeBytes);
    case PackageReply::endless:
        return bytes(-1).chunked().withoutEnd();
    case PackageReply::truncated: {
        StandinReply reply = bytes(package.size);
        reply.truncate = true;
        return reply;
    }
    case PackageReply::notFound:
        return notFound(u"安装包不存在。"_s);
    case PackageReply::throttled:
        return bytes(package.size).trickled(kThrottledBytes, kThrottledIntervalMs);
    case PackageReply::redirectToOtherHostName:
        // Swaps the two local names; any host other than localhost, an empty one included, is sent
        // to localhost.
        return redirect(u"https"_s, askedHost == u"localhost" ? u"127.0.0.1"_s : u"localhost"_s);
    case PackageReply::redirectToHttp:
        return redirect(u"http"_s, askedHost.isEmpty() ? u"127.0.0.1"_s : askedHost);
    case PackageReply::redirectToTrustedHost:
        return redirect(u"https"_s, m_trustedUpdateHost);
    }
    // Each case returns and there is no default, so a new PackageReply value needs its own case:
    // reaching this point is undefined behaviour.
    Q_UNREACHABLE();
}
