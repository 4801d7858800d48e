/*
 * Converts the session's tokens, expiry times and user between struct and JSON. Both tokens pass
 * through a stricter reader that also checks their characters, and the caller's date reader
 * decodes both expiry times. The struct is filled locally and returned at the end, so an exception
 * on any field gives the caller no partly filled credentials.
 */
#include "domain/account/ClientCredentials.h"

#include "domain/core/DecodingError.h"
#include "domain/core/HeaderValue.h"
#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"

namespace {

// A token goes into the Authorization header as it is.
QString token(const QJsonObject& o, QStringView key)
{
    QString text = JsonDecode::requiredString(o, key);
    // A line break or other control character would not fit in a header value, so the token is
    // refused at decoding rather than when a request is built. The error is given the key, not the
    // token's text.
    if (!HeaderValue::isVisibleAscii(text))
        throw DecodingError(QStringLiteral("a character that is not visible ASCII")).inContext(key);
    return text;
}

} // namespace

ClientCredentials ClientCredentials::fromJson(const QJsonValue& json, JsonDateReader readDate)
{
    const QJsonObject o = JsonDecode::object(json);
    ClientCredentials credentials;
    credentials.accessToken = token(o, u"accessToken");
    credentials.refreshToken = token(o, u"refreshToken");
    credentials.accessTokenExpiresAt = JsonDecode::required(o, u"accessTokenExpiresAt", readDate);
    credentials.refreshTokenExpiresAt = JsonDecode::required(o, u"refreshTokenExpiresAt", readDate);
    credentials.user = JsonDecode::required(o, u"user", ClientUser::fromJson);
    return credentials;
}

QJsonObject ClientCredentials::toJson() const
{
    return QJsonObject{{QStringLiteral("accessToken"), accessToken},
                       {QStringLiteral("refreshToken"), refreshToken},
                       {QStringLiteral("accessTokenExpiresAt"), JsonEncode::date(accessTokenExpiresAt)},
                       {QStringLiteral("refreshTokenExpiresAt"), JsonEncode::date(refreshTokenExpiresAt)},
                       {QStringLiteral("user"), user.toJson()}};
}
