/*
 * Tests the streaming recognition client in layers: the JSON start message, the way received
 * events change a transcript, the bounded queue that carries audio between threads, and then whole
 * sessions. The session tests share a fixture in which a SpeechScript plays the service: a test
 * pushes events or failures into it and reads back what the session sent. The session's callbacks
 * only record into fixture members, so a test waits on those with waitUntil() and then runs
 * complete() for the text or the error. Session time comes from a ManualClock that moves only when
 * a test advances it.
 */
#include "api/core/APIError.h"
#include "api/recognition/AudioChunkQueue.h"
#include "api/recognition/RealtimeTranscript.h"
#include "api/recognition/RealtimeTranscription.h"
#include "api/core/TransportError.h"
#include "domain/core/DecodingError.h"

#include "api/recognition/ScriptedSpeechTransport.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QAbstractEventDispatcher>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// Must equal the text that ScriptedSpeechTransport::send() compares with, character for character.
// Only that exact message releases eventsAfterEnd.
const QString endMessage = QStringLiteral("{\"type\":\"end\"}");

// Byte i is (index * 7 + i) mod 256, so chunk(0) starts 0, 1, 2 and chunk(1) starts 7, 8, 9. The
// pattern comes round again after 256 indexes: chunk(256) equals chunk(0).
QByteArray chunk(int index)
{
    // Distinct 16-bit samples per chunk, so order and identity show in the frames.
    QByteArray bytes(2048, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((index * 7 + i) & 0xff);
    return bytes;
}

// An exception_ptr can be looked into only by rethrowing it. The pointer must not be null, which
// is why callers use this on an outcome that holds an error, or in an assertion message that is
// built only on failure.
QString failureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError& appError) {
        return appError.description();
    } catch (...) {
        return QStringLiteral("<not an AppError>");
    }
}

// Catching by reference also matches types derived from Error, so this asks for a kind of error
// and not for one exact class.
template<typename Error>
bool failsWith(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Text that is not a JSON object gives an empty object here, so every member compared afterwards
// reads as undefined and the comparison fails.
QJsonObject json(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// ---- The start message ----

TEST(RealtimeStartMessage, HasTheStreamFormatAndKeepsMembersInOrder)
{
    // The whole string is compared because QJsonObject sorts its keys: once parsed, the order of
    // the members could no longer be seen.
    EXPECT_EQ(RealtimeTranscription::startMessage({QStringLiteral("声笺"), QStringLiteral("a\"b")}),
              QStringLiteral("{\"type\":\"start\",\"format\":\"pcm_s16le\",\"sampleRate\":16000,\"channels\":1,"
                             "\"commonWords\":[\"声笺\",\"a\\\"b\"]}"));
}

TEST(RealtimeStartMessage, CommonWordsTable)
{
    QStringList many;
    for (int i = 0; i < 150; ++i)
        many.append(QStringLiteral("w%1").arg(i));
    // Real words sit at the even positions, 240 entries in all, so w99 is entry 198. Taking the
    // first 100 entries before removing blanks would leave only w0 to w49; the row expects w0 to
    // w99.
    QStringList blanksBetween;
    for (int i = 0; i < 120; ++i) {
        blanksBetween.append(QStringLiteral("w%1").arg(i));
        blanksBetween.append(QStringLiteral(" \n\t"));
    }
    struct Row
    {
        const char* name;
        QStringList words;
        QStringList expected;
    };
    // Blankness is judged without the surrounding white space, yet a word that passes is sent with
    // its spaces untouched, as the last row shows.
    const QList<Row> rows = {
        {"empty list", {}, {}},
        {"only blank words", {QString(), QStringLiteral("  "), QStringLiteral("\n\t")}, {}},
        {"first 100 of 150", many, many.mid(0, 100)},
        {"blank words do not count", blanksBetween, many.mid(0, 100)},
        {"surrounding spaces are kept",
         {QStringLiteral("  智能 "), QStringLiteral("x")},
         {QStringLiteral("  智能 "), QStringLiteral("x")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QJsonObject start = json(RealtimeTranscription::startMessage(row.words));
        EXPECT_EQ(start.value(u"type"), QJsonValue(QStringLiteral("start")));
        EXPECT_EQ(start.value(u"format"), QJsonValue(QStringLiteral("pcm_s16le")));
        EXPECT_EQ(start.value(u"sampleRate"), QJsonValue(16000));
        EXPECT_EQ(start.value(u"channels"), QJsonValue(1));
        // For an empty expected list this still demands a "commonWords" member holding an empty
        // array, since a missing member is undefined and does not equal an empty array.
        EXPECT_EQ(start.value(u"commonWords"), QJsonValue(QJsonArray::fromStringList(row.expected)));
    }
}

// ---- Applying events ----

TEST(RealtimeTranscriptTest, EventTable)
{
    enum class Failure { none, apiError, decoding };
    // An empty finalText means that no final has arrived, which differs from a final with empty
    // text. The text fields are compared only when failure is none, and failureText only for
    // apiError.
    struct Row
    {
        const char* name;
        QList<QByteArray> events;
        QString text;
        std::optional<QString> finalText;
        Failure failure = Failure::none;
        QString failureText = {};
    };
    const QList<Row> rows = {
        {"partial trims its text", {R"({"type":"partial","text":"  你好 \n"})"}, QStringLiteral("你好"), {}},
        {"partial without text empties", {R"({"type":"partial","text":"a"})", R"({"type":"partial"})"}, {}, {}},
        {"other types change nothing",
         {R"({"type":"partial","text":"a"})", R"({"type":"ping","text":"b"})"},
         QStringLiteral("a"),
         {}},
        {"types ignore case",
         {R"({"type":"PARTIAL","text":"a"})", R"({"type":"Final","text":"b"})"},
         QStringLiteral("b"),
         QStringLiteral("b")},
        {"nothing changes after final",
         {R"({"type":"final","text":"done"})", R"({"type":"partial","text":"later"})",
          R"({"type":"final","text":"other"})"},
         QStringLiteral("done"),
         QStringLiteral("done")},
        {"other members ignored",
         {R"({"type":"final","text":"x","seq":3,"extra":{}})"},
         QStringLiteral("x"),
         QStringLiteral("x")},
        {"final with blank text",
         {R"({"type":"final","text":"   "})"},
         {},
         {},
         Failure::apiError,
         QStringLiteral("实时识别未返回文字。")},
        {"error with message",
         {R"({"type":"error","message":"额度不足"})"},
         {},
         {},
         Failure::apiError,
         QStringLiteral("额度不足")},
        {"error without message",
         {R"({"type":"ERROR"})"},
         {},
         {},
         Failure::apiError,
         QStringLiteral("实时识别连接失败。")},
        {"not JSON", {"partial"}, {}, {}, Failure::decoding},
        {"no type", {R"({"text":"a"})"}, {}, {}, Failure::decoding},
        {"text of the wrong type", {R"({"type":"partial","text":5})"}, {}, {}, Failure::decoding},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RealtimeTranscript transcript;
        // Events are applied in order until one throws. The check after the loop is reached only
        // when none did, so a row that expects a failure but gets none is caught there, and each
        // handler checks that the failure is of the expected sort.
        try {
            for (const QByteArray& event : row.events)
                transcript.receive(event);
            EXPECT_EQ(row.failure, Failure::none);
        } catch (const APIError& error) {
            EXPECT_EQ(row.failure, Failure::apiError);
            EXPECT_EQ(error.kind(), APIError::Kind::invalidData);
            EXPECT_EQ(error.description(), row.failureText);
        } catch (const DecodingError&) {
            EXPECT_EQ(row.failure, Failure::decoding);
        }
        if (row.failure == Failure::none) {
            EXPECT_EQ(transcript.text(), row.text);
            EXPECT_EQ(transcript.finalText(), row.finalText);
        }
    }
}

// ---- The chunk queue ----

TEST(AudioChunkQueueTest, KeepsTheOldestChunksWhenFull)
{
    // With room for three, the fourth offer is refused and the waiting chunks stay as they are.
    // The queue is still full when chunk 4 is offered after finish(), so this also fixes that
    // finished takes precedence over dropped.
    AudioChunkQueue queue(3);
    EXPECT_EQ(queue.offer(chunk(0)), AudioChunkQueue::Offer::queued);
    EXPECT_EQ(queue.offer(chunk(1)), AudioChunkQueue::Offer::queued);
    EXPECT_EQ(queue.offer(chunk(2)), AudioChunkQueue::Offer::queued);
    EXPECT_EQ(queue.offer(chunk(3)), AudioChunkQueue::Offer::dropped);
    queue.finish();
    EXPECT_EQ(queue.offer(chunk(4)), AudioChunkQueue::Offer::finished);

    // The queue is passed as a parameter and not captured: a coroutine keeps its parameters in its
    // own frame, while captures live in the lambda object. The loop ends because next() yields
    // nothing once the queue is finished and its remaining chunks have been read.
    auto drain = [](AudioChunkQueue& q) -> QCoro::Task<QList<QByteArray>> {
        QList<QByteArray> read;
        while (std::optional<QByteArray> next = co_await q.next())
            read.append(*next);
        co_return read;
    };
    const TaskOutcome<QList<QByteArray>> outcome = runTask(drain(queue));
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(*outcome.value, (QList<QByteArray>{chunk(0), chunk(1), chunk(2)}));
}

TEST(AudioChunkQueueTest, AWaitingReaderWakesForAChunkFromAnotherThread)
{
    AudioChunkQueue queue;
    auto readOne = [](AudioChunkQueue& q) -> QCoro::Task<std::optional<QByteArray>> { co_return co_await q.next(); };
    std::thread producer;
    auto outcome = std::make_shared<TaskOutcome<std::optional<QByteArray>>>();
    // The reader has to be suspended in next() before the producer starts. If the chunk were
    // already queued, a plain read would find it and no wake-up would be tested.
    detail::captureOutcome(readOne(queue), outcome);
    EXPECT_FALSE(outcome->finished);
    producer = std::thread([&queue] { queue.offer(chunk(9)); });
    // Joining before the event loop runs again shows that offer() returns without any help from
    // the reader's thread.
    producer.join();
    EXPECT_TRUE(waitUntil([&] { return outcome->finished; }));
    // The outer optional says that the task returned a value, the inner one that next() delivered
    // a chunk and not the end of the queue.
    EXPECT_EQ(outcome->value, std::optional<std::optional<QByteArray>>(chunk(9)));
}

// ---- The session against a scripted service ----

class RealtimeTranscriptionTest : public ::testing::Test
{
protected:
    // Takes whatever script the member points to at this moment, so a test that wants a fresh
    // service replaces the script first. The callbacks capture the fixture, so the session must
    // not outlive it; the tests keep it in a local variable.
    std::unique_ptr<RealtimeTranscription> makeSession(const QStringList& words = {})
    {
        return std::make_unique<RealtimeTranscription>(
            std::make_unique<ScriptedSpeechTransport>(script), words,
            [this](const QString& text) { texts.append(text); }, [this] { ++unavailable; }, [this] { ++ready; }, clock);
    }

    // Runs the event loop until it has nothing left to do. The session and the scripted transport
    // wake each other only through posted events, never through a timer, so this is where every
    // consequence of what the test did has happened.
    static void settle()
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        // processEvents() returns false when it found nothing to handle, which ends the loop. The
        // limit of 1000 turns keeps a test from hanging if events go on producing more events.
        for (int turn = 0; turn < 1000 && dispatcher->processEvents(QEventLoop::AllEvents); ++turn) {
        }
    }

    ManualClock clock;

    // Shared with the transport, so it can still be inspected after the session and its transport
    // are gone.
    std::shared_ptr<SpeechScript> script = std::make_shared<SpeechScript>();
    QStringList texts;
    int unavailable = 0;
    int ready = 0;
};

TEST_F(RealtimeTranscriptionTest, StreamsStartAudioAndEndThenReturnsTheFinalText)
{
    // Released only when the end message has been sent, so this final can't reach the session
    // before complete() has finished the audio.
    script->eventsAfterEnd = {R"({"type":"final","text":" 你好，世界 "})"};
    auto session = makeSession({QStringLiteral("声笺")});
    // Nothing runs inside the constructor.
    EXPECT_TRUE(script->sent.isEmpty());
    EXPECT_EQ(ready, 0);

    const std::function<void(const QByteArray&)> sink = session->audioSink();
    sink(chunk(0));
    sink(QByteArray());
    // The two messages are the start message and chunk 0.
    ASSERT_TRUE(waitUntil([&] { return script->sent.size() == 2; }));
    EXPECT_EQ(ready, 1);
    script->push(R"({"type":"partial","text":"你"})");
    ASSERT_TRUE(waitUntil([&] { return texts.size() == 1; }));
    sink(chunk(1));
    sink(chunk(2));

    // The time-out is in seconds on the manual clock. As nothing advances that clock here, the 12
    // seconds can't run out.
    const TaskOutcome<QString> outcome = runTask(session->complete(12));
    ASSERT_TRUE(outcome.finished);
    ASSERT_FALSE(outcome.error) << failureText(outcome.error).toStdString();
    EXPECT_EQ(*outcome.value, QStringLiteral("你好，世界"));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("你"), QStringLiteral("你好，世界")}));
    EXPECT_EQ(script->sentTexts(),
              (QStringList{RealtimeTranscription::startMessage({QStringLiteral("声笺")}), endMessage}));
    // sentTexts() leaves out the audio, so it can't show where the two texts stood among the
    // chunks. These checks do: the start is the very first message and the end the very last.
    EXPECT_EQ(std::get<QString>(script->sent.first()), script->sentTexts().first());
    EXPECT_EQ(std::get<QString>(script->sent.last()), endMessage);
    // The empty chunk sent nothing.
    EXPECT_EQ(script->sentAudio(), (QList<QByteArray>{chunk(0), chunk(1), chunk(2)}));
    EXPECT_EQ(unavailable, 0);
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(script->closed);
}

TEST_F(RealtimeTranscriptionTest, AFinalBeforeCompleteIsReturnedAfterTheQueuedAudioAndTheEnd)
{
    auto session = makeSession();
    // The event comes as a binary message here, while the other tests push text; both must be
    // understood alike. Having the final early must not make complete() skip the chunk that is
    // still queued or the end message.
    script->pushBinary(R"({"type":"final","text":"早到的结果"})");
    ASSERT_TRUE(waitUntil([&] { return texts.size() == 1; }));
    session->audioSink()(chunk(5));

    // The clock stands still: nothing waits for the time-out.
    const TaskOutcome<QString> outcome = runTask(session->complete(12));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, QStringLiteral("早到的结果"));
    EXPECT_EQ(script->sentAudio(), QList<QByteArray>{chunk(5)});
    EXPECT_TRUE(script->endSent());
    EXPECT_EQ(unavailable, 0);
}

TEST_F(RealtimeTranscriptionTest, StreamFailuresReportUnavailableOnceAndFailComplete)
{
    struct Row
    {
        const char* name;
        std::function<void(SpeechScript&)> provoke;
        QString failure;
        bool readyExpected = true;
    };
    // Each row breaks the stream at another place: through an event, through receiving, through
    // sending, or through both at once. In the last row send 0 is the start message, so failSendAt
    // = 1 hits the first audio chunk while receive() fails as well, and the two failures must
    // still give one report.
    const QList<Row> rows = {
        {"error event", [](SpeechScript& s) { s.push(R"({"type":"error","message":"服务繁忙"})"); },
         QStringLiteral("服务繁忙")},
        {"error event without message", [](SpeechScript& s) { s.push(R"({"type":"error"})"); },
         QStringLiteral("实时识别连接失败。")},
        {"blank final", [](SpeechScript& s) { s.push(R"({"type":"final","text":" "})"); },
         QStringLiteral("实时识别未返回文字。")},
        {"server closes before the final", [](SpeechScript& s) { s.closeFromServer(); }, QStringLiteral("closed")},
        {"receive fails with the socket's error",
         [](SpeechScript& s) { s.incoming.emplace_back(SpeechScript::closedError()), s.changedLater(); },
         QStringLiteral("closed")},
        {"start message refused", [](SpeechScript& s) { s.failSendAt = 0; }, QStringLiteral("closed"), false},
        {"sending fails and receiving fails too",
         [](SpeechScript& s) {
             s.failSendAt = 1;
             s.closeFromServer();
         },
         QStringLiteral("closed")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The old script stays closed and keeps its send count, so every row needs a new one, set
        // before makeSession() hands it to the transport.
        script = std::make_shared<SpeechScript>();
        unavailable = 0;
        ready = 0;
        auto session = makeSession();
        if (row.readyExpected) {
            ASSERT_TRUE(waitUntil([&] { return ready == 1; }));
        }
        // For the refused start message this is still early enough: nothing is sent inside the
        // constructor, and no event loop has run since, so failSendAt = 0 is in place before the
        // first send.
        row.provoke(*script);
        // Gives the sender something to send; without it the row that fails send 1 would have no
        // such send.
        session->audioSink()(chunk(0));
        ASSERT_TRUE(waitUntil([&] { return unavailable > 0; }));
        EXPECT_TRUE(script->closed);

        // The clock stands still: it fails at once, not after the time-out.
        const TaskOutcome<QString> outcome = runTask(session->complete(12));
        ASSERT_TRUE(outcome.finished);
        ASSERT_TRUE(outcome.error);
        // complete() reports the sender's failure first: the stream's own error, or the
        // cancellation that the receiver's failure caused.
        if (!failsWith<TransportError>(outcome.error)) {
            EXPECT_EQ(failureText(outcome.error), row.failure);
        }
        // Gives a second report, if one were still posted, the chance to arrive before the count
        // is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(unavailable, 1);
        EXPECT_EQ(ready, row.readyExpected ? 1 : 0);
    }
}

TEST_F(RealtimeTranscriptionTest, CompleteTimesOutWithoutAFinal)
{
    auto session = makeSession();
    ASSERT_TRUE(waitUntil([&] { return ready == 1; }));
    // startTask() hands back the outcome while the task is still running, which the test needs in
    // order to move the clock under it.
    const auto outcome = startTask(session->complete(0.3));
    ASSERT_TRUE(waitUntil([&] { return script->endSent(); }));
    // The limit is 0.3 s, or 300 ms. At 299 ms the task must still be waiting, and settle() lets
    // an early time-out show itself; the last millisecond then reaches the limit.
    clock.advance(299ms);
    settle();
    EXPECT_FALSE(outcome->finished);
    EXPECT_EQ(unavailable, 0);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(outcome->error);
    EXPECT_EQ(unavailable, 1);
    EXPECT_TRUE(script->closed);
}

TEST_F(RealtimeTranscriptionTest, CancelMidStreamStopsEverythingQuietly)
{
    auto session = makeSession();
    const std::function<void(const QByteArray&)> sink = session->audioSink();
    sink(chunk(0));
    ASSERT_TRUE(waitUntil([&] { return script->sentAudio().size() == 1; }));

    // Cancelling twice must be harmless. Audio and events that come later are ignored, and
    // unavailable stays 0, because a cancel by the user of the session is not a failure of the
    // service.
    session->cancel();
    session->cancel();
    sink(chunk(1));
    script->push(R"({"type":"partial","text":"迟到"})");
    settle();
    EXPECT_EQ(script->sentAudio().size(), 1);
    EXPECT_FALSE(script->endSent());
    EXPECT_TRUE(texts.isEmpty());
    EXPECT_TRUE(script->closed);

    // complete() after a cancel must end with an error and not wait for a final that can no longer
    // come.
    const TaskOutcome<QString> outcome = runTask(session->complete(12));
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.error);
    EXPECT_EQ(unavailable, 0);
}

TEST_F(RealtimeTranscriptionTest, DroppingTheSessionWhileItWaitsClosesTheTransport)
{
    auto session = makeSession();
    const std::function<void(const QByteArray&)> sink = session->audioSink();
    ASSERT_TRUE(waitUntil([&] { return ready == 1; }));
    // The sink was copied out before, as a capture thread might hold it, so it must remain
    // callable after the session has been destroyed and then do nothing.
    session.reset();
    sink(chunk(0));
    settle();
    EXPECT_TRUE(script->closed);
    EXPECT_TRUE(script->sentAudio().isEmpty());
    EXPECT_EQ(unavailable, 0);
}

TEST_F(RealtimeTranscriptionTest, CancellingTheCallerOfCompleteCancelsTheSession)
{
    auto session = makeSession();
    CancellationSource caller;
    const auto outcome = startTask(session->complete(12, caller.token()));
    ASSERT_TRUE(waitUntil([&] { return script->endSent(); }));
    EXPECT_FALSE(outcome->finished);
    // Cancelling through the caller's token closes the transport just as cancel() does, and is
    // likewise not reported as unavailable.
    caller.cancel();
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(outcome->error);
    EXPECT_TRUE(script->closed);
    EXPECT_EQ(unavailable, 0);
}

TEST_F(RealtimeTranscriptionTest, AFullQueueDropsTheNewestChunkAndEndsTheStreamOnce)
{
    script->holdAudio = true;
    auto session = makeSession();
    const std::function<void(const QByteArray&)> sink = session->audioSink();
    sink(chunk(0));
    // The sender holds chunk 0 in a send that does not finish; the queue behind it is empty.
    ASSERT_TRUE(waitUntil([&] { return script->heldSends == 1; }));

    for (int i = 1; i <= int(RealtimeTranscription::queueCapacity); ++i)
        sink(chunk(i));
    settle();
    EXPECT_EQ(unavailable, 0) << "512 waiting chunks fit";

    // Chunk 513 finds the queue full and ends the stream. Chunk 514 comes after that and must not
    // cause a second report.
    sink(chunk(513));
    sink(chunk(514));
    ASSERT_TRUE(waitUntil([&] { return unavailable > 0; }));
    settle();
    EXPECT_EQ(unavailable, 1);
    EXPECT_TRUE(script->closed);
    // Closing wakes the held send, which then throws before it records its message, so not even
    // chunk 0 counts as sent.
    EXPECT_TRUE(script->sentAudio().isEmpty());
}

TEST_F(RealtimeTranscriptionTest, AudioSinkFromTheCaptureThread)
{
    script->eventsAfterEnd = {R"({"type":"final","text":"完成"})"};
    auto session = makeSession();
    const std::function<void(const QByteArray&)> sink = session->audioSink();
    // Fewer than the 512 places in the queue, so nothing can be dropped even if the main thread
    // falls behind.
    constexpr int chunkCount = 300;
    std::atomic_bool done{false};
    std::thread capture([sink, &done] {
        for (int i = 0; i < chunkCount; ++i) {
            sink(chunk(i));
            if (i % 16 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done = true;
    });
    // The main thread keeps streaming while the capture thread offers chunks.
    waitUntil([&] { return done.load(); });
    capture.join();

    const TaskOutcome<QString> outcome = runTask(session->complete(12));
    ASSERT_TRUE(outcome.value) << failureText(outcome.error).toStdString();
    EXPECT_EQ(*outcome.value, QStringLiteral("完成"));
    const QList<QByteArray> audio = script->sentAudio();
    ASSERT_EQ(audio.size(), chunkCount);
    // Compared position by position, so a lost, doubled or swapped chunk is reported with its
    // index.
    for (int i = 0; i < chunkCount; ++i)
        ASSERT_EQ(audio.at(i), chunk(i)) << "chunk " << i;
    EXPECT_EQ(unavailable, 0);
}

} // namespace
