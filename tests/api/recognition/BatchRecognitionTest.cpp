// The batch recognition upload against the stand-in service over real TLS: the multipart body on
// the wire byte for byte, the bounded retry with its waits on the client's clock, and every reply
// that yields no text.

#include "api/core/APIClient.h"
#include "api/core/APIError.h"
#include "api/core/TransportError.h"
#include "domain/core/DecodingError.h"
#include "platform/storage/StorageError.h"

#include "support/ManualClock.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace {

using namespace std::chrono_literals;

const QString asrPath = QStringLiteral("api/client/asr");

// A 44-byte RIFF header and a few 16-bit samples: the shape of the recorder's files.
QByteArray smallWav()
{
    QByteArray wav("RIFF");
    // Appends the lowest byte first, as RIFF requires whatever the host's byte order: 16000 is
    // 0x3E80 and becomes 80 3E 00 00.
    const auto le32 = [&wav](quint32 v) {
        for (int i = 0; i < 4; ++i)
            wav.append(char((v >> (8 * i)) & 0xff));
    };
    const auto le16 = [&wav](quint16 v) {
        wav.append(char(v & 0xff));
        wav.append(char(v >> 8));
    };
    // Twelve bytes, six samples. They include zero bytes and end in CR LF and two hyphens, which
    // is how a multipart delimiter begins, so a body handled as text or split carelessly would
    // come out damaged.
    const QByteArray samples = QByteArray::fromHex("0000ff7f0180fffe0d0a2d2d");
    // RIFF counts what follows this field: 36 more header bytes plus 12 of samples give 48, for a
    // file of 56 bytes.
    le32(36 + quint32(samples.size()));
    wav.append("WAVEfmt ");
    // The format block is 16 bytes long: PCM, one channel, 16000 samples a second. The byte rate
    // follows as 16000 × 1 × 2 = 32000, with 2 bytes per frame and 16 bits per sample; these
    // values must agree with each other.
    le32(16);
    le16(1);
    le16(1);
    le32(16000);
    le32(32000);
    le16(2);
    le16(16);
    wav.append("data");
    le32(quint32(samples.size()));
    return wav + samples;
}

// Sets just the two fields that these tests compare on the wire; the rest of the entry keeps its
// defaults.
CorrectionEntry rule(const QString& heard, const QString& replacement)
{
    CorrectionEntry entry;
    entry.heard = heard;
    entry.replacement = replacement;
    return entry;
}

// A manual clock that notes the waits asked of it; the retry's are the only ones under a second
// (the upload's own time-outs are 45 s).
class RetryClock final : public Clock
{
public:
    std::chrono::nanoseconds monotonicNow() const override { return manual.monotonicNow(); }
    QDateTime wallNow() const override { return manual.wallNow(); }
    void singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> callback) override
    {
        // The filter only decides what is noted. Longer timers are still armed below, so the
        // upload's time-outs exist on the manual clock and count among its pending timers.
        if (delay < 1s)
            waits.append(delay);
        manual.singleShot(delay, context, std::move(callback));
    }

    // Public so that a test can advance it directly; the Clock interface itself only reads time
    // and sets timers.
    ManualClock manual;
    // In the order asked for, which lets runThroughWaits use an index to tell new waits from those
    // already passed.
    QList<std::chrono::milliseconds> waits;
};

// Collects what the retry tests need to compare: the waits the client asked for and the times at
// which requests really arrived.
class BatchRecognitionTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        // The base comes first, because the connection made at the end needs its server.
        StandinFixture::SetUp();
        ASSERT_TRUE(m_directory.isValid());
        m_wavPath = m_directory.filePath(QStringLiteral("recording.wav"));
        QFile file(m_wavPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(smallWav());
        file.close();
        // Stamps arrivals with manual time, not real time. The gap between two requests is then
        // exactly the amount the test advanced, however slow the machine is, and can be compared
        // for equality.
        QObject::connect(&server(), &StandinServer::requestReceived, m_context.get(),
                         [this](const RecordedRequest&) { m_arrivals.append(m_clock.monotonicNow()); });
    }

    // For tests that do not care about the contents: one word, one rule and no light formatting.
    // The default token is one that no test source can cancel.
    QCoro::Task<QString> recognize(APIClient& client, CancellationToken cancellation = {})
    {
        return client.recognize(m_wavPath, {QStringLiteral("声笺")}, {rule(QStringLiteral("a"), QStringLiteral("b"))},
                                false, cancellation);
    }

    // Runs the upload to its end, moving the clock on through each wait the retry asks for.
    template<typename T>
    void runThroughWaits(const std::shared_ptr<TaskOutcome<T>>& outcome)
    {
        // The index counts the waits already passed. With waits of 250 ms and 500 ms it goes 0, 1,
        // 2: each round blocks until a further wait is noted, then advances by exactly that much,
        // until the task finishes. It starts at 0, so the list must be empty when a new upload
        // begins.
        for (qsizetype passed = 0;;) {
            // Checks for completion as well as for a new wait, because the last attempt ends the
            // task without asking for another one.
            ASSERT_TRUE(waitUntil([&] { return outcome->finished || m_clock.waits.size() > passed; }));
            if (outcome->finished)
                return;
            m_clock.manual.advance(m_clock.waits[passed++]);
        }
    }

    // Three attempts, 0.25 s and then 0.5 s apart.
    void expectRetryWaits() const
    {
        // The first check covers what the client asked for, the later ones what happened on the
        // wire. A client that noted the right waits but sent too early would fail only the latter.
        EXPECT_EQ(m_clock.waits, (QList<std::chrono::milliseconds>{250ms, 500ms}));
        ASSERT_EQ(m_arrivals.size(), 3);
        EXPECT_EQ(m_arrivals[1] - m_arrivals[0], 250ms);
        EXPECT_EQ(m_arrivals[2] - m_arrivals[1], 500ms);
    }

    // Removes the folder and the recording when the fixture is destroyed.
    QTemporaryDir m_directory;
    QString m_wavPath;
    RetryClock m_clock;
    QList<std::chrono::nanoseconds> m_arrivals;
    // Keep this the last member: it is destroyed first, which ends the connection to the server
    // before the clock and the arrival list that its lambda uses are gone. The server belongs to
    // the base and outlives them all.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};

TEST_F(BatchRecognitionTest, MultipartBodyByteForByte)
{
    QStringList manyWords;
    QList<CorrectionEntry> manyRules;
    // The expected JSON is assembled by hand from text, so that the check does not rest on the
    // same JSON writer as the client.
    QByteArray first200Words = "[";
    QByteArray first200Rules = "[";
    for (int i = 0; i < 250; ++i) {
        // Every tenth word is blank: blank words are sent as they are.
        const QString word = i % 10 == 0 ? QString() : u"词" + QString::number(i);
        // All 250 words go into the call, but only those with index 0 to 199 into the expected
        // text. Blank ones at 0, 10, 20 and so on use up places too; if the client dropped them
        // before cutting, later words would move up and the body would differ.
        manyWords.append(word);
        if (i < 200)
            first200Words += (i ? "," : "") + ('"' + word.toUtf8() + '"');
    }
    // One rule more than the limit, so h200 is the single entry that must be missing.
    for (int i = 0; i < 201; ++i) {
        manyRules.append(rule(u"h" + QString::number(i), u"r" + QString::number(i)));
        if (i < 200)
            first200Rules +=
                (i ? "," : "") +
                QByteArray("{\"heard\":\"h%1\",\"shouldBe\":\"r%1\"}").replace("%1", QByteArray::number(i));
    }
    first200Words += "]";
    first200Rules += "]";

    struct Row
    {
        const char* name;
        QStringList words;
        QList<CorrectionEntry> rules;
        bool lightFormatting;
        QByteArray wordsJson;
        QByteArray rulesJson;
    };
    // The first row fixes the escaping: quotes, backslashes, tab and newline are escaped, while
    // the slash and the Chinese characters stay as they are and outer spaces are kept. The second
    // requires empty lists to be sent as [] and not left out.
    const Row rows[] = {
        {"a few words and rules",
         {QStringLiteral("声笺"), QString(), QStringLiteral(" a\"b/c\\ ")},
         {rule(QStringLiteral("sheng jian"), QStringLiteral("声笺")),
          rule(QStringLiteral("tab\there"), QStringLiteral("换行\n"))},
         true,
         R"(["声笺",""," a\"b/c\\ "])",
         R"([{"heard":"sheng jian","shouldBe":"声笺"},{"heard":"tab\there","shouldBe":"换行\n"}])"},
        {"empty lists", {}, {}, false, "[]", "[]"},
        {"250 words and 201 rules keep the first 200", manyWords, manyRules, false, first200Words, first200Rules},
    };
    const QByteArray wav = smallWav();
    // Anchored at both ends, so nothing may come before or after the identifier, not even a final
    // newline. The groups are those of a UUID in capital hex digits.
    const QRegularExpression boundaryForm(
        QStringLiteral("\\AZovevide-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\z"));
    QSet<QByteArray> boundaries;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, the counts of one request and one upload would include the rows before.
        server().clearRecords();
        APIClient client(APIClient::Configuration::standard(), m_clock);
        client.accessToken = QStringLiteral("token-1");
        const auto outcome = runTask(client.recognize(m_wavPath, row.words, row.rules, row.lightFormatting));
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, StandinServer::kDefaultTranscript);

        ASSERT_EQ(server().requestsTo(asrPath).size(), 1);
        // Safe to take the first only because the size was asserted just above.
        const RecordedRequest request = server().requestsTo(asrPath).first();
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer token-1"));
        EXPECT_EQ(request.header("Cache-Control"), QByteArray("no-cache"));
        const QByteArray contentType = request.header("Content-Type");
        ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary=")) << contentType.toStdString();
        // The boundary is random, so it is read from the header and used to build the expected
        // body. This also proves that header and body agree on it.
        const QByteArray boundary = contentType.mid(qsizetype(qstrlen("multipart/form-data; boundary=")));
        EXPECT_TRUE(boundaryForm.match(QString::fromLatin1(boundary)).hasMatch()) << boundary.toStdString();
        boundaries.insert(boundary);

        const QByteArray b = boundary;
        // The order of the parts is fixed: file, words, corrections, formatting flag. The line
        // break before each delimiter belongs to the delimiter, so the recording's own closing CR
        // LF and hyphens must still stand in front of it. The last delimiter has two more hyphens.
        const QByteArray expected =
            "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n" +
            "Content-Type: audio/wav\r\n\r\n" + wav + "\r\n--" + b + "\r\n" +
            "Content-Disposition: form-data; name=\"commonWords\"\r\n\r\n" + row.wordsJson + "\r\n--" + b + "\r\n" +
            "Content-Disposition: form-data; name=\"corrections\"\r\n\r\n" + row.rulesJson + "\r\n--" + b + "\r\n" +
            "Content-Disposition: form-data; name=\"lightFormatting\"\r\n\r\n" +
            (row.lightFormatting ? "true" : "false") + "\r\n--" + b + "--\r\n";
        EXPECT_EQ(request.body, expected);
        // The stand-in's own parser agrees.
        ASSERT_EQ(server().asrUploads().size(), 1);
        // Decodes the upload by another route than the byte comparison. The expected word counts
        // are 3, 0 and 200, the last being 250 cut to the limit.
        EXPECT_EQ(server().asrUploads().first().commonWords,
                  row.words.first(std::min<qsizetype>(row.words.size(), 200)));
        EXPECT_EQ(server().asrUploads().first().corrections.size(), std::min<qsizetype>(row.rules.size(), 200));
    }
    // Three rows give three entries only if no boundary was used twice.
    EXPECT_EQ(boundaries.size(), 3) << "a new boundary for every call";
}

TEST_F(BatchRecognitionTest, ReturnsTheTrimmedTranscriptAndLeavesTheFile)
{
    // Tabs, spaces and a newline on the outside must go, while the full-width comma inside stays.
    server().setTranscript(QStringLiteral(" \t你好，世界 \n"));
    APIClient client(APIClient::Configuration::standard(), m_clock);
    const auto outcome = runTask(recognize(client));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, QStringLiteral("你好，世界"));
    QFile file(m_wavPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The upload only reads the recording; removing it is left to the caller.
    EXPECT_EQ(file.readAll(), smallWav());
}

TEST_F(BatchRecognitionTest, TransientFailuresAreRetriedWithGrowingWaits)
{
    struct Row
    {
        const char* name;
        StandinReply reply;
    };
    // The bodies differ on purpose: JSON, nothing and plain text. For these statuses the code
    // alone decides on a retry, whether or not the body can be read.
    const Row rows[] = {
        {"408", StandinReply::json(408, QJsonObject{})},
        {"429", StandinReply::json(429, QJsonObject{})},
        {"502", StandinReply::empty(502)},
        {"503", StandinReply::raw(503, "busy")},
        {"504", StandinReply::json(504, QJsonObject{})},
        // Headers and half a body, then the connection closes: Qt does not resend that itself.
        {"connection lost", StandinReply::truncated(200, R"({"succeeded":true,"text":"never seen"})")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().clearRecords();
        // Both lists must start empty for each row: expectRetryWaits compares them whole, and
        // runThroughWaits would otherwise advance by the previous row's waits at once.
        m_arrivals.clear();
        m_clock.waits.clear();
        // Two failures for three attempts: the third finds no scripted reply and gets the default
        // transcript.
        server().script("POST", asrPath, row.reply);
        server().script("POST", asrPath, row.reply);
        APIClient client(APIClient::Configuration::standard(), m_clock);
        // Started without being run to its end, since the test must move the clock while the
        // upload is in progress.
        const auto outcome = startTask(recognize(client));
        runThroughWaits(outcome);
        ASSERT_TRUE(outcome->value);
        EXPECT_EQ(*outcome->value, StandinServer::kDefaultTranscript);
        expectRetryWaits();
        // Every attempt sends the same body.
        const QList<RecordedRequest> requests = server().requestsTo(asrPath);
        // The content type carries the boundary, so equal headers show that the body is built once
        // per call and reused. A boundary made anew for each attempt would change both.
        ASSERT_EQ(requests.size(), 3);
        EXPECT_EQ(requests[0].body, requests[2].body);
        EXPECT_EQ(requests[0].header("Content-Type"), requests[2].header("Content-Type"));
    }
}

TEST_F(BatchRecognitionTest, ThirdTransientFailureEndsTheCall)
{
    // Numbered messages show which failure is reported: the third, not the first. The fourth reply
    // is there to catch an attempt too many, which would also break the arrival count.
    for (int i = 1; i <= 4; ++i)
        server().script(
            "POST", asrPath,
            StandinReply::json(502, QJsonObject{{QStringLiteral("message"), QStringLiteral("第 %1 次失败").arg(i)}}));
    APIClient client(APIClient::Configuration::standard(), m_clock);
    const auto outcome = startTask(recognize(client));
    runThroughWaits(outcome);
    const auto error = errorOf<APIError>(*outcome);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isServer(502));
    EXPECT_EQ(error->description(), QStringLiteral("第 3 次失败"));
    expectRetryWaits();
}

TEST_F(BatchRecognitionTest, RefusedConnectionIsRetriedThenReported)
{
    APIClient client(APIClient::Configuration::unreachable(), m_clock);
    const auto outcome = startTask(recognize(client));
    runThroughWaits(outcome);
    const auto error = errorOf<TransportError>(*outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::connectionRefused);
    // Three attempts: 0.25 s and 0.5 s of waiting between them.
    EXPECT_EQ(m_clock.waits, (QList<std::chrono::milliseconds>{250ms, 500ms}));
}

TEST_F(BatchRecognitionTest, WhichFailuresAreTransient)
{
    using Kind = TransportError::Kind;
    // Takes the error by value with its own type, so the exception pointer holds the concrete
    // class that the classifier has to recognise.
    const auto of = [](auto error) { return std::make_exception_ptr(error); };
    struct Row
    {
        const char* name;
        std::exception_ptr failure;
        bool transient;
    };
    // Transient means that the same upload may succeed a moment later. The line is narrow: 502,
    // 503 and 504 count but 500 does not, and a refused connection counts but a TLS failure does
    // not. Cancelling must stay on the false side, or a cancelled upload would start again.
    const Row rows[] = {
        {"408", of(APIError::server(408, {})), true},
        {"429", of(APIError::server(429, {})), true},
        {"502", of(APIError::server(502, {})), true},
        {"503", of(APIError::server(503, {})), true},
        {"504", of(APIError::server(504, {})), true},
        {"500", of(APIError::server(500, {})), false},
        {"401", of(APIError::server(401, {})), false},
        {"timed out", of(TransportError(Kind::timedOut)), true},
        {"connection lost", of(TransportError(Kind::connectionLost)), true},
        {"connection refused", of(TransportError(Kind::connectionRefused)), true},
        {"TLS failure", of(TransportError(Kind::tlsFailure)), false},
        {"cancelled", of(TransportError(Kind::cancelled)), false},
        {"other transport", of(TransportError(Kind::other)), false},
        {"invalid response", of(APIError::invalidResponse()), false},
        {"no text", of(APIError::invalidData(QStringLiteral("x"))), false},
        {"undecodable", of(DecodingError(QStringLiteral("missing key"))), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Static, so the rule is tested on its own, with no client, request or clock involved.
        EXPECT_EQ(APIClient::isTransientRecognitionFailure(row.failure), row.transient);
    }
}

TEST_F(BatchRecognitionTest, OtherStatusesFailAtOnceWithTheirText)
{
    struct Row
    {
        const char* name;
        StandinReply reply;
        int status;
        QString text;
    };
    // The server's message wins, under either of two keys. If it is missing or empty, the text
    // depends on the status: 401 and 403 have their own, and 500 gets a general one with the
    // number in it. The HTML body must not reach the user.
    const Row rows[] = {
        {"401 with the server's message",
         StandinReply::json(401, QJsonObject{{QStringLiteral("message"), QStringLiteral("登录已过期")}}), 401,
         QStringLiteral("登录已过期")},
        {"401 without one", StandinReply::empty(401), 401, QStringLiteral("在线语音请求被服务端拒绝（HTTP 401）。")},
        {"403", StandinReply::json(403, QJsonObject{}), 403,
         QStringLiteral("在线语音服务拒绝了当前账号或设备，请检查账号权限。")},
        {"403 with an empty message", StandinReply::json(403, QJsonObject{{QStringLiteral("message"), QString()}}), 403,
         QStringLiteral("在线语音服务拒绝了当前账号或设备，请检查账号权限。")},
        {"500", StandinReply::raw(500, "<html>oops</html>"), 500, QStringLiteral("在线语音请求失败（HTTP 500）。")},
        {"400 with errorMessage",
         StandinReply::json(400, QJsonObject{{QStringLiteral("errorMessage"), QStringLiteral("音频太短")}}), 400,
         QStringLiteral("音频太短")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().clearRecords();
        server().script("POST", asrPath, row.reply);
        int recoveries = 0;
        // The recovery would succeed if asked, so a client that used it would send a second
        // request with the fresh token. The counter has to stay at 0.
        APIClient client(APIClient::Configuration::standard(), m_clock,
                         [&recoveries](QString) -> QCoro::Task<std::optional<QString>> {
                             ++recoveries;
                             co_return QStringLiteral("fresh");
                         });
        client.accessToken = QStringLiteral("stale");
        int invalidations = 0;
        // A 401 here also leaves the session alone, unlike the library's calls, where a rejected
        // token is reported as invalidated.
        QObject::connect(&client, &APIClient::authorizationInvalidated, &client, [&invalidations] { ++invalidations; });
        const auto error = errorOf<APIError>(runTask(recognize(client)));
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isServer(row.status));
        EXPECT_EQ(error->description(), row.text);
        // One request means neither a timed retry nor a repeat with a new token took place.
        EXPECT_EQ(server().requestsTo(asrPath).size(), 1);
        EXPECT_EQ(recoveries, 0);
        EXPECT_EQ(invalidations, 0);
    }
}

TEST_F(BatchRecognitionTest, SuccessRepliesWithoutTextFail)
{
    const QString noText = QStringLiteral("语音识别未返回文字。");
    struct Row
    {
        const char* name;
        QByteArray body;
        std::optional<QString> text; // none: the decoder's error
    };
    // Two kinds of failure are kept apart. A well-formed reply without usable text gives
    // invalidData, and null, empty and blank text are treated alike. A missing or wrongly typed
    // field gives a decoding error. The flag outranks the text, so a failed reply with text still
    // fails, and a server message is passed on with its spaces, although a transcript is trimmed.
    const Row rows[] = {
        {"succeeded, no text", R"({"succeeded":true})", noText},
        {"succeeded, empty text", R"({"succeeded":true,"text":""})", noText},
        {"succeeded, only white space", R"({"succeeded":true,"text":" \n\t "})", noText},
        {"succeeded, null text", R"({"succeeded":true,"text":null})", noText},
        {"failed with a message", R"({"succeeded":false,"errorMessage":"  额度已用完 "})",
         QStringLiteral("  额度已用完 ")},
        {"failed without a message", R"({"succeeded":false})", noText},
        {"failed despite a text", R"({"succeeded":false,"text":"你好"})", noText},
        {"no succeeded", R"({"text":"你好"})", std::nullopt},
        {"succeeded not a Bool", R"({"succeeded":"true","text":"你好"})", std::nullopt},
        {"text not a string", R"({"succeeded":true,"text":5})", std::nullopt},
        {"an array", R"([{"succeeded":true,"text":"你好"}])", std::nullopt},
        {"not JSON", "你好", std::nullopt},
        {"empty body", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().clearRecords();
        server().script("POST", asrPath, StandinReply::raw(200, row.body, "application/json"));
        APIClient client(APIClient::Configuration::standard(), m_clock);
        const auto outcome = runTask(recognize(client));
        // The optional chooses the expected error type, not just the text: without a value, an
        // APIError would be wrong.
        if (row.text) {
            const auto error = errorOf<APIError>(outcome);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), APIError::Kind::invalidData);
            EXPECT_EQ(error->description(), *row.text);
        } else {
            EXPECT_TRUE(errorOf<DecodingError>(outcome));
        }
        // A 200 with a bad body is final; sending the recording again is reserved for transient
        // failures.
        EXPECT_EQ(server().requestsTo(asrPath).size(), 1);
    }
}

TEST_F(BatchRecognitionTest, CancellingDuringAWaitSendsNothingMore)
{
    // Enough failures for all three attempts, so that a retry after the cancel could not end in a
    // transcript.
    for (int i = 0; i < 3; ++i)
        server().script("POST", asrPath, StandinReply::empty(503));
    APIClient client(APIClient::Configuration::standard(), m_clock);
    CancellationSource source;
    const auto outcome = startTask(recognize(client, source.token()));
    // A noted wait means that the first 503 has been handled and the call is now parked on the
    // clock, the moment this test needs.
    ASSERT_TRUE(waitUntil([&] { return !m_clock.waits.isEmpty(); }));
    // Only 100 of the 250 ms, so the retry timer is still pending when the cancel comes.
    m_clock.manual.advance(100ms);
    source.cancel();
    // The clock stands still here: the cancel itself must wake the call, not the timer running
    // out.
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    const auto error = errorOf<TransportError>(*outcome);
    ASSERT_TRUE(error);
    // The caller sees the cancel, not the 503 that led to the wait.
    EXPECT_EQ(error->kind(), TransportError::Kind::cancelled);
    // Past both waits of the retry: nothing is left to send another attempt.
    m_clock.manual.advance(1s);
    // After the cancel, 150 ms of the first wait and 500 ms of the second were left at most, and 1
    // s covers both. The 45 s time-outs are not reached by then, so zero pending timers also shows
    // that they were taken down.
    EXPECT_EQ(m_clock.manual.pendingTimers(), 0);
    EXPECT_EQ(m_clock.waits, QList<std::chrono::milliseconds>{250ms});
    EXPECT_EQ(server().requestsTo(asrPath).size(), 1);
}

TEST_F(BatchRecognitionTest, UnreadableRecordingSendsNothing)
{
    struct Row
    {
        const char* name;
        QString path;
    };
    // A folder exists but cannot be read as a file, so checking for existence alone would not
    // catch it.
    const Row rows[] = {
        {"missing", m_directory.filePath(QStringLiteral("gone.wav"))},
        {"a folder", m_directory.path()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        APIClient client(APIClient::Configuration::standard(), m_clock);
        // Runs to its end without the clock being advanced, so a storage error must not enter the
        // retry's wait.
        const auto error = errorOf<StorageError>(runTask(client.recognize(row.path, {}, {}, false)));
        ASSERT_TRUE(error);
        // The error names the path exactly as the caller gave it.
        EXPECT_EQ(error->path(), row.path);
        EXPECT_FALSE(error->description().isEmpty());
    }
    // Checked once after the loop; the records are not cleared in between, so it covers both
    // paths.
    EXPECT_TRUE(server().requests().isEmpty());
}

} // namespace
