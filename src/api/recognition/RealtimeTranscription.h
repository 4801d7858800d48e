#pragma once

#include "api/recognition/RealtimeSpeechTransport.h"
#include "domain/core/Cancellation.h"
#include "domain/core/Clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

// One streaming recognition session per recording: the recorder's chunks go out through a bounded
// queue, a sender and a receiver task run against the transport, and the service's events come
// back as text.
//
// Main thread, except the function returned by audioSink(), which the audio capture thread calls.
// The tasks hold the session's state only while they run, so the owner may drop this object at any
// time; dropping it cancels the session.
class RealtimeTranscription
{
public:
    static constexpr std::size_t queueCapacity = 512;

    // Starts the stream on a later turn of the event loop. `onText` receives the transcript after
    // every event that did not fail; `onUnavailable` is called at most once, when the stream fails
    // while not cancelled; `onReady` once the start message has been sent. complete()'s time-out
    // runs on `clock`.
    RealtimeTranscription(std::unique_ptr<RealtimeSpeechTransport> transport, QStringList words,
                          std::function<void(const QString&)> onText, std::function<void()> onUnavailable,
                          std::function<void()> onReady, Clock& clock = Clock::system());
    ~RealtimeTranscription();
    Q_DISABLE_COPY(RealtimeTranscription)

    // Offers one PCM chunk to the session; safe to call from any thread and after the session ended.
    std::function<void(const QByteArray&)> audioSink() const;

    // Sends the queued audio and the end message and waits for the final text, at most
    // `timeoutSeconds` from this call, time asleep included. Cancelling `cancellation` cancels the session. Whatever
    // the outcome, the session is cancelled afterwards. Call it once.
    QCoro::Task<QString> complete(double timeoutSeconds, CancellationToken cancellation = {});

    // Stops everything and closes the transport; no onUnavailable. Safe to call more than once.
    void cancel();

    // The start frame: compact JSON with the first 100 non-blank words, each as given.
    static QString startMessage(const QStringList& words);

private:
    struct Session;
    // The tasks take the state weakly and hold it only while they run.
    static QCoro::Task<> runSender(std::weak_ptr<Session> weak, QString startMessage);
    static QCoro::Task<QString> runReceiver(std::weak_ptr<Session> weak);
    static QCoro::Task<> runTimeout(std::weak_ptr<Session> weak, Clock& clock, std::chrono::milliseconds duration,
                                    CancellationToken token);
    static QCoro::Task<QString> runCompletion(std::shared_ptr<Session> session, double timeoutSeconds,
                                              CancellationToken callerCancellation);

    std::shared_ptr<Session> m_session;
};
