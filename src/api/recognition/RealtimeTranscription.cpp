/*
 * Runs one streaming session as two coroutines that share a Session. The sender transmits the
 * start message, then the chunks queued through audioSink(), then an end message once the queue is
 * finished; the receiver feeds incoming messages to a RealtimeTranscript until it has a final
 * text. Completion finishes the queue, awaits the sender and then the receiver under a time limit,
 * and cancels the session afterwards. Stream errors, a dropped chunk and the time-out all meet in
 * failStream(), which notifies the owner before it closes the queue and the transport.
 */
#include "api/recognition/RealtimeTranscription.h"

#include "api/core/TransportError.h"
#include "api/recognition/AudioChunkQueue.h"
#include "api/recognition/RealtimeTranscript.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <coroutine>
#include <optional>

struct RealtimeTranscription::Session
{
    explicit Session(Clock& sessionClock) : clock(sessionClock) {}

    Clock& clock;
    std::unique_ptr<RealtimeSpeechTransport> transport;
    std::shared_ptr<AudioChunkQueue> chunks;
    std::optional<QCoro::Task<>> sender;
    std::optional<QCoro::Task<QString>> receiver;
    bool cancelled = false;
    bool completing = false;
    std::function<void(const QString&)> onText;
    std::function<void()> onUnavailable;
    std::function<void()> onReady;

    void cancel()
    {
        if (cancelled)
            return;
        // Set before the queue and transport are shut down, so that a coroutine woken by either
        // sees the flag, and a failStream() it then triggers does nothing.
        cancelled = true;
        chunks->finish();
        transport->close();
    }

    // The stream is lost for this recording; the owner falls back to uploading the file.
    void failStream()
    {
        if (cancelled)
            return;
        // Must come before cancel(), whose flag would mark the session as ended. If the callback
        // itself cancels, the call below returns at once.
        if (onUnavailable)
            onUnavailable();
        cancel();
    }
};

namespace {

// Resumes the awaiting coroutine on a later turn of the main thread's event loop.
struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        // The queued connection matters: called from the main thread, an automatic one would
        // resume the coroutine on the spot, inside await_suspend().
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> RealtimeTranscription::runSender(std::weak_ptr<Session> weak, QString startMessage)
{
    // A QCoro task starts running when it is called, so this suspension is what returns control to
    // the constructor.
    co_await NextTurn{};
    // Locked only after the wait, so a session dropped before that turn is not kept alive. From
    // here the strong reference holds it until the task ends.
    const std::shared_ptr<Session> session = weak.lock();
    if (!session || session->cancelled)
        throw TransportError(TransportError::Kind::cancelled);
    try {
        co_await session->transport->send(std::move(startMessage));
        // The session can be cancelled during any suspension, so the flag is read again after each
        // await before going on.
        if (session->cancelled)
            throw TransportError(TransportError::Kind::cancelled);
        if (session->onReady)
            session->onReady();
        while (std::optional<QByteArray> chunk = co_await session->chunks->next()) {
            if (session->cancelled)
                throw TransportError(TransportError::Kind::cancelled);
            co_await session->transport->send(std::move(*chunk));
        }
        // Both runCompletion() and cancel() finish the queue and so end the loop. The flag tells
        // them apart: only a normal finish may send the end message.
        if (session->cancelled)
            throw TransportError(TransportError::Kind::cancelled);
        co_await session->transport->send(QStringLiteral("{\"type\":\"end\"}"));
    } catch (...) {
        // For the cancellations thrown above this does nothing, since the flag is already set;
        // only a real failure reaches onUnavailable.
        session->failStream();
        throw;
    }
}

QCoro::Task<QString> RealtimeTranscription::runReceiver(std::weak_ptr<Session> weak)
{
    co_await NextTurn{};
    const std::shared_ptr<Session> session = weak.lock();
    if (!session || session->cancelled)
        throw TransportError(TransportError::Kind::cancelled);
    RealtimeTranscript transcript;
    try {
        for (;;) {
            if (session->cancelled)
                throw TransportError(TransportError::Kind::cancelled);
            const RealtimeSpeechMessage message = co_await session->transport->receive();
            // Text and binary messages are both read as JSON; text is first turned back into the
            // UTF-8 bytes the parser takes.
            if (const auto* text = std::get_if<QString>(&message))
                transcript.receive(text->toUtf8());
            else
                transcript.receive(std::get<QByteArray>(message));
            if (session->cancelled)
                throw TransportError(TransportError::Kind::cancelled);
            // Runs before the final check, so the final text reaches the callback too. An event of
            // an ignored type repeats the current text.
            if (session->onText)
                session->onText(transcript.text());
            if (transcript.finalText())
                co_return *transcript.finalText();
        }
    } catch (...) {
        session->failStream();
        throw;
    }
}

QCoro::Task<> RealtimeTranscription::runTimeout(std::weak_ptr<Session> weak, Clock& clock,
                                                std::chrono::milliseconds duration, CancellationToken token)
{
    // A false result ends the timer without touching the session; runCompletion() cancels the
    // token as soon as its wait is over.
    if (!co_await sleepCountingSuspend(clock, duration, token))
        co_return;
    // Failing the stream cancels the session, which is meant to end the sender or receiver that
    // runCompletion() awaits. The time-out thus surfaces through their exception, not from here.
    if (const std::shared_ptr<Session> session = weak.lock())
        session->failStream();
}

QCoro::Task<QString> RealtimeTranscription::runCompletion(std::shared_ptr<Session> session, double timeoutSeconds,
                                                          CancellationToken callerCancellation)
{
    // A second call fails at once and leaves the first one's wait undisturbed.
    if (session->completing)
        throw TransportError(TransportError::Kind::cancelled);
    session->completing = true;
    session->chunks->finish();

    CancellationSource timeoutCancellation;
    // Negative limits become zero and fractions of a millisecond are cut off: 2.5 gives 2500 ms,
    // -1 gives 0 ms.
    const auto timeout = std::chrono::milliseconds(qint64(std::max(0.0, timeoutSeconds) * 1000.0));
    QCoro::Task<> timeoutTask =
        runTimeout(std::weak_ptr<Session>(session), session->clock, timeout, timeoutCancellation.token());

    // Lives as long as this wait: a cancellation of the caller after it has no effect.
    QObject waitScope;
    // The weak capture keeps the registered callback from prolonging the session's life.
    callerCancellation.onCancelled(&waitScope, [weak = std::weak_ptr<Session>(session)] {
        if (const std::shared_ptr<Session> cancelled = weak.lock())
            cancelled->cancel();
    });

    std::exception_ptr failure;
    QString finalText;
    try {
        // The sender is awaited first, so if both tasks fail, its exception is the one reported. A
        // receiver that finishes earlier keeps its result in its task until the next line.
        co_await *session->sender;
        finalText = co_await *session->receiver;
    } catch (...) {
        // Held back so that the timer and the session are shut down on this path as well, before
        // the failure is rethrown.
        failure = std::current_exception();
    }
    timeoutCancellation.cancel();
    session->cancel();
    if (failure)
        std::rethrow_exception(failure);
    co_return finalText;
}

RealtimeTranscription::RealtimeTranscription(std::unique_ptr<RealtimeSpeechTransport> transport, QStringList words,
                                             std::function<void(const QString&)> onText,
                                             std::function<void()> onUnavailable, std::function<void()> onReady,
                                             Clock& clock)
    : m_session(std::make_shared<Session>(clock))
{
    m_session->transport = std::move(transport);
    m_session->onText = std::move(onText);
    m_session->onUnavailable = std::move(onUnavailable);
    m_session->onReady = std::move(onReady);
    // The queue and the transport must both be set before a task can run, because cancel() uses
    // them without a null check.
    m_session->chunks = std::make_shared<AudioChunkQueue>(queueCapacity);
    // Both tasks first wait for the next turn of the event loop, so no callback runs before the
    // owner has stored this session.
    m_session->sender = runSender(std::weak_ptr<Session>(m_session), startMessage(words));
    m_session->receiver = runReceiver(std::weak_ptr<Session>(m_session));
}

RealtimeTranscription::~RealtimeTranscription()
{
    cancel();
}

std::function<void(const QByteArray&)> RealtimeTranscription::audioSink() const
{
    // The queue is held strongly, so a late chunk still has a valid target after the session is
    // gone. The session is held weakly, so a recorder that keeps this function does not keep the
    // session alive.
    return [chunks = m_session->chunks, weak = std::weak_ptr<Session>(m_session)](const QByteArray& chunk) {
        if (chunk.isEmpty())
            return;
        if (chunks->offer(chunk) != AudioChunkQueue::Offer::dropped)
            return;
        // The audio thread must not touch the session: report the drop on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (const std::shared_ptr<Session> session = weak.lock())
                    session->failStream();
            },
            Qt::QueuedConnection);
    };
}

QCoro::Task<QString> RealtimeTranscription::complete(double timeoutSeconds, CancellationToken cancellation)
{
    // The coroutine gets its own strong reference and no `this`, so the owner may be destroyed
    // during the wait; the destructor's cancel() then ends it.
    return runCompletion(m_session, timeoutSeconds, std::move(cancellation));
}

void RealtimeTranscription::cancel()
{
    m_session->cancel();
}

QString RealtimeTranscription::startMessage(const QStringList& words)
{
    constexpr qsizetype maximumWords = 100;
    QJsonArray kept;
    for (const QString& word : words) {
        // Counts the words kept, not those looked at, so blanks use up no places: 5 blanks
        // followed by 120 words still give 100.
        if (kept.size() == maximumWords)
            break;
        if (!word.trimmed().isEmpty())
            kept.append(word);
    }
    // Written by hand to keep the members in their documented order; the words go through the
    // JSON writer for their escaping.
    return QStringLiteral("{\"type\":\"start\",\"format\":\"pcm_s16le\",\"sampleRate\":16000,\"channels\":1,"
                          "\"commonWords\":") +
           QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact)) + QLatin1Char('}');
}
