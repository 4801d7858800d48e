#include "StandinLogCapture.h"
#include "StandinTestClient.h"

#include "domain/library/LibraryRemoteEntry.h"
#include "domain/library/LibraryRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Adds requests to the library address to the shared fixture. A test gets its header value from
// bearer() and can pass the same one to several calls, which lets it see one token work and later
// be refused.
class StandinLibraryTest : public StandinFixture
{
protected:
    QUrl libraryUrl() { return server().baseUrl().resolved(QUrl(StandinServer::kLibraryPath)); }

    // Takes a token straight from the server, with no QR sign-in, and returns the complete header
    // value including its "Bearer " prefix.
    QByteArray bearer(const QString& userId)
    {
        return "Bearer " + server().issueCredentials(userId).value(u"accessToken").toString().toUtf8();
    }

    Exchange fetch(const QByteArray& authorization)
    {
        return exchange(libraryUrl(), "GET", {}, {{"Authorization", authorization}});
    }

    // Sends the change unchecked, so a test can leave out a field or give it a wrong type and see
    // how the server itself answers.
    Exchange put(const QByteArray& authorization, const QJsonObject& change)
    {
        return exchange(libraryUrl(), "PUT", QJsonDocument(change).toJson(QJsonDocument::Compact),
                        {{"Authorization", authorization}, {"Content-Type", "application/json"}});
    }
};

// The expected revision is the one the sender believes is stored, 0 for a key that does not exist
// yet. A deletion is an ordinary change with deleted set to true.
QJsonObject change(const QString& key, qint64 expectedRevision, bool deleted, const QString& value)
{
    return {{u"key"_s, key}, {u"expectedRevision"_s, expectedRevision}, {u"deleted"_s, deleted}, {u"value"_s, value}};
}

// Bytes that are not a JSON object give an empty object, so later lookups fall back to defaults
// and fail an expectation instead of crashing.
QJsonObject jsonOf(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

TEST_F(StandinLibraryTest, EachUserStartsWithTheBuiltinRolesAndSeesOnlyTheirOwnLibrary)
{
    // The optional ends the capture at reset(), before the expectations run, so the previous
    // message handler is back in place by then. The collected lines are static and outlive the
    // capture.
    std::optional<StandinLogCapture> log(std::in_place);
    const Exchange anonymous = fetch({});
    const Exchange first = fetch(bearer(StandinServer::kUserId));
    log.reset();

    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(StandinLogCapture::lines(),
              QStringList({u"GET /api/client/user-library 401"_s, u"GET /api/client/user-library 200"_s}));
    ASSERT_EQ(first.status, 200);
    const QJsonObject snapshot = jsonOf(first.body);
    EXPECT_EQ(snapshot.value(u"schema").toInt(), 1);
    EXPECT_EQ(snapshot.value(u"userId").toString(), StandinServer::kUserId);
    const QJsonArray entries = snapshot.value(u"entries").toArray();
    // The index and the three stored documents of each built-in role, every one of them valid by the client's rules.
    ASSERT_EQ(entries.size(), 13);
    QStringList documentKeys;
    for (const QJsonValue& value : entries) {
        // Parsed and validated with the client's own code, so the snapshot has to suit the client
        // and not just this test.
        const LibraryRemoteEntry stored = LibraryRemoteEntry::fromJson(value);
        EXPECT_NO_THROW(LibraryRules::validate(stored)) << stored.key.toStdString();
        EXPECT_EQ(stored.revision, 1);
        if (stored.key != u"roles")
            documentKeys.append(stored.key);
    }
    // Four roles times three names make 12 keys; with the index entry, which the loop above left
    // out, that is the 13 counted earlier.
    QStringList expectedKeys;
    for (const QString& role : {u"personal-daily"_s, u"sales-recruitment"_s, u"retail-sales"_s, u"cash-sales"_s}) {
        for (const QString& name : {u"角色档案.md"_s, u"我的习惯.md"_s, u"我的话术.md"_s})
            expectedKeys.append(role + u'/' + name);
    }
    // Sorting both lists keeps the comparison independent of the order in which the snapshot lists
    // its entries.
    documentKeys.sort();
    expectedKeys.sort();
    EXPECT_EQ(documentKeys, expectedKeys);
    const auto rolesEntry = std::find_if(entries.begin(), entries.end(), [](const QJsonValue& value) {
        return value.toObject().value(u"key").toString() == u"roles"_s;
    });
    // Has to be fatal: the iterator is dereferenced next.
    ASSERT_NE(rolesEntry, entries.end());
    const QJsonObject roles = (*rolesEntry).toObject();
    EXPECT_EQ(roles.value(u"key").toString(), u"roles"_s);
    EXPECT_EQ(roles.value(u"revision").toInteger(), 1);
    // The default of true makes a missing field fail here instead of passing as "not deleted".
    EXPECT_FALSE(roles.value(u"deleted").toBool(true));

    // The index travels as JSON text inside the entry's value, so it needs a second parse.
    const QJsonObject index = jsonOf(roles.value(u"value").toString().toUtf8());
    EXPECT_EQ(index.value(u"currentRoleId").toString(), u"personal-daily"_s);
    QStringList described;
    for (const QJsonValue& role : index.value(u"roles").toArray()) {
        const QJsonObject o = role.toObject();
        described.append(o.value(u"id").toString() + u' ' + o.value(u"name").toString() + u' ' +
                         o.value(u"baseId").toString());
    }
    EXPECT_EQ(described, QStringList({u"personal-daily 个人日常 personal-daily"_s,
                                      u"sales-recruitment 招商销售 sales-recruitment"_s,
                                      u"retail-sales 零售销售 retail-sales"_s, u"cash-sales 相亲销售 cash-sales"_s}));

    // A change on the service's side reaches its own user only.
    const QString habits = u"personal-daily/我的习惯.md"_s;
    // Raises the first user's entry from revision 1 to 2. The second user's copy must stay at 1,
    // and both snapshots must stay at 13 entries because an existing key was changed, not a new
    // one added.
    server().library().change(StandinServer::kUserId, habits, u"{}"_s);
    const QJsonObject second = jsonOf(fetch(bearer(StandinServer::kSecondUserId)).body);
    EXPECT_EQ(second.value(u"userId").toString(), StandinServer::kSecondUserId);
    EXPECT_EQ(second.value(u"entries").toArray().size(), 13);
    EXPECT_EQ(server().library().entry(StandinServer::kSecondUserId, habits)->revision, 1);
    EXPECT_EQ(jsonOf(fetch(bearer(StandinServer::kUserId)).body).value(u"entries").toArray().size(), 13);
    EXPECT_EQ(server().library().entry(StandinServer::kUserId, habits)->revision, 2);
}

TEST_F(StandinLibraryTest, UploadsMustNameTheStoredRevision)
{
    const QByteArray authorization = bearer(StandinServer::kUserId);
    const QString key = u"custom-1/user-0123456789abcdef0123456789abcdef.md"_s;
    const QString document = uR"({"content":"正文","kind":"rules","title":"自定"})"_s;
    // The steps build on each other and must run in this order. Stored revisions go 1, 1, 2, 3, 3:
    // accepted uploads based on 0, 1 and 2 each add one, while the refused ones, based on 0 and 9,
    // leave the entry as it was.
    struct Step
    {
        const char* name;
        QJsonObject change;
        int status;
        qint64 storedRevision;
    };
    // The key's role is in no index: the stand-in stores documents of roles the index does not list yet.
    const QList<Step> steps = {
        {"new key based on 0", change(key, 0, false, document), 200, 1},
        {"new key again based on 0", change(key, 0, false, u"{}"_s), 409, 1},
        {"based on the stored revision", change(key, 1, false, u"{}"_s), 200, 2},
        {"deletion", change(key, 2, true, {}), 200, 3},
        {"based on a revision ahead", change(key, 9, false, document), 409, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const Exchange result = put(authorization, step.change);
        EXPECT_EQ(result.status, step.status);
        const std::optional<StandinLibraryEntry> stored = server().library().entry(StandinServer::kUserId, key);
        // Stops the test before the optional is dereferenced.
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->revision, step.storedRevision);
        if (step.status == 200) {
            EXPECT_EQ(jsonOf(result.body), stored->toJson()) << "answered with the stored entry";
            EXPECT_EQ(stored->value, step.change.value(u"value").toString());
            EXPECT_EQ(stored->deleted, step.change.value(u"deleted").toBool());
        } else {
            EXPECT_FALSE(jsonOf(result.body).value(u"message").toString().isEmpty());
        }
    }

    // The tombstone is part of the snapshot; an edit from another device moves the revision on.
    const QJsonArray entries = jsonOf(fetch(authorization).body).value(u"entries").toArray();
    EXPECT_TRUE(entries.contains(StandinLibraryEntry{key, 3, true, {}}.toJson()));
    // The device edit moves the entry from 3 to 4, so the upload after it, still based on 3, is
    // out of date and gets 409.
    EXPECT_EQ(server().library().change(StandinServer::kUserId, key, document).revision, 4);
    EXPECT_EQ(put(authorization, change(key, 3, false, u"{}"_s)).status, 409);
}

TEST_F(StandinLibraryTest, IncompleteChangesAndMissingTokensAreRefused)
{
    const QByteArray authorization = bearer(StandinServer::kUserId);
    // Valid in every field, so each refusal below comes from the one thing changed about it.
    const QJsonObject complete =
        change(u"personal-daily/user-0123456789abcdef0123456789abcdef.md"_s, 0, false, u"{}"_s);
    for (const QString& field : {u"key"_s, u"expectedRevision"_s, u"deleted"_s, u"value"_s}) {
        SCOPED_TRACE(field.toStdString());
        QJsonObject incomplete = complete;
        incomplete.remove(field);
        EXPECT_EQ(put(authorization, incomplete).status, 400);
    }
    QJsonObject fractional = complete;
    // A reader that rounded 0.5 down to 0 would take this for a valid upload of a new key.
    fractional.insert(u"expectedRevision"_s, 0.5);
    EXPECT_EQ(put(authorization, fractional).status, 400);
    EXPECT_EQ(put({}, complete).status, 401);
    EXPECT_EQ(put("Bearer at-unknown", complete).status, 401);
    // None of the refused uploads may have left an entry behind.
    EXPECT_FALSE(server().library().entry(StandinServer::kUserId, complete.value(u"key").toString()));

    // The header value is the one issued at the start of the test; revoking has to reach tokens
    // already handed out.
    server().revokeTokens();
    EXPECT_EQ(fetch(authorization).status, 401);
}

} // namespace
