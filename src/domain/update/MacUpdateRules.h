#pragma once

#include "domain/update/MacUpdateFeed.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

// What an update feed must satisfy before anything is downloaded or written for it, and how versions compare.
namespace MacUpdateRules {

// The acceptance rules, in the order they are checked.
enum class FeedRule {
    schemaVersion,
    platform,
    architecture,
    link,
    scheme,
    host,
    fileSize,
    sha256,
    pathComponents,
};

// The only hosts a package may be downloaded from.
struct TrustedHosts
{
    QString productionAPIHost;
    QString updateDownloadHost;
};

// Whether the link leads to a trusted place: the scheme https and one of the trusted hosts, both compared without
// regard to case. The package link, every redirect of its download and the feed's own link are held to this.
bool isTrustedLink(const QUrl& url, const TrustedHosts& hosts);

// The first rule the feed breaks, or none when it may be staged.
std::optional<FeedRule> firstBrokenRule(const MacUpdateFeed& feed, const TrustedHosts& hosts);

// Throws MacUpdateError::invalidFeed when the feed breaks a rule.
void requireAcceptable(const MacUpdateFeed& feed, const TrustedHosts& hosts);

// Whether `candidate` is a strictly newer dotted version than `reference`. Empty components are dropped, a
// component that is not a signed decimal 64-bit number counts as 0, and the shorter list is padded with zeros.
bool isVersion(QStringView candidate, QStringView reference);

} // namespace MacUpdateRules
