#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

// The system content the stand-in publishes: numbered release bodies and the manifest of the newest.
// A fresh service has published revision 1 of StandinRelease::valid().
class StandinContent
{
public:
    static inline const QString kManifestPath = QStringLiteral("api/client/role-content/manifest");
    static inline const QString kReleasesPath = QStringLiteral("api/client/role-content/releases");

    StandinContent();

    // From now on the manifest names this release: its revision, its publication time as given, the
    // SHA-256 of the body and its path. The body is served as it is, so it may disagree with the
    // manifest. Earlier releases stay downloadable.
    void publish(qint64 revision, const QString& publishedAt, const QByteArray& body);
    qint64 revision() const { return m_revision; }
    // The manifest of the newest release, as the service sends it.
    QJsonObject manifest() const;
    QByteArray manifestBody() const;
    std::optional<QByteArray> release(qint64 revision) const;
    // Back to revision 1 of the valid release.
    void reset();

    // "api/client/role-content/releases/<revision>", relative as StandinServer::script() takes paths.
    static QString releasePath(qint64 revision);
    // The quoted entity tag of a revision, "\"role-content-<revision>\"".
    static QByteArray entityTag(qint64 revision);

private:
    struct Release
    {
        QString publishedAt;
        QByteArray body;
    };

    QMap<qint64, Release> m_releases;
    qint64 m_revision = 0;
};
