/*
 * Keeps published release bodies by revision and describes the current one in a manifest computed
 * on request. The current revision is a key of the map after every publish(), and the constructor
 * goes through reset() to have one from the start.
 */
#include "StandinContent.h"

#include "StandinRelease.h"

#include <QCryptographicHash>
#include <QJsonDocument>

using namespace Qt::Literals::StringLiterals;

StandinContent::StandinContent()
{
    reset();
}

void StandinContent::publish(qint64 revision, const QString& publishedAt, const QByteArray& body)
{
    // Publishing a revision again replaces its entry. The current revision is the one published
    // last, even if its number is lower than an earlier one.
    m_releases.insert(revision, {publishedAt, body});
    m_revision = revision;
}

QJsonObject StandinContent::manifest() const
{
    const Release current = m_releases.value(m_revision);
    return {
        {u"schemaVersion"_s, 1},
        {u"revision"_s, m_revision},
        {u"publishedAt"_s, current.publishedAt},
        {u"sha256"_s, QString::fromLatin1(QCryptographicHash::hash(current.body, QCryptographicHash::Sha256).toHex())},
        {u"bundleUrl"_s, QString(u'/' + releasePath(m_revision))}};
}

QByteArray StandinContent::manifestBody() const
{
    return QJsonDocument(manifest()).toJson(QJsonDocument::Compact);
}

std::optional<QByteArray> StandinContent::release(qint64 revision) const
{
    // Looking the entry up keeps an unknown revision (no value) apart from a release with an empty
    // body.
    const auto found = m_releases.constFind(revision);
    if (found == m_releases.cend())
        return std::nullopt;
    return found->body;
}

void StandinContent::reset()
{
    // Clearing leaves m_revision without an entry until publish() sets both again.
    m_releases.clear();
    const StandinRelease first = StandinRelease::valid(1);
    publish(first.revision, first.publishedAt, first.toJson());
}

QString StandinContent::releasePath(qint64 revision)
{
    return kReleasesPath + u'/' + QString::number(revision);
}

QByteArray StandinContent::entityTag(qint64 revision)
{
    return "\"role-content-" + QByteArray::number(revision) + '"';
}
