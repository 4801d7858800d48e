// The library's calls against the stand-in service: they follow the account they were made for.

#include "api/core/APIError.h"
#include "api/core/APITransport.h"
#include "api/library/LibraryEndpoints.h"
#include "domain/library/LibraryFailure.h"
#include "domain/library/LibraryState.h"

#include "support/ManualClock.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString libraryPath = QStringLiteral("api/client/user-library");

// Holds only the clock, because the transports keep using it while a call runs. Each test builds
// its own transport, so that token, recovery and bound can differ from case to case.
class LibraryEndpointsTest : public StandinFixture
{
protected:
    ManualClock clock;
};

TEST_F(LibraryEndpointsTest, CallsFollowTheAccount)
{
    APITransport transport(APITransport::Configuration::standard(), clock);
    LibraryEndpoints library(transport);
    transport.accessToken = QStringLiteral("t");
    const auto snapshot = QJsonObject{{QStringLiteral("schema"), 1},
                                      {QStringLiteral("userId"), QStringLiteral("u-1")},
                                      {QStringLiteral("entries"), QJsonArray{}}};

    // Not current before sending: nothing goes out.
    EXPECT_TRUE(errorOf<LibraryFailure>(runTask(library.fetchUserLibrary([] { return false; }))));
    // An error alone would not show when the check ran; the empty request list shows it came
    // before sending.
    EXPECT_TRUE(server().requests().isEmpty());

    // The account changes while the request is on its way: the success is dropped.
    bool current = true;
    // Declared after the flag and so destroyed before it, which cuts the connection while the
    // captured reference is still valid. The connection also fires for the PUT further down,
    // harmlessly, since that call has its own check that returns true.
    QObject context;
    QObject::connect(&server(), &StandinServer::requestReceived, &context, [&current] { current = false; });
    server().script("GET", libraryPath, StandinReply::json(200, snapshot));
    EXPECT_TRUE(errorOf<LibraryFailure>(runTask(library.fetchUserLibrary([&current] { return current; }))));
    // The first fetch sent nothing, so this one request belongs to the second fetch: it did go
    // out, and its 200 was discarded afterwards.
    EXPECT_EQ(server().requestsTo(libraryPath).size(), 1);

    // A conflict is a server error with its message.
    server().script("PUT", libraryPath,
                    StandinReply::json(409, QJsonObject{{QStringLiteral("message"), QStringLiteral("版本冲突")}}));
    const auto conflict = errorOf<APIError>(runTask(library.putUserLibrary(
        LibraryChange{QStringLiteral("roles"), 3, false, QStringLiteral("{}")}, [] { return true; })));
    // Stops here if the error is of another type, since the next lines read through the
    // pointer-like result.
    ASSERT_TRUE(conflict);
    EXPECT_TRUE(conflict->isServer(409));
    EXPECT_EQ(conflict->description(), QStringLiteral("版本冲突"));
    // The PUT is the latest request, so the last record is its body. The 3 given in the change
    // must arrive as expectedRevision, the number the server compares to detect a conflict.
    const QJsonObject change = QJsonDocument::fromJson(server().requests().last().body).object();
    EXPECT_EQ(change.value(u"expectedRevision").toInteger(), 3);
}

TEST_F(LibraryEndpointsTest, RejectedToken)
{
    // Without a recovery: the sent token is invalidated, then the 401.
    {
        APITransport transport(APITransport::Configuration::standard(), clock);
        LibraryEndpoints library(transport);
        transport.accessToken = QStringLiteral("t");
        QStringList invalidated;
        QObject::connect(&transport, &APITransport::authorizationInvalidated, &transport,
                         [&](const QString& token) { invalidated.append(token); });
        // One scripted 401 is enough: with no recovery function there is no second attempt.
        server().script("GET", libraryPath, StandinReply::json(401, QJsonObject{}));
        const auto rejected = errorOf<APIError>(runTask(library.fetchUserLibrary([] { return true; })));
        ASSERT_TRUE(rejected);
        EXPECT_TRUE(rejected->isServer(401));
        // Comparing the whole list proves both things at once: the signal came exactly once, and
        // it named the token that was sent.
        EXPECT_EQ(invalidated, QStringList{QStringLiteral("t")});
    }
    // A recovery that yields no token ends as an account change, not as a 401.
    {
        // The third argument is the recovery, a coroutine that receives a token and may yield a
        // new one. An empty optional means there is none to repeat the request with.
        APITransport transport(APITransport::Configuration::standard(), clock,
                               [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        LibraryEndpoints library(transport);
        transport.accessToken = QStringLiteral("t");
        server().script("GET", libraryPath, StandinReply::json(401, QJsonObject{}));
        EXPECT_TRUE(errorOf<LibraryFailure>(runTask(library.fetchUserLibrary([] { return true; }))));
        // The records run on through the whole test: one request from the block above and one from
        // this block. A count of 3 would mean the request was repeated without a new token.
        EXPECT_EQ(server().requestsTo(libraryPath).size(), 2);
    }
}

TEST_F(LibraryEndpointsTest, ASnapshotBeyondItsBoundsIsRefusedBeforeItIsDecoded)
{
    // Both refusals are LibraryFailure, so the type cannot tell them apart; the descriptions can.
    const QString tooLarge = LibraryState::snapshotTooLarge().description();
    const QString tooMany = LibraryState::snapshotHasTooManyEntries().description();
    // A small bound, so that a body without a declared length need not be sent by the gigabyte.
    constexpr qint64 smallBound = 64 * 1024;
    // More entries than a merge may take, and then no end: refused on the count, before any decoding.
    QByteArray unfinished = R"({"schema":1,"userId":"u-1","entries":[)";
    // The loop includes its upper limit and so writes one entry more than allowed. Each value is a
    // string holding an escaped quote followed by },{ so a count that looked at braces without
    // following strings and escapes would come out wrong. The array is left open, so a full parse
    // would fail with a different error.
    for (qsizetype i = 0; i <= LibraryState::maximumMergedEntries; ++i)
        unfinished += R"({"key":"a","revision":0,"deleted":true,"value":"\"},{"},)";

    struct Case
    {
        const char* name;
        qint64 bound;
        StandinReply reply;
        QString failure;
    };
    // The first three cases exceed the byte bound in different ways: by the declared length alone,
    // with only two bytes sent, or by 65537 spaces against a bound of 65536. The two endless
    // replies can finish only if the client stops reading by itself. The last two keep the normal
    // byte bound and must fail on the entry count.
    const Case cases[] = {
        {"a declared length beyond the bound", LibraryState::maximumSnapshotBytes,
         StandinReply::truncated(200, "{}").declaring(LibraryState::maximumSnapshotBytes + 1), tooLarge},
        {"chunks without end", smallBound,
         StandinReply::raw(200, QByteArray(smallBound + 1, ' '), "application/json").chunked().withoutEnd(), tooLarge},
        {"no length, no end", smallBound,
         StandinReply::raw(200, QByteArray(smallBound + 1, ' '), "application/json").untilClose().withoutEnd(),
         tooLarge},
        {"more entries than a merge may take", LibraryState::maximumSnapshotBytes,
         StandinReply::raw(200, unfinished, "application/json"), tooMany},
        {"the same behind a byte-order mark, which the parser skips", LibraryState::maximumSnapshotBytes,
         StandinReply::raw(200, "\xEF\xBB\xBF" + unfinished, "application/json"), tooMany},
    };
    for (const Case& c : cases) {
        APITransport transport(APITransport::Configuration::standard(), clock);
        // The bound is given to the endpoints, not the transport, so each case can set its own.
        LibraryEndpoints library(transport, c.bound);
        transport.accessToken = QStringLiteral("t");
        server().script("GET", libraryPath, c.reply);
        const auto refused = errorOf<LibraryFailure>(runTask(library.fetchUserLibrary([] { return true; })));
        // The case name is streamed into the failure message, as the loop has no trace scope of
        // its own.
        ASSERT_TRUE(refused) << c.name;
        EXPECT_EQ(refused->description(), c.failure) << c.name;
    }
}

} // namespace
