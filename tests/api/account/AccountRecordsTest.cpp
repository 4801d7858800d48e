// Decoding and encoding of the account records and the other reply records of the service.

#include "domain/account/ClientCredentials.h"
#include "domain/account/ClientUser.h"
#include "domain/core/DecodingError.h"
#include "domain/core/JsonDecode.h"
#include "domain/account/WeChatLoginStart.h"
#include "domain/account/WeChatLoginStatus.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. Text that does not
// parse is reported with the text itself, and an empty object is returned.
QJsonValue parse(const char* json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    EXPECT_FALSE(document.isNull()) << json;
    return document.object();
}

// A complete user record; the tests vary copies of it by one key at a time.
const char* const userJson =
    R"({"userNumber":7,"userId":"u-1","status":"active","displayName":"小安","avatarUrl":"https://a.test/p.png"})";

QJsonObject userObject()
{
    return parse(userJson).toObject();
}

// The two expiry times differ in form on purpose: one has a fraction of a second, the other an
// offset from UTC.
QJsonObject credentialsObject()
{
    return QJsonObject{{QStringLiteral("accessToken"), QStringLiteral("at")},
                       {QStringLiteral("refreshToken"), QStringLiteral("rt")},
                       {QStringLiteral("accessTokenExpiresAt"), QStringLiteral("2024-05-01T08:30:00.250Z")},
                       {QStringLiteral("refreshTokenExpiresAt"), QStringLiteral("2024-06-01T08:30:00+08:00")},
                       {QStringLiteral("user"), userObject()}};
}

// Takes the object by value, so the change touches only this copy and the caller's object stays as
// it was.
template<typename Change>
QJsonObject edited(QJsonObject object, Change change)
{
    change(object);
    return object;
}

// Only the avatar may be missing or null, and when present it must still be text. Unknown keys are
// ignored, and an empty display name counts as present.
TEST(AccountRecords, ClientUserDecoding)
{
    struct Row
    {
        const char* name;
        QJsonObject json;
        bool decodes;
    };
    const auto userWith = [](const char* key, const QJsonValue& value) {
        return edited(userObject(), [&](QJsonObject& o) { o.insert(QString::fromUtf8(key), value); });
    };
    const auto userWithout = [](const char* key) {
        return edited(userObject(), [&](QJsonObject& o) { o.remove(QString::fromUtf8(key)); });
    };
    // The order matters: the check after the loop reads the largest user number by its index, 5.
    // The number that is too large, 1e19, lies above the 64-bit limit of about 9.22e18.
    const Row rows[] = {
        {"complete", userObject(), true},
        {"without avatar", userWithout("avatarUrl"), true},
        {"avatar null", userWith("avatarUrl", QJsonValue::Null), true},
        {"extra key", userWith("nickname", QStringLiteral("x")), true},
        {"empty display name", userWith("displayName", QString()), true},
        {"largest user number",
         parse(R"({"userNumber":9223372036854775807,"userId":"u","status":"s","displayName":"d"})").toObject(), true},
        {"user number as text", userWith("userNumber", QStringLiteral("7")), false},
        {"user number not whole", userWith("userNumber", 7.5), false},
        {"user number too large", userWith("userNumber", 1e19), false},
        {"user id missing", userWithout("userId"), false},
        {"status null", userWith("status", QJsonValue::Null), false},
        {"avatar a number", userWith("avatarUrl", 3), false},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, which would otherwise show only the shared line in
        // the loop.
        SCOPED_TRACE(row.name);
        if (row.decodes)
            EXPECT_NO_THROW(ClientUser::fromJson(row.json));
        else
            EXPECT_THROW(ClientUser::fromJson(row.json), DecodingError);
    }
    // Decoding without an exception is not enough here: a detour through a double would round
    // 9223372036854775807 to 9223372036854775808, so the exact value is compared.
    EXPECT_EQ(ClientUser::fromJson(rows[5].json).userNumber, std::numeric_limits<qint64>::max());
}

// A null avatar is read as absent and then left out when written, not written as null. Reading the
// result back must give an equal user, so nothing the record holds is lost.
TEST(AccountRecords, ClientUserEncodingLeavesOutWhatIsAbsent)
{
    QJsonObject json = userObject();
    json.insert(QStringLiteral("avatarUrl"), QJsonValue::Null);
    json.insert(QStringLiteral("extra"), true);
    const ClientUser user = ClientUser::fromJson(json);
    EXPECT_EQ(user.avatarUrl, std::nullopt);
    const QJsonObject written = user.toJson();
    EXPECT_FALSE(written.contains(u"avatarUrl"));
    EXPECT_FALSE(written.contains(u"extra"));
    EXPECT_EQ(ClientUser::fromJson(written), user);
}

// The id does not depend on the display name, so renaming a user does not make another account.
TEST(AccountRecords, SameUserIdIsTheSameAccount)
{
    ClientUser a = ClientUser::fromJson(userObject());
    ClientUser b = a;
    b.displayName = QStringLiteral("另一个名字");
    EXPECT_EQ(a.id(), b.id());
}

// Two date readers are at work: internetDate for replies from the service, which may carry
// fractions, and date for the stored form, which may not. Each record must be read with the reader
// for its source.
TEST(AccountRecords, CredentialsFromTheServiceKeepTheFractionUntilStored)
{
    const ClientCredentials received = ClientCredentials::fromJson(credentialsObject(), JsonDecode::internetDate);
    EXPECT_EQ(received.accessTokenExpiresAt, QDateTime(QDate(2024, 5, 1), QTime(8, 30, 0, 250), Qt::UTC));
    // 08:30 at +08:00 is 00:30 in UTC on the same day.
    EXPECT_EQ(received.refreshTokenExpiresAt, QDateTime(QDate(2024, 6, 1), QTime(0, 30), Qt::UTC));
    EXPECT_EQ(received.user.userId, QStringLiteral("u-1"));

    const QJsonObject stored = received.toJson();
    // Storing drops the 250 milliseconds, so the restored expiry is slightly earlier than the
    // received one, never later.
    EXPECT_EQ(stored.value(u"accessTokenExpiresAt").toString(), QStringLiteral("2024-05-01T08:30:00Z"));
    const ClientCredentials restored = ClientCredentials::fromJson(stored, JsonDecode::date);
    EXPECT_EQ(restored.accessTokenExpiresAt, QDateTime(QDate(2024, 5, 1), QTime(8, 30, 0), Qt::UTC));
    EXPECT_EQ(restored.user, received.user);

    // The latest expiry the service may give survives being stored and read back.
    const ClientCredentials latest = ClientCredentials::fromJson(
        edited(credentialsObject(),
               [](QJsonObject& o) {
                   // The fraction must be cut off, not rounded: rounding 23:59:59.999 up would
                   // lead into year 10000, which four digits cannot hold.
                   o.insert(QStringLiteral("refreshTokenExpiresAt"), QStringLiteral("9999-12-31T23:59:59.999Z"));
               }),
        JsonDecode::internetDate);
    // Goes through actual JSON text, so the check covers serialising and parsing and not just the
    // object in memory.
    const QByteArray storedText = QJsonDocument(latest.toJson()).toJson(QJsonDocument::Compact);
    EXPECT_EQ(ClientCredentials::fromJson(QJsonDocument::fromJson(storedText).object(), JsonDecode::date)
                  .refreshTokenExpiresAt,
              QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC));

    // The stored form has no fractions: one that does is not a stored record.
    EXPECT_THROW(ClientCredentials::fromJson(credentialsObject(), JsonDecode::date), DecodingError);
}

TEST(AccountRecords, CredentialsDecoding)
{
    struct Row
    {
        const char* name;
        QJsonObject json;
        bool decodes;
    };
    const auto without = [](const char* key) {
        return edited(credentialsObject(), [&](QJsonObject& o) { o.remove(QString::fromUtf8(key)); });
    };
    const auto with = [](const char* key, const QJsonValue& value) {
        return edited(credentialsObject(), [&](QJsonObject& o) { o.insert(QString::fromUtf8(key), value); });
    };
    // A user without its required display name, to show that a fault in the nested record makes
    // the whole credentials fail.
    QJsonObject brokenUser = userObject();
    brokenUser.remove(u"displayName");
    // The two boundary rows look valid in local time and leave the range only in UTC: 9999-12-31
    // 23:30 at -01:00 is 00:30 on 1 January 10000, and 0001-01-01 00:30 at +01:00 is 23:30 on the
    // day before year 1 begins.
    const Row rows[] = {
        {"complete", credentialsObject(), true},
        {"empty tokens", with("accessToken", QString()), true},
        {"refresh token missing", without("refreshToken"), false},
        {"expiry without zone", with("accessTokenExpiresAt", QStringLiteral("2024-05-01T08:30:00")), false},
        {"expiry as a number", with("refreshTokenExpiresAt", 1714552200), false},
        // Would be stored as "", and the stored credentials would no longer read: the user signed out at next start.
        {"expiry past year 9999 in UTC", with("refreshTokenExpiresAt", QStringLiteral("9999-12-31T23:30:00-01:00")),
         false},
        {"expiry before year 1 in UTC", with("accessTokenExpiresAt", QStringLiteral("0001-01-01T00:30:00+01:00")),
         false},
        {"user broken", with("user", brokenUser), false},
        {"user null", with("user", QJsonValue::Null), false},
        // The tokens go into the Authorization header as they are: only visible ASCII may stand in them.
        {"every visible character in a token",
         with("accessToken", QStringLiteral("eyJ.a-b_c~d+e/f=!\"#$%&'()*,:;<>?@[\\]^`{|}")), true},
        {"a line break in the access token", with("accessToken", QStringLiteral("at\r\nX-Injected: 1")), false},
        {"a line feed in the refresh token", with("refreshToken", QStringLiteral("rt\nX-Injected: 1")), false},
        {"a space in a token", with("accessToken", QStringLiteral("a t")), false},
        {"a tab in a token", with("refreshToken", QStringLiteral("r\tt")), false},
        {"a NUL in a token", with("accessToken", QStringLiteral("a\0t")), false},
        {"DEL in a token", with("accessToken", QStringLiteral("at\x7f")), false},
        {"a letter beyond ASCII in a token", with("refreshToken", QStringLiteral("rt\u00e9")), false},
        {"a character beyond the BMP in a token", with("accessToken", QStringLiteral("at\U0001F600")), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows need internetDate: the base record has a fraction, which the stored-form reader
        // rejects, so with that reader every failing row would pass for the wrong reason.
        if (row.decodes)
            EXPECT_NO_THROW(ClientCredentials::fromJson(row.json, JsonDecode::internetDate));
        else
            EXPECT_THROW(ClientCredentials::fromJson(row.json, JsonDecode::internetDate), DecodingError);
    }
}

// Only the status is required. The message and credentials may be absent, and a null message is
// accepted too.
TEST(AccountRecords, LoginStatusDecoding)
{
    const WeChatLoginStatus waiting =
        WeChatLoginStatus::fromJson(parse(R"({"status":"pending"})"), JsonDecode::internetDate);
    EXPECT_EQ(waiting.status, QStringLiteral("pending"));
    EXPECT_EQ(waiting.message, std::nullopt);
    EXPECT_EQ(waiting.credentials, std::nullopt);

    QJsonObject credentials = credentialsObject();
    const WeChatLoginStatus confirmed =
        WeChatLoginStatus::fromJson(QJsonObject{{QStringLiteral("status"), QStringLiteral("confirmed")},
                                                {QStringLiteral("message"), QJsonValue::Null},
                                                {QStringLiteral("credentials"), credentials}},
                                    JsonDecode::internetDate);
    ASSERT_TRUE(confirmed.credentials);
    EXPECT_EQ(confirmed.credentials->accessToken, QStringLiteral("at"));

    // Credentials that are present but incomplete make the whole status fail; they are not treated
    // as absent, which would leave a confirmed login with nothing to sign in with.
    credentials.remove(u"refreshToken");
    EXPECT_THROW(WeChatLoginStatus::fromJson(QJsonObject{{QStringLiteral("status"), QStringLiteral("confirmed")},
                                                         {QStringLiteral("credentials"), credentials}},
                                             JsonDecode::internetDate),
                 DecodingError);
    // A message alone does not make a status.
    EXPECT_THROW(WeChatLoginStatus::fromJson(parse(R"({"message":"x"})"), JsonDecode::internetDate), DecodingError);
}

// An unknown key is ignored, while an expiry that is not a date, here "soon", is an error and not
// an empty time.
TEST(AccountRecords, LoginStartDecoding)
{
    const WeChatLoginStart start = WeChatLoginStart::fromJson(
        parse(R"({"id":"s-1","authorizationUrl":"https://wx.test/qr","expiresAt":"2024-05-01T08:35:00Z",)"
              R"("pollIntervalSeconds":2,"extra":1})"),
        JsonDecode::internetDate);
    EXPECT_EQ(start.id, QStringLiteral("s-1"));
    EXPECT_EQ(start.expiresAt, QDateTime(QDate(2024, 5, 1), QTime(8, 35), Qt::UTC));
    EXPECT_EQ(start.pollIntervalSeconds, 2);
    EXPECT_THROW(WeChatLoginStart::fromJson(parse(R"({"id":"s-1","authorizationUrl":"u","expiresAt":"soon",)"
                                                  R"("pollIntervalSeconds":2})"),
                                            JsonDecode::internetDate),
                 DecodingError);
}

} // namespace
