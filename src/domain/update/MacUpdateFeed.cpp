/*
 * Builds an update feed in two ways, from feed JSON or from a published release. Both only make
 * sure that the fields are there; whether their values are acceptable is decided by
 * MacUpdateRules.
 */
#include "domain/update/MacUpdateFeed.h"

#include "domain/core/JsonDecode.h"
#include "domain/update/MacUpdateError.h"

#include <limits>

MacUpdateFeed::Installer MacUpdateFeed::Installer::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    Installer installer;
    installer.url = JsonDecode::requiredString(o, u"url");
    installer.fileName = JsonDecode::requiredString(o, u"fileName");
    installer.fileSize = JsonDecode::requiredInt64(o, u"fileSize");
    installer.sha256 = JsonDecode::requiredString(o, u"sha256");
    return installer;
}

MacUpdateFeed MacUpdateFeed::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    MacUpdateFeed feed;
    // Any value in the range of int decodes, so a schema version of 2 gets through here and is
    // turned down by firstBrokenRule.
    feed.schemaVersion = JsonDecode::requiredInteger(o, u"schemaVersion", std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max());
    feed.platform = JsonDecode::requiredString(o, u"platform");
    feed.version = JsonDecode::requiredString(o, u"version");
    feed.build = JsonDecode::requiredString(o, u"build");
    feed.architecture = JsonDecode::requiredString(o, u"architecture");
    feed.releaseNotes = JsonDecode::requiredString(o, u"releaseNotes");
    feed.installer = JsonDecode::required(o, u"installer", Installer::fromJson);
    return feed;
}

MacUpdateFeed MacUpdateFeed::fromRelease(const MacPublishedRelease& release)
{
    // Must come before the dereferences below. It tests presence only: an empty sha256 passes here
    // and fails the later rule of 64 hex digits.
    if (!release.downloadUrl || !release.fileName || !release.fileSize || !release.sha256)
        throw MacUpdateError::invalidFeed();
    MacUpdateFeed feed;
    // A release carries neither a schema version nor a platform, so both are set to the values
    // firstBrokenRule accepts.
    feed.schemaVersion = 1;
    feed.platform = QStringLiteral("macOS");
    feed.version = release.version;
    feed.build = release.build;
    feed.architecture = release.architecture;
    feed.releaseNotes = release.releaseNotes;
    // Filled by position: url, fileName, fileSize, sha256. Swapping two of the strings would still
    // compile.
    feed.installer = {*release.downloadUrl, *release.fileName, *release.fileSize, *release.sha256};
    return feed;
}
