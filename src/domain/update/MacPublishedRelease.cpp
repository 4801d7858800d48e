/*
 * Decodes a published release from a JSON object, requiring what describes the release but not
 * what describes its package.
 */
#include "domain/update/MacPublishedRelease.h"

#include "domain/core/JsonDecode.h"

MacPublishedRelease MacPublishedRelease::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    MacPublishedRelease release;
    release.version = JsonDecode::requiredString(o, u"version");
    release.build = JsonDecode::requiredString(o, u"build");
    release.architecture = JsonDecode::requiredString(o, u"architecture");
    release.releaseNotes = JsonDecode::requiredString(o, u"releaseNotes");
    // A release without these still decodes; MacUpdateFeed::fromRelease is what refuses it when
    // one of the four is missing.
    release.downloadUrl = JsonDecode::optionalString(o, u"downloadUrl");
    release.fileName = JsonDecode::optionalString(o, u"fileName");
    release.fileSize = JsonDecode::optionalInt64(o, u"fileSize");
    release.sha256 = JsonDecode::optionalString(o, u"sha256");
    return release;
}
