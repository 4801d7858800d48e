/*
 * Takes a dictation from the microphone to the pasted text as a chain of coroutines that publish
 * their progress as recording states. Starting asks for the microphone and feeds the captured
 * audio through a relay to a realtime stream; stopping yields a WAV file and launches a
 * cancellable recognition task, which prefers the stream's text and falls back to uploading the
 * file. The text is then cleaned up and delivered, or, for an AI request, sent through a prepared
 * session whose reply is delivered instead. One request identifier for the start and one for the
 * recognition tell a resumed coroutine whether it still owns the shared members.
 */
#include "app/dictation/DictationController.h"

#include "api/core/APIError.h"
#include "api/core/TransportError.h"
#include "api/recognition/RealtimeTranscription.h"
#include "app/dictation/DoverevidSession.h"
#include "app/dictation/PcmRelay.h"
#include "app/dictation/RecordingOverlayPresenter.h"
#include "domain/ai/DoverevidError.h"
#include "domain/core/AppError.h"
#include "domain/core/CancellationError.h"
#include "domain/core/Clock.h"
#include "domain/core/Logging.h"
#include "domain/desktop/DesktopWording.h"
#include "domain/dictation/TextPostProcessing.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/keyboard/TextInjectionError.h"

#include <QFile>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

const QString kConnecting = QStringLiteral("正在连接实时识别…");
const QString kSpeakNow = QStringLiteral("请开始说话…");
const QString kStreamInterrupted = QStringLiteral("实时连接中断，结束后识别");
const QString kLocalStreamUnavailable = QStringLiteral("本地实时识别暂不可用");
const QString kTestRunning = QStringLiteral("请先停止设置页的麦克风测试，再开始语音输入。");
const QString kPermissionRefused =
    DesktopWording::shown(QStringLiteral("未获得麦克风权限。请在“系统设置 → 隐私与安全性 → 麦克风”中允许声笺。"));
const QString kNoAudio = QStringLiteral("录音未生成可用音频。");
const QString kLocalOnly =
    DesktopWording::shown(QStringLiteral("本地 ASR 模型尚未提供 macOS 原生库。请在“大模型”中切换为在线识别。"));
const QString kCopied = QStringLiteral("识别结果已复制。");
// The clipboard refused the text too: the history still holds it.
const QString kNotCopied = QStringLiteral("识别结果未能复制，可在首页的“调用记录”中查看。");

QString authorizationText(MicrophoneAuthorization::Status status)
{
    switch (status) {
    case MicrophoneAuthorization::Status::notDetermined:
        return QStringLiteral("notDetermined");
    case MicrophoneAuthorization::Status::restricted:
        return QStringLiteral("restricted");
    case MicrophoneAuthorization::Status::denied:
        return QStringLiteral("denied");
    case MicrophoneAuthorization::Status::authorized:
        return QStringLiteral("authorized");
    }
    // The switch has no default, so a compiler can warn about an enumerator added later; a value
    // outside the four listed ends up here.
    return QStringLiteral("unknown");
}

QStringList glossaryValues(const QList<GlossaryEntry>& glossary)
{
    QStringList values;
    values.reserve(glossary.size());
    for (const GlossaryEntry& entry : glossary)
        values.append(entry.value);
    return values;
}

// Runs at the end of a scope, on every way out of a coroutine too.
template<typename Function>
class ScopeExit
{
public:
    explicit ScopeExit(Function function) : m_function(std::move(function)) {}
    // A destructor is noexcept by default, so a function that throws here would terminate the
    // program.
    ~ScopeExit() { m_function(); }
    // A copy would run the function a second time.
    Q_DISABLE_COPY_MOVE(ScopeExit)

private:
    Function m_function;
};

} // namespace

DictationController::DictationController(AudioRecorder& recorder, RecordingOverlayPresenter* overlay, Clock& clock,
                                         Readings readings, Recognition recognition, Effects effects, AIReply aiReply,
                                         QObject* parent)
    : QObject(parent), m_recorder(recorder), m_overlay(overlay), m_clock(clock), m_readings(std::move(readings)),
      m_recognition(std::move(recognition)), m_effects(std::move(effects)), m_ai(std::move(aiReply)),
      m_pcmRelay(std::make_shared<PcmRelay>())
{
    // With this object as the receiver, Qt drops both connections when the controller is
    // destroyed.
    connect(&m_recorder, &AudioRecorder::captureFailed, this, &DictationController::captureFailed);
    connect(&m_recorder, &AudioRecorder::inputLost, this, &DictationController::inputLost);
}

DictationController::~DictationController()
{
    // A recognition suspended in a wait may still resume after this; it then finds its QPointer
    // empty and leaves the members alone.
    if (m_recognitionTask)
        m_recognitionTask->cancel();
    // The capture works with facilities that may go right after this controller.
    dropAISession();
    stopRealtimeTranscription();
}

qint64 DictationController::elapsedMs() const
{
    // The monotonic clock keeps the figure right when the wall clock is changed. The fraction is
    // cut off, not rounded: 1.2509 s gives 1250.
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.monotonicNow() - m_startedAt).count();
}

QCoro::Task<> DictationController::startRecording(bool aiRequested, std::optional<RunningApplication> targetApplication,
                                                  std::optional<ChatWindowTarget> chatTarget)
{
    // The refusals from here down to the microphone test return before anything is reset, so they
    // leave the previous result and its state as they were.
    if (recordingState().isBusy())
        co_return;
    // Fresh rules and documents for what follows; never awaited.
    if (m_effects.requestSystemContentCheck)
        m_effects.requestSystemContentCheck();
    if (!m_readings.isSignedIn()) {
        m_effects.presentLoginRequired();
        co_return;
    }
    if (m_recorder.isTesting()) {
        m_effects.showAlert(kTestRunning);
        co_return;
    }

    // deliver() publishes success before its paste has ended, so an earlier run can still be
    // waiting when a new start arrives.
    if (m_recognitionTask)
        m_recognitionTask->cancel();
    // Without its identifier the earlier run is no longer current: when it resumes, it neither
    // publishes a state nor clears the members this start is about to fill.
    m_recognitionRequestID.reset();
    stopRealtimeTranscription();
    dropAISession();
    m_recorder.setLiveTranscript(QString());
    m_recorder.setLiveTranscriptStatus(kConnecting);

    // Read before the permission wait, during which another application may come to the front.
    m_effects.setTargetApplication(targetApplication ? targetApplication : m_readings.frontApplication());
    m_recordingChatTarget = std::move(chatTarget);
    m_recordingIsAI = aiRequested;
    // A snapshot for this recording: a change of role while the user speaks does not alter the
    // rules its text gets. Without the callback there are none.
    m_recordingReplacements = m_readings.roleReplacements ? m_readings.roleReplacements() : QList<CorrectionEntry>();
    if (aiRequested) {
        try {
            // This sets the session and possibly the chat target through the public setters, so it
            // has to follow both the dropping of the old session and the assignment of the
            // caller's target, which would otherwise undo its work.
            m_ai.prepareContext();
        } catch (const std::exception& error) {
            setAIGestureActive(false);
            m_recordingIsAI = false;
            m_stopAfterPermission = false;
            m_stopAfterPermissionWithAI = false;
            setRecordingState(RecordingState::failure(describeError(error)));
            co_return;
        }
    }

    // Elapsed times in the log count from here, so they include the time the user takes to answer
    // the permission prompt.
    m_startedAt = m_clock.monotonicNow();
    logEvent(lcVoiceStartup, EventLine("recording.start.requested")
                                 .add("micAuthorization", authorizationText(m_recorder.authorizationStatus())));
    const QUuid requestID = QUuid::createUuid();
    m_recordingStartRequestID = requestID;
    // While this state lasts, stopRecording() returns without effect; a stop asked for now has to
    // go through stopAfterPermission().
    setRecordingState(RecordingState::requestingPermission());

    // The controller may be destroyed during the wait, so no member may be touched after it until
    // this pointer has been checked.
    QPointer<DictationController> self(this);
    const bool granted = co_await m_recorder.requestMicrophonePermission();
    if (!self)
        co_return;
    logEvent(lcVoiceStartup,
             EventLine("recording.permission.completed").add("granted", granted).add("elapsedMs", elapsedMs()));
    // A cancellation during the prompt has emptied the identifier and already published its own
    // state, so this start ends silently, even when permission was granted.
    if (m_recordingStartRequestID != requestID)
        co_return;
    if (!granted) {
        dropAISession();
        m_recordingStartRequestID.reset();
        // A stop left pending here would end the next recording as soon as it began.
        m_stopAfterPermission = false;
        m_stopAfterPermissionWithAI = false;
        setRecordingState(RecordingState::failure(kPermissionRefused));
        m_effects.openPrivacySettings(QStringLiteral("microphone"));
        co_return;
    }

    // Read after the wait, so a change made while the prompt was open counts.
    const AppSettings settings = m_readings.settings();
    // The recording goes ahead without a stream. If its words turn out to be needed, recognize()
    // ends the run with a failure.
    if (settings.recognitionStrategy == RecognitionStrategy::localOnly) {
        m_recorder.setLiveTranscriptStatus(kLocalStreamUnavailable);
    } else {
        const auto onText = [self](const QString& text) {
            if (!self)
                return;
            // Partial text is also taken while recognizing, since the stream is still finishing
            // then. Text that arrives in another state is dropped, so that it cannot appear under
            // a later run.
            const RecordingState::Kind kind = self->recordingState().kind();
            if (kind != RecordingState::Kind::recording && kind != RecordingState::Kind::recognizing)
                return;
            self->m_recorder.setLiveTranscript(text);
            self->m_recorder.setLiveTranscriptStatus(kSpeakNow);
        };
        const auto onUnavailable = [self] {
            if (self)
                self->m_recorder.setLiveTranscriptStatus(kStreamInterrupted);
        };
        const auto onReady = [self] {
            if (self)
                self->m_recorder.setLiveTranscriptStatus(kSpeakNow);
        };
        // The result becomes a shared pointer because recognize() keeps its own share while
        // cancelRecording() or a new start may reset the member.
        m_realtimeTranscription =
            m_recognition.openStream(settings.inputMode == InputMode::lightFormatting,
                                     glossaryValues(m_readings.glossary()), onText, onUnavailable, onReady);
        // Without a stream the relay gets no sink, and the text comes from the upload alone.
        if (m_realtimeTranscription)
            m_pcmRelay->connect(m_realtimeTranscription->audioSink());
    }

    try {
        // The callback holds a share of the relay and not the controller, so a late chunk cannot
        // reach a destroyed object. The sink is connected beforehand, so the stream does not miss
        // the first words.
        m_recorder.start([relay = m_pcmRelay](const QByteArray& chunk) { relay->deliver(chunk); });
    } catch (const std::exception& error) {
        stopRealtimeTranscription();
        dropAISession();
        m_stopAfterPermission = false;
        m_stopAfterPermissionWithAI = false;
        m_recordingStartRequestID.reset();
        setRecordingState(RecordingState::failure(describeError(error)));
        co_return;
    }
    m_recordingStartRequestID.reset();
    // This has to be published before the pending stop below, because stopRecording() acts only in
    // the recording state.
    setRecordingState(RecordingState::recording());
    logEvent(lcVoiceStartup, EventLine("recording.engine.started").add("elapsedMs", elapsedMs()));
    if (m_stopAfterPermission) {
        // Both flags are cleared before the stop runs, so the same request cannot be carried out
        // again by a later start.
        m_stopAfterPermission = false;
        const bool withAI = m_stopAfterPermissionWithAI;
        m_stopAfterPermissionWithAI = false;
        co_await stopRecording(withAI);
    }
}

// Contains no wait of its own: awaiting it covers the end of the capture and the launch of the
// recognition task, not the recognition's result.
QCoro::Task<> DictationController::stopRecording(bool aiRequested)
{
    if (recordingState().kind() != RecordingState::Kind::recording)
        co_return;
    // Either end can make it an AI request: a recording started as a plain dictation turns into
    // one when it is stopped as such.
    const bool isAI = aiRequested || m_recordingIsAI;
    // A dictation that becomes an AI request only now has no session yet. It is prepared before
    // the recorder is stopped, so a failure can simply cancel the capture and leaves no path to
    // clean up.
    if (isAI && !m_aiSession) {
        try {
            m_ai.prepareContext();
        } catch (const std::exception& error) {
            stopRealtimeTranscription();
            m_recorder.cancel();
            setRecordingState(RecordingState::failure(describeError(error)));
            co_return;
        }
    }
    const std::optional<QString> path = m_recorder.stop();
    if (!path) {
        stopRealtimeTranscription();
        dropAISession();
        setRecordingState(RecordingState::failure(kNoAudio));
        co_return;
    }
    // Silence is no problem for an AI request: it asks for a reply without an instruction.
    const std::optional<QString> problem = isAI ? m_recorder.captureError() : m_recorder.recordingProblem();
    if (problem) {
        stopRealtimeTranscription();
        // Once stop() has given a path, the file is this class's to delete: here when the
        // recording has a problem, otherwise at the end of recognize().
        QFile::remove(*path);
        dropAISession();
        setRecordingState(RecordingState::failure(*problem));
        co_return;
    }
    // A dictation holds a voice instruction whenever it has no recording problem.
    const bool spoken =
        !isAI || hasVoiceInstruction(
                     m_recorder.duration(),
                     [this, wav = *path] { return m_ai.hasSpeech ? m_ai.hasSpeech(wav) : std::optional<bool>(); },
                     m_recorder.capturePeak());
    setRecordingState(RecordingState::recognizing());
    if (m_effects.prepareClipboardRestore && m_readings.settings().restoreClipboard)
        m_effects.prepareClipboardRestore();
    if (m_recognitionTask)
        m_recognitionTask->cancel();
    const QUuid requestID = QUuid::createUuid();
    // Set before the task is started, because recognize() compares it first and deletes the
    // recording when it differs.
    m_recognitionRequestID = requestID;
    m_recognitionTask =
        AsyncTask::start([this, wav = *path, isAI, requestID, spoken](CancellationToken cancellation) -> QCoro::Task<> {
            // This lambda is not a coroutine itself. Its captures are passed by value into the
            // frame of recognize(), so the run does not depend on the lambda living on.
            return recognize(wav, isAI, requestID, spoken, std::move(cancellation));
        });
}

bool DictationController::hasVoiceInstruction(double durationSeconds,
                                              const std::function<std::optional<bool>()>& speechGate, float capturePeak)
{
    // At 0.10 s the answer is no without asking the gate, which may have to read the file; exactly
    // 0.12 s goes on to the gate.
    if (durationSeconds < shortestInstructionSeconds)
        return false;
    // The outer test asks whether there is a verdict, not what it is: a definite no wins even over
    // a loud peak.
    if (const std::optional<bool> speech = speechGate())
        return *speech;
    // With no verdict, a peak of 0.02 counts as speech and one of 0.011 does not.
    return capturePeak >= instructionPeak;
}

QCoro::Task<> DictationController::recognize(QString url, bool aiRequested, QUuid requestID, bool hasVoiceInstruction,
                                             CancellationToken cancellation)
{
    if (m_recognitionRequestID != requestID) {
        QFile::remove(url);
        co_return;
    }
    // A local share keeps the stream alive through the waits below, even if a cancellation resets
    // the member meanwhile.
    const std::shared_ptr<RealtimeTranscription> stream = m_realtimeTranscription;
    // The reply is for the session and the chat window of this recording, whatever changes later.
    const std::shared_ptr<DoverevidSession> session = aiRequested ? m_aiSession : nullptr;
    const std::optional<ChatWindowTarget> chatTarget = m_recordingChatTarget;
    // The capture has ended, so the relay lets go of the stream before the stream is asked to
    // complete.
    m_pcmRelay->disconnect();

    QPointer<DictationController> self(this);
    // The pointer is tested first, since comparing the identifier would read a member of a
    // destroyed controller.
    const auto isCurrent = [&] { return self && self->m_recognitionRequestID == requestID; };
    // The stream, the file and the session belong to this run and are released however it ends.
    // The members are cleared only while the run is current, because a newer one may have put its
    // own values there. Being declared after the pointer and isCurrent, this object is destroyed
    // before them and can still use both.
    const ScopeExit cleanUp([&] {
        if (stream)
            stream->cancel();
        QFile::remove(url);
        if (session)
            session->cancel();
        if (isCurrent()) {
            self->m_realtimeTranscription.reset();
            self->m_recognitionRequestID.reset();
            self->m_aiSession.reset();
            self->m_recordingIsAI = false;
            self->m_recordingChatTarget.reset();
        }
    });
    // A cancelled task ends as cancelled while it is still the current run.
    const auto endCancelled = [&] {
        if (isCurrent())
            self->setRecordingState(RecordingState::cancelled());
    };
    // Any other error, once the run is known to be current and not cancelled.
    const auto fail = [&](const std::exception& error, bool fromRecognition) {
        // The outcome and the reply flag are recorded before the state is published, so a listener
        // to the state change finds them up to date.
        const QString description = describeError(error);
        if (fromRecognition)
            m_effects.recognitionOutcome(description);
        if (aiRequested)
            m_ai.setReplySucceeded(false);
        setRecordingState(RecordingState::failure(description));
        const auto* doverevid = dynamic_cast<const DoverevidError*>(&error);
        const auto* api = dynamic_cast<const APIError*>(&error);
        // A server's 401 opens the login only for an AI request; in a plain dictation it is shown
        // as an ordinary failure.
        if ((doverevid && doverevid->kind() == DoverevidError::Kind::loginRequired) ||
            (aiRequested && api && api->isServer(401)))
            m_effects.presentLoginRequired();
    };
    // A wait that threw: nothing for a replaced run, the cancelled state for a cancellation, else the failure.
    const auto endAfter = [&](const std::exception& error, bool fromRecognition) {
        if (!isCurrent())
            return;
        // The token is asked as well as the error, since an operation that was cut short may throw
        // something other than a cancellation. Such an error must not be shown as a failure.
        if (cancellation.isCancelled() || isCancellation(error))
            endCancelled();
        else
            fail(error, fromRecognition);
    };
    // After every wait: false when the run must end here (cancelled, or replaced).
    const auto stillWanted = [&] {
        // A run that was both cancelled and replaced publishes nothing, because endCancelled()
        // checks for itself that the run is current.
        if (cancellation.isCancelled()) {
            endCancelled();
            return false;
        }
        return isCurrent();
    };

    const bool needsRecognition = !aiRequested || hasVoiceInstruction;
    // A silent AI request passes even with local recognition, as it has no words to recognise.
    if (needsRecognition && m_readings.settings().recognitionStrategy == RecognitionStrategy::localOnly) {
        setRecordingState(RecordingState::failure(kLocalOnly));
        co_return;
    }

    QString instruction;
    if (!needsRecognition) {
        // Nothing was said: the reply is asked for without an instruction, and nothing is recognised.
        if (stream)
            stream->cancel();
    } else {
        // Stays empty when there is no stream or the stream throws, and an empty value is what
        // leads to the upload. A text from the stream skips the upload altogether.
        std::optional<QString> text;
        if (stream) {
            try {
                text = co_await stream->complete(streamTimeoutSeconds, cancellation);
            } catch (const std::exception&) {
                // The stream's own failure is never shown: the upload decides.
            }
        }
        if (!self)
            co_return;
        if (!text) {
            if (!stillWanted())
                co_return;
            // Read again, because the wait for the stream can take up to 12 seconds and the
            // settings may have changed since the recording began.
            const AppSettings settings = m_readings.settings();
            try {
                text =
                    co_await m_recognition.upload(url, glossaryValues(m_readings.glossary()), m_readings.corrections(),
                                                  settings.inputMode == InputMode::lightFormatting, cancellation);
            } catch (const std::exception& error) {
                endAfter(error, true);
                co_return;
            }
            if (!self)
                co_return;
        }
        // For a text that came from the stream this is the first check after the wait; for an
        // uploaded one it follows the upload.
        if (!stillWanted())
            co_return;
        // Clears an earlier recognition failure, and only for a run that is still wanted.
        m_effects.recognitionOutcome(std::nullopt);
        if (!aiRequested) {
            // Rules that feed on each other may take a good part of a second over a long text: the work runs on the
            // pool with copies of what it needs, and its text is delivered only if the run is still wanted then. The
            // run's cancellation stops it too, since the application's exit waits for the pool's threads. The worker
            // reads the token of this frame, which outlives it: a copy of its own could be the last and delete the
            // token's state, an object of this thread, on the worker.
            const CancellationToken* token = &cancellation;
            // The captures are evaluated here on the main thread, so settings and corrections are
            // read before the work moves to the pool and the worker touches no member of the
            // controller.
            QFuture<std::optional<QString>> processing =
                QtConcurrent::run([steps = postProcessing(), heard = *text, token]() -> std::optional<QString> {
                    try {
                        return steps.apply(heard, *token);
                    } catch (const CancellationError&) {
                        // Turned into an empty result on the worker, so that the cancellation does
                        // not have to travel through the future as an exception.
                        return std::nullopt;
                    }
                });
            std::optional<QString> processed = co_await processing;
            if (!self || !processed || !stillWanted())
                co_return;
            // A dictation passes no chat window, so its paste is not tied to a chat.
            co_await deliver(*std::move(processed), std::nullopt, cancellation, self, requestID);
            co_return;
        }
        // The instruction is the words as they were heard: no clean-up, corrections or rules.
        instruction = *text;
    }

    // The reply goes only to the account the session was prepared for.
    const std::optional<QString> user = m_readings.accountUserID();
    // A missing session, a signed-out user and a switch of account all end alike. If the session
    // was prepared for one user and another is signed in now, nothing is sent.
    if (!session || !user || *user != session->userID()) {
        fail(DoverevidError::loginRequired(), false);
        co_return;
    }
    setRecordingState(RecordingState::generatingReply());
    QString reply;
    try {
        // After a silent recording the instruction is still the empty string it was created with.
        reply = co_await session->generate(instruction, m_ai.send, cancellation);
    } catch (const std::exception& error) {
        endAfter(error, false);
        co_return;
    }
    if (!stillWanted())
        co_return;
    const std::optional<QString> replyUser = m_readings.accountUserID();
    if (!replyUser || *replyUser != session->userID())
        co_return;
    // Set before the delivery: a paste that fails afterwards does not count against the reply.
    m_ai.setReplySucceeded(true);
    co_await deliver(reply, chatTarget, cancellation, self, requestID);
}

QCoro::Task<> DictationController::deliver(QString text, std::optional<ChatWindowTarget> chatTarget,
                                           CancellationToken cancellation, QPointer<DictationController> self,
                                           QUuid requestID)
{
    // The result, the state and the history are settled before the paste is tried, so the text
    // survives a paste that fails.
    m_effects.setLastResult(text);
    setRecordingState(RecordingState::success(text));
    m_effects.addHistory(text);
    try {
        // A reply goes only into the chat it was made for, which must still be in front once the paste has
        // waited for its target and the user's keys.
        std::function<void()> chatStillInFront;
        if (chatTarget) {
            // Checked once now, so a chat that has already gone ends the delivery before the paste
            // is begun. The exception lands in the handler below, which puts the reply on the
            // clipboard.
            m_ai.validateChat(*chatTarget);
            // The check and the chat are copied, since the callback runs later, inside the paste,
            // and must not depend on the controller still being there.
            chatStillInFront = [validate = m_ai.validateChat, chat = *chatTarget] { validate(chat); };
        }
        co_await m_effects.inject(text, m_readings.settings().restoreClipboard, cancellation,
                                  std::move(chatStillInFront));
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        if (cancellation.isCancelled() || isCancellation(error)) {
            // Success has already been published at this point; a cancelled paste replaces it, but
            // only while no newer run owns the state.
            if (m_recognitionRequestID == requestID)
                setRecordingState(RecordingState::cancelled());
            co_return;
        }
        // A replaced run leaves the clipboard alone and shows no alert, as the user has moved on
        // to something else.
        if (m_recognitionRequestID != requestID)
            co_return;
        // The text waits on the primary selection, where that program pastes from; the clipboard stays the user's.
        if (const auto* injection = dynamic_cast<const TextInjectionError*>(&error);
            injection && (injection->code() == TextInjectionError::Code::selectionOnly ||
                          injection->code() == TextInjectionError::Code::selectionOnlyClipboardChanged ||
                          injection->code() == TextInjectionError::Code::selectionOnlyClipboardSynchronized)) {
            m_effects.showAlert(describeError(error));
            co_return;
        }
        // The published state remains success, since the text itself was obtained; only the alert
        // tells of the failed paste, and its ending depends on whether this copy worked.
        const bool copied = m_effects.copyToClipboard(text);
        m_effects.showAlert(describeError(error) + (copied ? kCopied : kNotCopied));
    }
}

TextPostProcessing DictationController::postProcessing() const
{
    return TextPostProcessing{m_readings.settings().inputMode == InputMode::lightFormatting, m_readings.corrections(),
                              m_recordingReplacements};
}

void DictationController::cancelRecording()
{
    stopRealtimeTranscription();
    m_stopAfterPermission = false;
    m_stopAfterPermissionWithAI = false;
    m_recordingStartRequestID.reset();
    setAIGestureActive(false);
    if (m_recognitionTask)
        m_recognitionTask->cancel();
    dropAISession();
    m_recordingChatTarget.reset();
    m_recordingIsAI = false;
    // With both identifiers cleared, a start or recognition that is still suspended sees itself as
    // replaced when it resumes and leaves the state to whatever came after it.
    m_recognitionRequestID.reset();
    m_recorder.cancel();
    // Published last, so listeners find the session, the chat target and the flags already
    // cleared.
    setRecordingState(RecordingState::cancelled());
}

void DictationController::dropAISession()
{
    if (m_aiSession) {
        // Releasing the member's share would not be enough: recognize() may hold another one and
        // be waiting for the reply, and the cancellation is what ends that wait.
        m_aiSession->cancel();
        m_aiSession.reset();
    }
}

void DictationController::stopRealtimeTranscription()
{
    // The relay is detached first, so the capture stops feeding the sink before its stream is
    // cancelled. This also makes the call harmless when there is no stream.
    m_pcmRelay->disconnect();
    if (m_realtimeTranscription) {
        m_realtimeTranscription->cancel();
        m_realtimeTranscription.reset();
    }
}

void DictationController::stopAfterPermission(bool aiRequested)
{
    // Only noted here; the state is not checked, so a call made outside a pending start would stay
    // in force until the next one.
    m_stopAfterPermission = true;
    m_stopAfterPermissionWithAI = aiRequested;
}

void DictationController::shutdown()
{
    if (m_recognitionTask)
        m_recognitionTask->cancel();
    // Unlike cancelRecording(), this publishes no state and does not touch the recorder.
    dropAISession();
}

void DictationController::captureFailed(const QString& message)
{
    if (recordingState().kind() != RecordingState::Kind::recording)
        return;
    // The cancellation publishes its own state, so the failure has to follow it: in the reverse
    // order the message would be replaced at once. Listeners see both changes.
    cancelRecording();
    setRecordingState(RecordingState::failure(message));
}

void DictationController::inputLost()
{
    // Once the recording has been stopped, the loss of the microphone no longer matters to it.
    if (recordingState().kind() != RecordingState::Kind::recording)
        return;
    // A slot cannot wait for the coroutine, so it is started here with nothing to do at its end.
    // The flag keeps an AI recording an AI request.
    QCoro::connect(stopRecording(m_recordingIsAI), this, [] {});
}

void DictationController::syncFloatingOverlay()
{
    if (!m_overlay)
        return;
    const AudioRecorder* recorder = &m_recorder;
    // Reached on every publication, also one of an equal state, so the overlay may be asked to
    // show the same thing twice in a row.
    switch (recordingState().kind()) {
    case RecordingState::Kind::idle:
    case RecordingState::Kind::success:
    case RecordingState::Kind::cancelled:
        m_overlay->hide();
        return;
    case RecordingState::Kind::requestingPermission:
        m_overlay->showStarting(recorder);
        return;
    case RecordingState::Kind::recording:
        m_overlay->showRecording(recorder);
        return;
    case RecordingState::Kind::recognizing:
        m_overlay->showProcessing(recorder, QStringLiteral("正在识别"));
        return;
    case RecordingState::Kind::generatingReply:
        m_overlay->showProcessing(recorder, QStringLiteral("AI 正在生成回复"));
        return;
    case RecordingState::Kind::failure:
        m_overlay->showFailure(recorder, recordingState().text());
        return;
    }
}
