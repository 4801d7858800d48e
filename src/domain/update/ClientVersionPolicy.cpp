/*
 * Decodes the service's version policy from a JSON object. Only the current version must be there;
 * the other fields stay nullopt when absent, and no version is compared here.
 */
#include "domain/update/ClientVersionPolicy.h"

#include "domain/core/JsonDecode.h"

ClientVersionPolicy ClientVersionPolicy::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    ClientVersionPolicy policy;
    policy.currentVersion = JsonDecode::requiredString(o, u"currentVersion");
    policy.minimumSupportedVersion = JsonDecode::optionalString(o, u"minimumSupportedVersion");
    policy.releaseNotes = JsonDecode::optionalString(o, u"releaseNotes");
    policy.downloadUrl = JsonDecode::optionalString(o, u"downloadUrl");
    policy.feedUrl = JsonDecode::optionalString(o, u"feedUrl");
    return policy;
}
