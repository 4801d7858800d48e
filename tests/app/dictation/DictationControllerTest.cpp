/*
 * Drives the dictation controller through whole runs, from the start gesture to the paste, with
 * its outside world replaced by scripts. A rig builds a recorder over a scripted microphone and
 * hands the controller callbacks that read the rig's fields or record what they were asked to do.
 * A test sets those fields, records, stops and waits for the run to settle, then compares the
 * recorded effects with the final state. The callbacks read the fields when they are called, so a
 * field changed in mid-run affects only later steps. The first group covers plain dictation, the
 * second covers AI replies, where speech becomes an instruction and the reply is pasted.
 */
#include "app/dictation/DictationController.h"

#include "app/AppTestSupport.h"

#include "../../api/recognition/ScriptedSpeechTransport.h"
#include "../../platform/audio/ScriptedCaptureBackend.h"
#include "../../../bench/MainThreadMeasures.h"
#include "support/HeldPool.h"

#include "api/core/APIError.h"
#include "api/core/TransportError.h"
#include "api/recognition/RealtimeTranscription.h"
#include "domain/ai/DoverevidError.h"
#include "domain/core/AppError.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/keyboard/TextInjectionError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Call = FakeOverlayPresenter::Call;

// GoogleTest finds this by argument-dependent lookup in the namespace of Call, so it has to stay
// outside the unnamed namespace below. The recorder pointer is not printed: two calls that differ
// only in it look the same in a failure message.
inline void PrintTo(const Call& call, std::ostream* os)
{
    *os << call.kind.toStdString() << "(\"" << call.message.toStdString() << "\")";
}

namespace {

// A paste failure that is not a TextInjectionError. Its description reappears at the front of the
// alert the user gets, so the tests below compare against this exact text.
class PasteError : public AppError
{
public:
    QString description() const override { return u"无法写入剪贴板。"_s; }
};

// The controller over a recorder with a scripted audio system, a scripted streaming service and
// upload, effects that write down what they are asked to do, and an AI reply whose context, chat
// window, speech gate and service are scripted.
struct DictationRig
{
    // The arguments of one upload call, kept so that tests can check what the controller passed at
    // the moment the upload began.
    struct Upload
    {
        QString wav;
        QStringList words;
        QList<CorrectionEntry> corrections;
        bool lightFormatting = false;
    };

    ManualClock clock;
    // This pointer and the next are borrowed. The recorder owns both objects, so they are valid
    // only as long as it lives.
    ScriptedCaptureBackend* backend = nullptr;
    ScriptedAuthorization* authorization = nullptr;
    std::unique_ptr<AudioRecorder> recorder;
    FakeOverlayPresenter overlay;

    // Tells the start gate whether there is an account. The AI reply compares user ids through
    // accountUser instead, so a test can pass the gate and still fail there.
    bool signedIn = true;
    AppSettings settings;
    QList<GlossaryEntry> glossary;
    QList<CorrectionEntry> corrections;
    QList<CorrectionEntry> roleRules;

    // Read each time a stream is opened. Assigning a new script changes the next stream, while one
    // already open keeps its own shared copy of the pointer.
    std::shared_ptr<SpeechScript> speech = std::make_shared<SpeechScript>();
    int streamsOpened = 0;
    std::optional<bool> streamLightFormatting;
    QStringList streamWords;
    QList<Upload> uploads;
    // The upload's answer: text, or the error it throws; while `holdUpload`, it waits (cancellable).
    std::variant<QString, std::exception_ptr> uploadAnswer = u"上传的文字"_s;
    bool holdUpload = false;

    int systemChecks = 0;
    int loginRequired = 0;
    QStringList alerts;
    QStringList privacyPanes;
    // One entry for each recognition result the controller reports: nullopt for success, the
    // message for a failure. An empty list means that nothing was reported, which is what
    // cancelled and local runs must leave.
    QList<std::optional<QString>> outcomes;
    QString lastResult;
    QStringList history;
    std::optional<RunningApplication> target;
    // Holds the texts the controller asked to have pasted, even when the attempt then fails; the
    // list of pasted texts below holds those that got as far as the keystroke.
    QStringList injected;
    // Happens while the paste waits for its target and the user's keys; then what reached the keystroke.
    std::function<void()> whilePasteWaits;
    QStringList pasted;
    QList<bool> restoreFlags;
    // Each reading of the clipboard ahead of a paste, as the number of pastes asked for before it.
    QList<qsizetype> clipboardReadings;
    std::exception_ptr injectFailure;
    QStringList clipboard;
    bool copySucceeds = true;

    // The AI reply. The context prepares a session for `sessionUser` (none when absent) over the chat
    // window `chat`, unless it throws `contextFailure`; the capture gives `snapshot`.
    std::optional<QString> accountUser = u"u-1"_s;
    std::optional<QString> sessionUser = u"u-1"_s;
    std::exception_ptr contextFailure;
    ChatWindowTarget chat{4242, 77, u"微信"_s, u"张三"_s};
    ChatContextSnapshot snapshot{u"微信"_s, u"张三"_s, QByteArray("\xff\xd8 picture")};
    int contextsPrepared = 0;
    int captures = 0;
    // What the speech gate says of each recording it is asked about.
    std::optional<bool> heardSpeech = true;
    int gateReads = 0;
    QList<DoverevidRequest> sent;
    // The service's answer: the reply text, or the error it throws; while `holdReply`, it waits (cancellable).
    std::variant<QString, std::exception_ptr> replyAnswer = u"好的，明天见"_s;
    bool holdReply = false;
    QList<ChatWindowTarget> validated;
    std::exception_ptr chatFailure;
    QList<bool> replyOutcomes;

    // Declared last so that it is destroyed first. The controller refers to the recorder, the
    // overlay and the clock, which must outlive it.
    std::unique_ptr<DictationController> controller;

    // The callbacks capture this, so a rig must stay at the address where it was built. Without an
    // overlay the controller receives a null presenter, though the rig's own one still exists and
    // can be checked for calls.
    explicit DictationRig(bool withOverlay = true)
    {
        auto ownedBackend = std::make_unique<ScriptedCaptureBackend>();
        backend = ownedBackend.get();
        backend->devices = {makeDevice(7, u"USB Mic"_s, "usb ", true)};
        // The usual recording is audible. Tests of silence replace these buffers with ones of
        // amplitude 0 before they record.
        backend->script.buffers = toneBuffers(20, 0.5f);
        auto ownedAuthorization = std::make_unique<ScriptedAuthorization>();
        authorization = ownedAuthorization.get();
        recorder = std::make_unique<AudioRecorder>(std::move(ownedBackend), std::move(ownedAuthorization), clock);
        // Has to follow the assignment of the devices above, since the recorder is to take its
        // device list from the backend here.
        recorder->refreshInputDevices();
        speech->eventsAfterEnd = {R"({"type":"final","text":"流式的文字"})"};
        controller = std::make_unique<DictationController>(
            *recorder, withOverlay ? &overlay : nullptr, clock,
            DictationController::Readings{
                [this] { return signedIn; },
                [this] { return settings; },
                [this] { return glossary; },
                [this] { return corrections; },
                [this] { return roleRules; },
                [] {
                    return std::optional<RunningApplication>(
                        RunningApplication{4242, 7, u"org.example.front"_s, u"前台"_s});
                },
                [this] { return accountUser; },
            },
            DictationController::Recognition{
                [this](bool light, QStringList words, std::function<void(const QString&)> onText,
                       std::function<void()> onUnavailable, std::function<void()> onReady) {
                    // The light formatting flag and the words are noted at the moment of opening,
                    // so tests can see what the settings and the glossary amounted to when the
                    // recording began.
                    ++streamsOpened;
                    streamLightFormatting = light;
                    streamWords = words;
                    return std::make_unique<RealtimeTranscription>(std::make_unique<ScriptedSpeechTransport>(speech),
                                                                   words, std::move(onText), std::move(onUnavailable),
                                                                   std::move(onReady), clock);
                },
                [this](QString wav, QStringList words, QList<CorrectionEntry> rules, bool light,
                       CancellationToken cancellation) -> QCoro::Task<QString> {
                    uploads.append({wav, words, rules, light});
                    // The hold is an hour on the manual clock. The tests advance that clock by two
                    // seconds at most, so only the cancellation token can end the sleep; it then
                    // returns false, which becomes a cancelled TransportError.
                    if (holdUpload && !co_await sleepFor(clock, 1h, cancellation))
                        throw TransportError(TransportError::Kind::cancelled);
                    if (const auto* failure = std::get_if<std::exception_ptr>(&uploadAnswer))
                        std::rethrow_exception(*failure);
                    // Returns a copy, so that the scripted answer is still there for another
                    // upload by the same rig.
                    co_return QString(std::get<QString>(uploadAnswer));
                },
            },
            DictationController::Effects{
                [this] { ++systemChecks; },
                [this] { ++loginRequired; },
                [this](const QString& message) { alerts.append(message); },
                [this](const QString& section) { privacyPanes.append(section); },
                [this](std::optional<QString> failure) { outcomes.append(failure); },
                [this](const QString& text) { lastResult = text; },
                [this](const QString& text) { history.append(text); },
                [this](std::optional<RunningApplication> application) { target = std::move(application); },
                [this] { clipboardReadings.append(injected.size()); },
                [this](QString text, bool restore, CancellationToken,
                       std::function<void()> beforePaste) -> QCoro::Task<> {
                    injected.append(text);
                    restoreFlags.append(restore);
                    // Fails before anything reaches the keystroke: the text is in the injected
                    // list by now, but not in the pasted one.
                    if (injectFailure)
                        std::rethrow_exception(injectFailure);
                    // As the injector does: its waits, then the caller's check right before the keystroke.
                    if (whilePasteWaits)
                        whilePasteWaits();
                    // The check may throw. The exception then leaves the coroutine before the next
                    // line, so a text whose check failed is never counted as pasted.
                    if (beforePaste)
                        beforePaste();
                    pasted.append(text);
                    co_return;
                },
                [this](const QString& text) {
                    // A refused copy leaves no entry and returns false, which is how the
                    // controller learns that its alert must not speak of a copy.
                    if (copySucceeds)
                        clipboard.append(text);
                    return copySucceeds;
                },
            },
            DictationController::AIReply{
                [this] { prepareContext(); },
                [this](DoverevidRequest request, CancellationToken cancellation) -> QCoro::Task<QString> {
                    // The request is noted before the hold, so a test can wait for an entry here
                    // to know that the reply is under way.
                    sent.append(request);
                    if (holdReply && !co_await sleepFor(clock, 1h, cancellation))
                        throw TransportError(TransportError::Kind::cancelled);
                    if (const auto* failure = std::get_if<std::exception_ptr>(&replyAnswer))
                        std::rethrow_exception(*failure);
                    co_return QString(std::get<QString>(replyAnswer));
                },
                [this](const ChatWindowTarget& window) {
                    validated.append(window);
                    if (chatFailure)
                        std::rethrow_exception(chatFailure);
                },
                [this](bool succeeded) { replyOutcomes.append(succeeded); },
                [this](const QString&) {
                    ++gateReads;
                    return heardSpeech;
                },
            });
    }

    // Stands in for the code that finds the chat and sets up the session. It calls back into the
    // controller, so it can run only after the constructor has assigned it. A scripted failure is
    // thrown before the chat or the session is touched.
    void prepareContext()
    {
        ++contextsPrepared;
        if (contextFailure)
            std::rethrow_exception(contextFailure);
        // A chat window given to the start takes precedence; the scripted one only fills the gap.
        if (!controller->recordingChatTarget())
            controller->setRecordingChatTarget(chat);
        // Leaves the controller with a chat window but no session, the case in which the user must
        // be asked to sign in.
        if (!sessionUser)
            return;
        DoverevidRequest::RoleContext role;
        role.id = u"r1"_s;
        role.name = u"我"_s;
        controller->setAISession(std::make_shared<DoverevidSession>(
            *sessionUser, role, [this](CancellationToken) -> QCoro::Task<ChatContextSnapshot> {
                // Counts the captures themselves, apart from the preparations, because the session
                // runs this function on its own later.
                ++captures;
                co_return ChatContextSnapshot(snapshot); // a copy: QCoro moves from an lvalue
            }));
    }

    RecordingState state() const { return controller->recordingState(); }

    // Starts and waits until the capture has delivered all its audio.
    void record()
    {
        *backend->delivered = 0;
        // Starts a plain dictation with no chat window. Tests that want an AI request either ask
        // for it at the stop or call startRecording themselves. The delivery counter was reset
        // just before, so a second recording on the same rig doesn't pass the wait below on the
        // first one's count.
        QCoro::waitFor(controller->startRecording(false, std::nullopt, std::nullopt));
        // The ASSERT macros return without a value, so this function has to be void. A failure
        // here leaves record() but not the test that called it.
        ASSERT_EQ(state(), RecordingState::recording());
        ASSERT_TRUE(QTest::qWaitFor([&] { return *backend->delivered >= int(backend->script.buffers.size()); }));
        // The recorder learns of the frames through queued calls.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->capturedFrames() > 0; }));
    }
    // Stops and returns the recording's file (gone once the run ends).
    QString stop(bool aiRequested = false)
    {
        // The list is taken on both sides of the stop because the run may have removed the file by
        // the time the stop returns. The earlier name is then the answer, and an empty string
        // means that there was no file at all.
        const QStringList before = recordings();
        // Waits only for the stop itself. Recognition, post-processing and paste can go on
        // afterwards, which is why tests call waitUntilSettled() next.
        QCoro::waitFor(controller->stopRecording(aiRequested));
        const QStringList after = recordings();
        return after.isEmpty() ? (before.isEmpty() ? QString() : before.first()) : after.first();
    }
    // Looks at the folder that all rigs share, so a file left by one test would keep the next from
    // settling.
    static QStringList recordings()
    {
        QDir folder(AppDirectories::recordings());
        QStringList files;
        for (const QString& name : folder.entryList({u"*.wav"_s}, QDir::Files))
            files.append(folder.filePath(name));
        return files;
    }
    // `timeoutMs` only guards against a hang: a long post-processing run under the sanitizers on a loaded machine
    // takes several seconds.
    bool waitUntilSettled(int timeoutMs = 5000)
    {
        // All three conditions are needed: the state can turn final while the file is still being
        // removed or the stream is still held. It can't be used while a new recording runs,
        // because that one has a busy state and a file of its own.
        return QTest::qWaitFor(
            [&] { return !state().isBusy() && recordings().isEmpty() && !controller->hasRealtimeTranscription(); },
            timeoutMs);
    }
};

// Corrections that feed on each other: "流式" becomes "a", then each letter from "a" on two of the next, `doublings`
// times, which leaves 2^doublings of the letter `doublings` after "a".
QList<CorrectionEntry> doublingCorrections(int doublings)
{
    // With 3 doublings "流式的文字" becomes "a的文字", then "bb", "cccc" and "dddddddd" before "的文字". The
    // rules work only in this order, since each one consumes what the one before it produced. Up
    // to 25 doublings stay within the letters a to z.
    QList<CorrectionEntry> corrections{CorrectionEntry{QUuid::createUuid(), u"流式"_s, u"a"_s}};
    for (char16_t letter = u'a'; letter < u'a' + doublings; ++letter)
        corrections.append(CorrectionEntry{QUuid::createUuid(), QString(QChar(letter)), QString(2, QChar(letter + 1))});
    return corrections;
}

} // namespace

// Goes through all 64 pairs of a state before and a state after. Success and cancellation hide the
// overlay just as idle does; the states that show something also pass the recorder.
TEST(Dictation, EveryStateMapsToItsPresentation)
{
    DictationRig rig;
    const AudioRecorder* recorder = rig.recorder.get();
    struct Row
    {
        RecordingState state;
        Call shown;
    };
    const Row rows[] = {
        {RecordingState::success(u"你好"_s), {u"hide"_s, {}, nullptr}},
        {RecordingState::failure(u"录音未生成可用音频。"_s), {u"failure"_s, u"录音未生成可用音频。"_s, recorder}},
        {RecordingState::idle(), {u"hide"_s, {}, nullptr}},
        {RecordingState::requestingPermission(), {u"starting"_s, {}, recorder}},
        {RecordingState::recording(), {u"recording"_s, {}, recorder}},
        {RecordingState::recognizing(), {u"processing"_s, u"正在识别"_s, recorder}},
        {RecordingState::generatingReply(), {u"processing"_s, u"AI 正在生成回复"_s, recorder}},
        {RecordingState::cancelled(), {u"hide"_s, {}, nullptr}},
    };
    // Every state from every state: the presentation depends on the new state alone, and an equal
    // state is presented again.
    for (const Row& before : rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::PrintToString(before.state) + " -> " + ::testing::PrintToString(row.state));
            rig.controller->setRecordingState(before.state);
            // Drops the calls made by the state before, so that only the transition under test is
            // compared. The spy is created after that first change for the same reason.
            rig.overlay.calls.clear();
            QSignalSpy changed(rig.controller.get(), &DictationController::recordingStateChanged);

            rig.controller->setRecordingState(row.state);

            EXPECT_EQ(rig.overlay.calls, QList<Call>{row.shown});
            EXPECT_EQ(changed.count(), 1);
        }
    }
}

// A null presenter must not be called, and the state still has to change as usual.
TEST(Dictation, WithoutAnOverlayNothingIsShown)
{
    DictationRig rig(false);
    rig.controller->setRecordingState(RecordingState::recording());
    EXPECT_EQ(rig.state(), RecordingState::recording());
    EXPECT_TRUE(rig.overlay.calls.isEmpty());
}

// The outcome must not depend on where the cancel falls, so every kind of state is tried.
// Cancelling when already cancelled still emits one change.
TEST(Dictation, CancelEndsInCancelledFromEveryStateAndForgetsAStopAfterPermission)
{
    DictationRig rig;
    for (const RecordingState& before : everyRecordingState()) {
        SCOPED_TRACE(kindName(before.kind()));
        rig.controller->setRecordingState(before);
        // Set after the state so that there is something to forget: both the pending flag and its
        // AI kind must be gone after the cancel.
        rig.controller->stopAfterPermission(true);
        QSignalSpy changed(rig.controller.get(), &DictationController::recordingStateChanged);

        rig.controller->cancelRecording();

        EXPECT_EQ(rig.controller->recordingState(), RecordingState::cancelled());
        EXPECT_EQ(changed.count(), 1);
        EXPECT_FALSE(rig.controller->isStopAfterPermissionPending());
        EXPECT_FALSE(rig.controller->isStopAfterPermissionWithAI());
    }
}

// The later gesture decides the kind: a stop asked for as a dictation becomes an AI stop when the
// second call says so.
TEST(Dictation, AStopAfterPermissionIsRememberedWithItsKind)
{
    DictationRig rig;
    rig.controller->stopAfterPermission(false);
    EXPECT_TRUE(rig.controller->isStopAfterPermissionPending());
    EXPECT_FALSE(rig.controller->isStopAfterPermissionWithAI());
    rig.controller->stopAfterPermission(true);
    EXPECT_TRUE(rig.controller->isStopAfterPermissionWithAI());
}

// The recorder's signal can arrive in any state, for example after the user has cancelled. Only a
// running recording may react; elsewhere a late signal would overwrite a result or bring back the
// overlay.
TEST(Dictation, CaptureFailureEndsOnlyARunningRecording)
{
    const QString message = u"麦克风没有声音输入，请检查输入设备。"_s;
    DictationRig rig;
    for (const RecordingState& before : everyRecordingState()) {
        SCOPED_TRACE(kindName(before.kind()));
        rig.controller->setRecordingState(before);
        rig.overlay.calls.clear();
        QSignalSpy changed(rig.controller.get(), &DictationController::recordingStateChanged);

        Q_EMIT rig.recorder->captureFailed(message);

        if (before.kind() == RecordingState::Kind::recording) {
            EXPECT_EQ(rig.controller->recordingState(), RecordingState::failure(message));
            EXPECT_EQ(changed.count(), 2) << "cancelled first, then the failure";
            ASSERT_FALSE(rig.overlay.calls.isEmpty());
            EXPECT_EQ(rig.overlay.calls.last(), (Call{u"failure"_s, message, rig.recorder.get()}));
        } else {
            EXPECT_EQ(rig.controller->recordingState(), before);
            EXPECT_EQ(changed.count(), 0);
            EXPECT_TRUE(rig.overlay.calls.isEmpty());
        }
    }
}

// The recorder outlives the controller here. The test passes if emitting the signal reaches no
// destroyed object, so the connection has to end with the controller.
TEST(Dictation, CaptureFailureAfterTheControllerIsGoneDoesNothing)
{
    DictationRig rig;
    rig.controller->setRecordingState(RecordingState::recording());
    rig.controller.reset();
    Q_EMIT rig.recorder->captureFailed(u"无法写入录音文件"_s);
}

// Fixes the order of the gates: busy first, then the content check, then the account. Each refusal
// leaves the state as it was and the microphone unopened.
TEST(Dictation, AStartIsRefusedWhileBusyWithoutAccountOrDuringAMicrophoneTest)
{
    DictationRig rig;
    rig.controller->setRecordingState(RecordingState::recognizing());
    QCoro::waitFor(rig.controller->startRecording(false, std::nullopt, std::nullopt));
    EXPECT_EQ(rig.systemChecks, 0) << "a busy start asks for nothing";
    EXPECT_EQ(rig.state(), RecordingState::recognizing());

    rig.controller->setRecordingState(RecordingState::idle());
    rig.signedIn = false;
    // Gives the rig a rule that could be loaded, because without one the check for empty
    // replacements below would pass whatever the controller did.
    rig.roleRules = {CorrectionEntry{QUuid::createUuid(), u"甲"_s, u"乙"_s}};
    QCoro::waitFor(rig.controller->startRecording(false, std::nullopt, std::nullopt));
    EXPECT_EQ(rig.systemChecks, 1) << "the content check comes before the account check";
    EXPECT_EQ(rig.loginRequired, 1);
    EXPECT_EQ(rig.state(), RecordingState::idle());
    EXPECT_TRUE(rig.controller->recordingReplacements().isEmpty()) << "rules load only past the gates";
    EXPECT_EQ(rig.backend->opened, 0);
}

// The full path without an upload: stream, corrections, role rules, paste, history and report.
// "流式的文字" becomes "B的文字", then "C的文字" by the corrections, and "C的文本" by the role's rule. The rule
// for a lower-case "c" finds nothing in it.
TEST(Dictation, TheStreamsFinalTextIsCleanedUpDeliveredAndThePasteRuns)
{
    DictationRig rig;
    rig.settings.inputMode = InputMode::direct;
    rig.settings.restoreClipboard = false;
    rig.glossary = {GlossaryEntry{QUuid::createUuid(), u"声笺"_s}, GlossaryEntry{QUuid::createUuid(), u"流式"_s}};
    // A to B, then B to C; an empty heard text is skipped; case matters.
    rig.corrections = {CorrectionEntry{QUuid::createUuid(), u"流式"_s, u"B"_s},
                       CorrectionEntry{QUuid::createUuid(), u"B"_s, u"C"_s},
                       CorrectionEntry{QUuid::createUuid(), QString(), u"X"_s},
                       CorrectionEntry{QUuid::createUuid(), u"c"_s, u"never"_s}};
    rig.roleRules = {CorrectionEntry{QUuid::createUuid(), u"文字"_s, u"文本"_s}};

    rig.record();
    EXPECT_EQ(rig.target, (RunningApplication{4242, 7, u"org.example.front"_s, u"前台"_s}));
    EXPECT_EQ(rig.streamsOpened, 1);
    // Direct input asks the service for no light formatting; the words are those of the glossary,
    // in its order.
    EXPECT_EQ(rig.streamLightFormatting, false);
    EXPECT_EQ(rig.streamWords, (QStringList{u"声笺"_s, u"流式"_s}));
    const QString wav = rig.stop();
    // Checked before the event loop is given time again: the stop has returned while the text is
    // still on its way.
    EXPECT_EQ(rig.state(), RecordingState::recognizing());
    ASSERT_TRUE(rig.waitUntilSettled());

    EXPECT_EQ(rig.state(), RecordingState::success(u"C的文本"_s));
    EXPECT_EQ(rig.injected, QStringList{u"C的文本"_s});
    EXPECT_EQ(rig.restoreFlags, QList<bool>{false});
    EXPECT_TRUE(rig.clipboardReadings.isEmpty()) << "nothing to put back";
    EXPECT_EQ(rig.history, QStringList{u"C的文本"_s});
    EXPECT_EQ(rig.lastResult, u"C的文本"_s);
    EXPECT_EQ(rig.outcomes, QList<std::optional<QString>>{std::nullopt});
    EXPECT_TRUE(rig.uploads.isEmpty());
    EXPECT_FALSE(QFile::exists(wav));
    EXPECT_FALSE(rig.speech->sentAudio().isEmpty()) << "the recorder's audio reached the stream";
    EXPECT_TRUE(rig.alerts.isEmpty());
}

// Corrections that feed on each other would double the text 24 times; they stop at the bound, the role's rules
// stop there too, and the text as it stood is delivered.
// The earlier clipboard is read while the recognition runs, so the paste doesn't wait for a picture to be read.
TEST(Dictation, TheClipboardToPutBackIsReadWhenTheRecordingStops)
{
    DictationRig rig;
    rig.settings.restoreClipboard = true;

    rig.record();
    EXPECT_TRUE(rig.clipboardReadings.isEmpty());
    rig.stop();
    // The 0 says that no paste had been asked for when the clipboard was read. A reading after the
    // paste would see the dictated text in place of the user's content.
    EXPECT_EQ(rig.clipboardReadings, QList<qsizetype>{0});
    ASSERT_TRUE(rig.waitUntilSettled());

    EXPECT_EQ(rig.restoreFlags, QList<bool>{true});
    EXPECT_EQ(rig.clipboardReadings, QList<qsizetype>{0}) << "read once, before the paste";
}

TEST(Dictation, CorrectionsThatFeedOnEachOtherAreDeliveredWithinTheirBound)
{
    DictationRig rig;
    rig.settings.inputMode = InputMode::direct;
    // Asks for more than the bound allows: the letters run from "a" to "y", but the text must stop
    // at "t", the nineteenth after "a".
    rig.corrections = doublingCorrections(24);
    // Would turn the 2^19 letters into 2^20, and with the three characters of "的文字" that is
    // 1,048,579 code units, three more than 1 Mi. The rule must therefore leave the text as it is.
    rig.roleRules = {CorrectionEntry{QUuid::createUuid(), u"t"_s, u"tt"_s}};

    rig.record();
    rig.stop();
    ASSERT_TRUE(rig.waitUntilSettled(60000));

    // 2^19 letters and "的文字" are within 1 Mi code units; one more doubling, by a correction or the role's rule,
    // is not.
    const QString expected = QString(1 << 19, u't') + u"的文字"_s;
    EXPECT_TRUE(rig.lastResult == expected) << "length " << rig.lastResult.size();
    EXPECT_TRUE(rig.injected == QStringList{expected});
}

// The worst the bound allows: a chain of corrections doubles the text up to it, more corrections rewrite all of it
// again and again, and the role's rules go over it once more. Meanwhile the event loop keeps turning, and the text
// delivered is what that processing gives.
TEST(Dictation, WorstCasePostProcessingLeavesTheEventLoopTurning)
{
    DictationRig rig;
    rig.settings.inputMode = InputMode::lightFormatting;
    // Leaves 2^19 times the letter "t", the longest text that this chain can reach within the
    // bound.
    rig.corrections = doublingCorrections(19);
    for (int round = 0; round < 4; ++round) {
        // Each round turns every "t" into "u" and back, so the four rounds add eight rewrites of
        // the whole text and leave it unchanged.
        rig.corrections.append(CorrectionEntry{QUuid::createUuid(), u"t"_s, u"u"_s});
        rig.corrections.append(CorrectionEntry{QUuid::createUuid(), u"u"_s, u"t"_s});
    }
    // None of these 500 rules matches, because no "t" in the text is followed by a digit. Each
    // still has to be looked for in half a million characters.
    for (int rule = 0; rule < 500; ++rule)
        rig.roleRules.append(CorrectionEntry{QUuid::createUuid(), u"t"_s + QString::number(rule), u"x"_s});
    // Halves the text: 2^19 times "t" becomes 2^18 times "v", which is what the expected string is
    // made of. It also proves that the role's rules ran after the corrections.
    rig.roleRules.append(CorrectionEntry{QUuid::createUuid(), u"tt"_s, u"v"_s});
    rig.record();

    QElapsedTimer run;
    qint64 deliveredAfterMs = -1;
    // Takes the time when the paste is under way, so the measured run covers recognition and
    // post-processing but not the clean-up after it.
    rig.whilePasteWaits = [&] { deliveredAfterMs = run.elapsed(); };
    run.start();
    // Started before the stop, so that the step from the recognised text to the background work is
    // watched as well.
    MainThreadMeasures::StallWatch gaps;
    gaps.start();
    rig.stop();
    ASSERT_TRUE(waitUntil([&] { return deliveredAfterMs >= 0; }, 60000));
    const double longestGapMs = gaps.stop();

    const QString expected = QString(1 << 18, u'v') + u"的文字"_s;
    EXPECT_TRUE(rig.lastResult == expected) << "length " << rig.lastResult.size();
    EXPECT_TRUE(rig.injected == QStringList{expected});
    EXPECT_TRUE(rig.history == QStringList{expected});
    // The limit is relative, so a slow machine or a sanitizer build doesn't fail it: if the run
    // takes 2,000 ms, the event loop may not stand still for 500 ms. Processing on the main thread
    // would make the gap about as long as the run.
    EXPECT_LT(longestGapMs * 4, deliveredAfterMs) << "the run took " << deliveredAfterMs << " ms";
}

// Quitting cancels the run, and the application's exit waits for the pool's threads: a chain of corrections that
// would rewrite a long text for minutes must end at once, not hold the exit up.
TEST(Dictation, ShuttingDownStopsALongCorrectionRunAtOnce)
{
    DictationRig rig;
    rig.settings.inputMode = InputMode::direct;
    // Ends in 2^18 times the letter "s", the one that the rounds below turn into "r" and back.
    // That makes 20,000 rewrites of the whole text.
    rig.corrections = doublingCorrections(18);
    // Each rewrites all 2^18 letters.
    for (int round = 0; round < 10'000; ++round) {
        rig.corrections.append(CorrectionEntry{QUuid::createUuid(), u"s"_s, u"r"_s});
        rig.corrections.append(CorrectionEntry{QUuid::createUuid(), u"r"_s, u"s"_s});
    }
    rig.record();
    rig.stop();
    // The recognition is reported before the corrections run. Together with the next wait this
    // makes sure that the shutdown falls into the post-processing and not before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.outcomes.isEmpty(); })) << "the text arrived";
    ASSERT_TRUE(QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() > 0; }));

    rig.controller->shutdown();
    QElapsedTimer exit;
    exit.start();
    // Gives up after 20 seconds, so a run that ignores the shutdown fails the test without hanging
    // it for minutes. The stricter limit of 5 seconds is checked on the next line.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(20'000));
    EXPECT_LT(exit.elapsed(), 5'000);
    // Lets whatever the ended run queued for the main thread be handled, so the empty lists below
    // show that nothing was delivered late.
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.injected.isEmpty());
    EXPECT_TRUE(rig.history.isEmpty());
}

// A run cancelled or replaced by a new recording while its text is being post-processed never delivers that text.
TEST(Dictation, ARunEndedWhilePostProcessingDeliversNothing)
{
    struct Case
    {
        const char* name;
        bool newRecording;
    };
    const Case cases[] = {{"cancelled", false}, {"a new recording starts", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig;
        rig.settings.inputMode = InputMode::direct;
        rig.corrections = {CorrectionEntry{QUuid::createUuid(), u"流式"_s, u"旧"_s}};
        rig.record();
        // The post-processing waits for a thread of the pool.
        HeldPool pool;
        // With the pool held, the text can arrive but its corrections can't start. That fixes the
        // moment at which the run is ended below.
        const QString wav = rig.stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.outcomes.isEmpty(); })) << "the text arrived";
        if (c.newRecording) {
            // Takes the controller out of its busy state, because a start is refused while it is
            // recognising.
            rig.controller->setRecordingState(RecordingState::failure(u"旧的"_s));
            rig.speech = std::make_shared<SpeechScript>();
            // A different text from the second stream shows which run delivered. It doesn't
            // contain "流式", so the correction left over from the first run doesn't change it.
            rig.speech->eventsAfterEnd = {R"({"type":"final","text":"新的"})"};
            rig.record();
        } else {
            rig.controller->cancelRecording();
        }
        pool.release();
        // The old run removes its file when it ends, so the file's absence shows that the run got
        // past its post-processing and had its chance to deliver.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(wav); }));

        EXPECT_EQ(rig.state(), c.newRecording ? RecordingState::recording() : RecordingState::cancelled());
        EXPECT_TRUE(rig.injected.isEmpty());
        EXPECT_TRUE(rig.history.isEmpty());
        EXPECT_TRUE(rig.lastResult.isEmpty());
        if (c.newRecording) {
            // Finishing the second recording shows that the ended run left nothing behind that
            // would block or alter the next one.
            rig.stop();
            ASSERT_TRUE(rig.waitUntilSettled());
            EXPECT_EQ(rig.state(), RecordingState::success(u"新的"_s));
            EXPECT_EQ(rig.injected, QStringList{u"新的"_s});
        }
    }
}

// A failed stream is not reported by itself. The upload's result alone becomes the state and the
// single reported outcome, whether it is a text or an error.
TEST(Dictation, AFailedStreamFallsBackToTheUploadWhichAloneDecides)
{
    struct Case
    {
        const char* name;
        std::variant<QString, std::exception_ptr> answer;
        RecordingState expected;
        std::optional<QString> outcome;
    };
    const Case cases[] = {
        {"upload text", u"上传的文字"_s, RecordingState::success(u"上传的文字"_s), std::nullopt},
        {"upload fails", std::make_exception_ptr(TransportError(TransportError::Kind::connectionRefused)),
         RecordingState::failure(TransportError(TransportError::Kind::connectionRefused).description()),
         TransportError(TransportError::Kind::connectionRefused).description()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig;
        rig.settings.inputMode = InputMode::direct;
        rig.speech->eventsAfterEnd = {R"({"type":"error","message":"服务繁忙"})"};
        rig.uploadAnswer = c.answer;
        rig.record();
        // Changed during the recording: the upload takes what holds when it starts.
        rig.glossary = {GlossaryEntry{QUuid::createUuid(), u"后来的词"_s}};
        const QString wav = rig.stop();
        ASSERT_TRUE(rig.waitUntilSettled());

        EXPECT_EQ(rig.state(), c.expected);
        ASSERT_EQ(rig.uploads.size(), 1);
        EXPECT_EQ(rig.uploads.first().wav, wav);
        EXPECT_EQ(rig.uploads.first().words, QStringList{u"后来的词"_s});
        EXPECT_FALSE(rig.uploads.first().lightFormatting);
        EXPECT_EQ(rig.outcomes, QList<std::optional<QString>>{c.outcome});
        EXPECT_FALSE(QFile::exists(wav));
    }
}

// Without a local recogniser the recording still runs, but no stream is opened and nothing is
// uploaded. The run ends in a fixed message, and no outcome is reported, since no online
// recognition was tried.
TEST(Dictation, LocalOnlyRecordsWithoutStreamAndEndsInItsFailure)
{
    DictationRig rig;
    rig.settings.recognitionStrategy = RecognitionStrategy::localOnly;
    rig.record();
    EXPECT_EQ(rig.streamsOpened, 0);
    EXPECT_EQ(rig.recorder->liveTranscriptStatus(), u"本地实时识别暂不可用"_s);
    rig.stop();
    ASSERT_TRUE(rig.waitUntilSettled());
    EXPECT_EQ(rig.state(),
              RecordingState::failure(u"本地 ASR 模型尚未提供 Linux 原生库。请在“大模型”中切换为在线识别。"_s));
    EXPECT_TRUE(rig.uploads.isEmpty());
    EXPECT_TRUE(rig.outcomes.isEmpty());
}

TEST(Dictation, ARefusedPermissionFailsAndOpensThePrivacyPane)
{
    DictationRig rig;
    rig.authorization->current = MicrophoneAuthorization::Status::notDetermined;
    // The coroutine runs at once up to the permission question and is suspended there, so the
    // state can be read before the answer. Waiting for it here would hang, because the answer is
    // given further down.
    auto start = rig.controller->startRecording(false, std::nullopt, std::nullopt);
    EXPECT_EQ(rig.state(), RecordingState::requestingPermission());
    rig.authorization->answer(false);
    QCoro::waitFor(std::move(start));
    EXPECT_EQ(rig.state(), RecordingState::failure(u"未获得麦克风权限。请在“系统设置 → 隐私 → 麦克风”中允许声笺。"_s));
    EXPECT_EQ(rig.privacyPanes, QStringList{u"microphone"_s});
    EXPECT_EQ(rig.backend->opened, 0);
}

// Two gestures that fall into the permission wait. In both cases the permission is granted
// afterwards, so the outcome depends on the gesture alone.
TEST(Dictation, ACancelDuringThePermissionWaitStaysCancelledAndAStopThenRunsAfterIt)
{
    {
        DictationRig rig;
        rig.authorization->current = MicrophoneAuthorization::Status::notDetermined;
        auto start = rig.controller->startRecording(false, std::nullopt, std::nullopt);
        // The answer arrives after the cancel. The resumed start has to notice this and must
        // neither open the microphone nor bring the state back to recording.
        rig.controller->cancelRecording();
        rig.authorization->answer(true);
        QCoro::waitFor(std::move(start));
        EXPECT_EQ(rig.state(), RecordingState::cancelled());
        EXPECT_EQ(rig.backend->opened, 0);
    }
    {
        // The stop gesture fell during the wait: the recording stops as soon as it runs.
        DictationRig rig;
        rig.authorization->current = MicrophoneAuthorization::Status::notDetermined;
        auto start = rig.controller->startRecording(false, std::nullopt, std::nullopt);
        rig.controller->stopAfterPermission(false);
        rig.authorization->answer(true);
        QCoro::waitFor(std::move(start));
        EXPECT_FALSE(rig.controller->isStopAfterPermissionPending());
        // The exact state is left open, because the stop may already have led to recognition, a
        // result or a failure. What matters is that it doesn't go on recording.
        EXPECT_NE(rig.state(), RecordingState::recording());
        ASSERT_TRUE(rig.waitUntilSettled());
    }
}

TEST(Dictation, ACancelDuringTheUploadPastesNothingAndRemovesTheFile)
{
    DictationRig rig;
    // A final text of a single space counts as no text, so the run turns to the upload, where the
    // hold keeps it until the cancel.
    rig.speech->eventsAfterEnd = {R"({"type":"final","text":" "})"};
    rig.holdUpload = true;
    rig.record();
    const QString wav = rig.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.uploads.isEmpty(); }));
    rig.controller->cancelRecording();
    ASSERT_TRUE(rig.waitUntilSettled());
    EXPECT_EQ(rig.state(), RecordingState::cancelled());
    EXPECT_TRUE(rig.injected.isEmpty());
    EXPECT_TRUE(rig.history.isEmpty());
    // A cancelled upload ends with an error too, but that one comes from the user and must not be
    // reported as a failed recognition.
    EXPECT_TRUE(rig.outcomes.isEmpty());
    EXPECT_FALSE(QFile::exists(wav));
}

// The recognition succeeded even if the paste didn't, so the state and the history keep the text.
// The alert joins the error's description to the sentence that the result was copied.
TEST(Dictation, AFailedPasteKeepsTheSuccessCopiesTheTextAndSaysSo)
{
    DictationRig rig;
    rig.settings.inputMode = InputMode::direct;
    rig.injectFailure = std::make_exception_ptr(PasteError());
    rig.record();
    rig.stop();
    ASSERT_TRUE(rig.waitUntilSettled());
    EXPECT_EQ(rig.state(), RecordingState::success(u"流式的文字"_s));
    EXPECT_EQ(rig.history, QStringList{u"流式的文字"_s});
    EXPECT_EQ(rig.clipboard, QStringList{u"流式的文字"_s});
    EXPECT_EQ(rig.alerts, QStringList{u"无法写入剪贴板。识别结果已复制。"_s});
}

// The alerts of the paste's failures say each thing once: a program with no paste key gets the text copied for a paste
// by hand; one that pastes only the primary selection has the text there, and the clipboard is left to the user (the
// alert says it is unchanged only where it is); one that can't take the text is not told to paste it by hand there.
TEST(Dictation, APasteThatCantReachTheTargetSaysWhereTheTextIsOnce)
{
    // An empty clipboard list means that the controller must not ask for a copy at all: the rig's
    // copy succeeds here, so any request would leave an entry.
    struct Row
    {
        TextInjectionError::Code code;
        QStringList clipboard;
        QString alert;
    };
    const Row rows[] = {
        {TextInjectionError::Code::noPasteShortcut,
         {u"流式的文字"_s},
         u"此应用没有粘贴剪贴板的快捷键，识别结果没有粘贴，请手动粘贴。识别结果已复制。"_s},
        {TextInjectionError::Code::notTaken,
         {u"流式的文字"_s},
         u"目标应用没有读取识别结果，可能没有粘贴，也可能稍后才粘贴。识别结果已复制。"_s},
        {TextInjectionError::Code::selectionOnly,
         {},
         u"此应用只能粘贴选中的文字，识别结果没有粘贴；它已成为选中的文字，可在此应用中按鼠标中键粘贴。剪贴板没有改动。"_s},
        {TextInjectionError::Code::selectionOnlyClipboardChanged,
         {},
         u"此应用只能粘贴选中的文字，识别结果没有粘贴；它已成为选中的文字，可在此应用中按鼠标中键粘贴。"_s},
        {TextInjectionError::Code::selectionOnlyClipboardSynchronized,
         {},
         u"此应用只能粘贴选中的文字，识别结果没有粘贴；它已成为选中的文字，可在此应用中按鼠标中键粘贴。剪贴板管理器也把它放到了剪贴板上，替换了原来的剪贴板内容。"_s},
        {TextInjectionError::Code::selectionNotHeld,
         {u"流式的文字"_s},
         u"此应用的粘贴键也会粘贴选中的文字，而选中的文字此刻不是识别结果，识别结果没有粘贴。识别结果已复制。"_s},
        {TextInjectionError::Code::nestedDisplay,
         {u"流式的文字"_s},
         u"此窗口是嵌套的 X 显示（Xephyr 或 Xnest），其中的程序读不到本桌面的剪贴板，识别结果没有粘贴，只能粘贴到本桌面的其他应用中。识别结果已复制。"_s},
        {TextInjectionError::Code::browserReadOnly,
         {u"流式的文字"_s},
         u"浏览器读取了识别结果，但网页没有读取：焦点在地址栏、查找栏或开发者工具的控制台时已粘贴在那里，否则没有粘贴（网页忙时也可能稍后才粘贴）。原来的剪贴板内容没有恢复。识别结果已复制。"_s},
        {TextInjectionError::Code::cannotTakeText,
         {u"流式的文字"_s},
         u"此应用无法接收识别结果中的部分字符，识别结果没有粘贴。识别结果已复制。"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.alert.toStdString());
        DictationRig rig;
        rig.settings.inputMode = InputMode::direct;
        rig.injectFailure = std::make_exception_ptr(TextInjectionError(row.code));
        rig.record();
        rig.stop();
        ASSERT_TRUE(rig.waitUntilSettled());
        EXPECT_EQ(rig.state(), RecordingState::success(u"流式的文字"_s));
        EXPECT_EQ(rig.history, QStringList{u"流式的文字"_s});
        EXPECT_EQ(rig.clipboard, row.clipboard);
        EXPECT_EQ(rig.alerts, QStringList{row.alert});
    }
}

// When the clipboard refuses the text too, the alert must not claim it was copied.
TEST(Dictation, AFailedPasteWhoseCopyFailsTooSaysWhereTheTextIs)
{
    DictationRig rig;
    rig.settings.inputMode = InputMode::direct;
    rig.injectFailure = std::make_exception_ptr(PasteError());
    // Takes away the last place where the user could find the text directly. The alert then points
    // to the history, which is why the text must be there as well.
    rig.copySucceeds = false;
    rig.record();
    rig.stop();
    ASSERT_TRUE(rig.waitUntilSettled());
    EXPECT_EQ(rig.state(), RecordingState::success(u"流式的文字"_s));
    EXPECT_EQ(rig.history, QStringList{u"流式的文字"_s});
    EXPECT_EQ(rig.alerts, QStringList{u"无法写入剪贴板。识别结果未能复制，可在首页的“调用记录”中查看。"_s});
}

// A new recording replaces a run whose upload is still held. The old run must not report, write to
// the history or change the state of its successor.
TEST(Dictation, ARunSupersededBeforeItsTextArrivesWritesNothing)
{
    DictationRig rig;
    rig.holdUpload = true;
    rig.speech->eventsAfterEnd = {R"({"type":"error"})"};
    rig.record();
    const QString wav = rig.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.uploads.isEmpty(); }));
    // A new recording starts while the old one is still being recognised.
    rig.controller->setRecordingState(RecordingState::failure(u"旧的"_s));
    rig.speech = std::make_shared<SpeechScript>();
    rig.speech->eventsAfterEnd = {R"({"type":"final","text":"新的"})"};
    // Only later uploads see this. The old one is already asleep on the clock, which nobody
    // advances.
    rig.holdUpload = false;
    rig.record();
    // The held upload can end only by its cancellation, so the file's removal shows that the new
    // start cancelled the old run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(wav); }));
    EXPECT_EQ(rig.state(), RecordingState::recording());
    EXPECT_TRUE(rig.history.isEmpty());
    EXPECT_TRUE(rig.outcomes.isEmpty());
    rig.stop();
    ASSERT_TRUE(rig.waitUntilSettled());
    EXPECT_EQ(rig.state(), RecordingState::success(u"新的"_s));
    EXPECT_EQ(rig.history, QStringList{u"新的"_s});
}

// Silence is recognised as unusable by the stop itself: the state, the file and the stream are
// checked without a further wait.
TEST(Dictation, AStopWithoutUsableAudioFailsAndLeavesNoFile)
{
    DictationRig rig;
    rig.backend->script.buffers = toneBuffers(20, 0.0f);
    rig.record();
    rig.stop();
    EXPECT_EQ(rig.state().kind(), RecordingState::Kind::failure);
    EXPECT_FALSE(rig.state().text().isEmpty());
    EXPECT_TRUE(DictationRig::recordings().isEmpty());
    EXPECT_FALSE(rig.controller->hasRealtimeTranscription());
}

// Losing the device is not treated as a capture failure: what was recorded up to then is
// recognised and pasted as if the user had stopped.
TEST(Dictation, AMicrophoneLostMidwayEndsTheRecordingAsAStopAndDeliversWhatWasHeard)
{
    DictationRig rig;
    rig.settings.inputMode = InputMode::direct;
    rig.backend->script.lossAfterBuffers = u"麦克风“USB Mic”已断开连接。"_s;
    rig.record();
    // No stop is called in this test. Leaving the recording state is the controller's reaction to
    // the loss alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.state() != RecordingState::recording(); }));
    ASSERT_TRUE(rig.waitUntilSettled());
    EXPECT_EQ(rig.state(), RecordingState::success(u"流式的文字"_s));
    EXPECT_EQ(rig.injected, QStringList{u"流式的文字"_s});
}

// --- AI requests ---

TEST(DictationAI, TheSpeechGateDecidesWhetherAnInstructionWasSpoken)
{
    struct Row
    {
        const char* name;
        double duration;
        std::optional<bool> gate;
        float peak;
        bool spoken;
        bool gateAsked;
    };
    // The length comes first, with 0.12 s just long enough. A clear answer of the gate then
    // outweighs the peak, in both directions. Only an undecided gate leaves it to the peak, where
    // 0.012 is just loud enough.
    const Row rows[] = {
        {"shorter than 0.12 s", 0.119, true, 1.0f, false, false},
        {"0.12 s, speech heard", 0.12, true, 0.0f, true, true},
        {"no speech heard, however loud", 2.0, false, 1.0f, false, true},
        {"gate undecided, peak exactly 0.012", 2.0, std::nullopt, 0.012f, true, true},
        {"gate undecided, peak just below", 2.0, std::nullopt, 0.0119f, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Records whether the gate was consulted. It is passed as a function so that a recording
        // that is too short is turned down without asking it.
        bool asked = false;
        const bool spoken = DictationController::hasVoiceInstruction(
            row.duration,
            [&] {
                asked = true;
                return row.gate;
            },
            row.peak);
        EXPECT_EQ(spoken, row.spoken);
        EXPECT_EQ(asked, row.gateAsked);
    }
}

// Holding the AI key without speaking is a valid request for a reply to the chat. The run skips
// recognition entirely, so it works even in the local-only strategy, where spoken instructions
// fail.
TEST(DictationAI, AnAIRequestWithoutSpeechAsksForAReplyWithoutAnInstructionWhileADictationOfItFails)
{
    struct Row
    {
        const char* name;
        std::chrono::milliseconds length;
        std::optional<bool> heard;
        RecognitionStrategy strategy;
    };
    const Row rows[] = {
        {"shorter than 0.12 s", 100ms, true, RecognitionStrategy::onlineFirst},
        {"judged silent", 2s, false, RecognitionStrategy::onlineFirst},
        {"silent, local only", 2s, false, RecognitionStrategy::localOnly},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DictationRig rig;
        rig.backend->script.buffers = toneBuffers(20, 0.0f);
        rig.settings.recognitionStrategy = row.strategy;
        rig.heardSpeech = row.heard;
        rig.record();
        // The length of the recording follows the manual clock, not the scripted audio. With 100
        // ms the request counts as silent even though the gate would have said that speech was
        // heard.
        rig.clock.advance(row.length);
        const QString wav = rig.stop(true);
        ASSERT_TRUE(rig.waitUntilSettled());

        EXPECT_EQ(rig.state(), RecordingState::success(u"好的，明天见"_s));
        ASSERT_EQ(rig.sent.size(), 1);
        EXPECT_EQ(rig.sent.first().instruction, QString());
        EXPECT_EQ(rig.sent.first().context.screenText, u"窗口：张三"_s);
        EXPECT_TRUE(rig.uploads.isEmpty()) << "nothing is recognised";
        EXPECT_TRUE(rig.outcomes.isEmpty());
        // Before the paste and again right before its keystroke.
        EXPECT_EQ(rig.validated, (QList<ChatWindowTarget>{rig.chat, rig.chat}));
        EXPECT_EQ(rig.injected, QStringList{u"好的，明天见"_s});
        EXPECT_EQ(rig.history, QStringList{u"好的，明天见"_s});
        EXPECT_EQ(rig.lastResult, u"好的，明天见"_s);
        EXPECT_EQ(rig.replyOutcomes, QList<bool>{true});
        EXPECT_EQ(rig.contextsPrepared, 1) << "prepared at the stop, once";
        EXPECT_EQ(rig.captures, 1);
        EXPECT_FALSE(rig.controller->aiSession());
        EXPECT_FALSE(rig.controller->recordingChatTarget());
        EXPECT_FALSE(rig.controller->recordingIsAI());
        EXPECT_FALSE(QFile::exists(wav));
    }

    // The same silence as a dictation is the recorder's problem.
    DictationRig rig;
    rig.backend->script.buffers = toneBuffers(20, 0.0f);
    rig.record();
    rig.stop();
    // The fallback "?" makes the comparison fail if the recorder knows of no problem, so an empty
    // message can't pass for the right one.
    EXPECT_EQ(rig.state(), RecordingState::failure(rig.recorder->recordingProblem().value_or(u"?"_s)));
    EXPECT_TRUE(rig.sent.isEmpty());
}

// Corrections and role rules belong to dictated text. Applied to an AI request they could distort
// the instruction or change what the service wrote.
TEST(DictationAI, TheInstructionIsTheRawTextAndTheReplyIsPastedUnchanged)
{
    DictationRig rig;
    rig.settings.inputMode = InputMode::lightFormatting;
    // Both rules would match: the first the instruction "流式的文字", the second the reply, where "明天"
    // would become "后天". The role's rule below would change the instruction as well.
    rig.corrections = {CorrectionEntry{QUuid::createUuid(), u"流式"_s, u"X"_s},
                       CorrectionEntry{QUuid::createUuid(), u"明天"_s, u"后天"_s}};
    rig.roleRules = {CorrectionEntry{QUuid::createUuid(), u"文字"_s, u"文本"_s}};
    rig.replyAnswer = u"好的，明天见"_s;
    rig.record();
    rig.clock.advance(1s);
    rig.stop(true);
    // Read right after the stop, so the decision about speech is made within it, once, and not
    // later during the run.
    EXPECT_EQ(rig.gateReads, 1);
    ASSERT_TRUE(rig.waitUntilSettled());

    ASSERT_EQ(rig.sent.size(), 1);
    EXPECT_EQ(rig.sent.first().instruction, u"流式的文字"_s);
    EXPECT_EQ(rig.outcomes, QList<std::optional<QString>>{std::nullopt}) << "the recognition worked";
    EXPECT_EQ(rig.state(), RecordingState::success(u"好的，明天见"_s));
    EXPECT_EQ(rig.injected, QStringList{u"好的，明天见"_s});
}

// The counterpart of the silent request: as soon as there is speech, it would have to be
// recognised, which the local-only strategy can't do here. The service is not asked, and the
// session is dropped.
TEST(DictationAI, LocalOnlyEndsAnAIRequestWithSpeechAtOnce)
{
    DictationRig rig;
    rig.settings.recognitionStrategy = RecognitionStrategy::localOnly;
    rig.record();
    rig.clock.advance(1s);
    rig.stop(true);
    ASSERT_TRUE(rig.waitUntilSettled());
    EXPECT_EQ(rig.state(),
              RecordingState::failure(u"本地 ASR 模型尚未提供 Linux 原生库。请在“大模型”中切换为在线识别。"_s));
    EXPECT_TRUE(rig.sent.isEmpty());
    EXPECT_TRUE(rig.uploads.isEmpty());
    EXPECT_TRUE(rig.replyOutcomes.isEmpty()) << "the AI status stays as it was";
    EXPECT_FALSE(rig.controller->aiSession());
}

// A reply needs a session that belongs to the account signed in now. The recording itself is
// allowed in all three rows, because the start only asks whether somebody is signed in.
TEST(DictationAI, WithoutASessionOfTheSignedInAccountTheUserIsAskedToSignIn)
{
    struct Row
    {
        const char* name;
        std::optional<QString> sessionUser;
        std::optional<QString> accountUser;
    };
    const Row rows[] = {
        {"no session", std::nullopt, u"u-1"_s},
        {"another user's session", u"u-2"_s, u"u-1"_s},
        {"no account", u"u-1"_s, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DictationRig rig;
        rig.sessionUser = row.sessionUser;
        rig.accountUser = row.accountUser;
        rig.record();
        rig.clock.advance(1s);
        rig.stop(true);
        ASSERT_TRUE(rig.waitUntilSettled());
        EXPECT_EQ(rig.state(), RecordingState::failure(u"请先登录，再使用 AI 言助。"_s));
        EXPECT_EQ(rig.replyOutcomes, QList<bool>{false});
        EXPECT_EQ(rig.loginRequired, 1);
        EXPECT_TRUE(rig.sent.isEmpty());
        EXPECT_TRUE(rig.injected.isEmpty());
    }
}

TEST(DictationAI, FailuresOfTheUploadAndTheReply)
{
    // Keeps the exact type of the error passed in, so that the controller's handlers for the
    // individual error types are reached.
    const auto error = [](auto value) { return std::make_exception_ptr(value); };
    struct Row
    {
        const char* name;
        std::variant<QString, std::exception_ptr> upload;
        std::variant<QString, std::exception_ptr> reply;
        QString shown;
        bool recognitionFailed;
        int loginCards;
    };
    // The "-" of the first two rows is never used, because a failed upload ends the run before a
    // reply is asked for. A 401 leads to a sign-in request whether the upload or the reply met it;
    // a 500 doesn't.
    const Row rows[] = {
        {"the upload refused with 401", error(APIError::server(401, u"登录已失效，请重新登录。"_s)), u"-"_s,
         u"登录已失效，请重新登录。"_s, true, 1},
        {"the upload fails otherwise", error(APIError::server(500, u"服务繁忙"_s)), u"-"_s, u"服务繁忙"_s, true, 0},
        {"the reply needs a sign-in", u"上传的文字"_s, error(DoverevidError::loginRequired()),
         u"请先登录，再使用 AI 言助。"_s, false, 1},
        {"no reply generated", u"上传的文字"_s, error(DoverevidError::generationFailed(QString())),
         u"AI 没有生成有效回复，请重试。"_s, false, 0},
        {"the reply call refused with 401 another way", u"上传的文字"_s, error(APIError::server(401, u"未授权"_s)),
         u"未授权"_s, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DictationRig rig;
        rig.speech->eventsAfterEnd = {R"({"type":"error"})"};
        rig.uploadAnswer = row.upload;
        rig.replyAnswer = row.reply;
        rig.record();
        rig.clock.advance(1s);
        rig.stop(true);
        ASSERT_TRUE(rig.waitUntilSettled());
        EXPECT_EQ(rig.state(), RecordingState::failure(row.shown));
        EXPECT_EQ(rig.replyOutcomes, QList<bool>{false});
        EXPECT_EQ(rig.loginRequired, row.loginCards);
        ASSERT_EQ(rig.outcomes.size(), 1);
        // The two reports are separate. If only the reply fails, the recognition is still reported
        // as a success, while the AI status is a failure in every row.
        EXPECT_EQ(rig.outcomes.first().has_value(), row.recognitionFailed);
        EXPECT_TRUE(rig.injected.isEmpty());
        EXPECT_FALSE(rig.controller->aiSession());
    }
}

TEST(DictationAI, AReplyForAChatThatClosedIsKeptAndCopied)
{
    DictationRig rig;
    // The chat fails from the outset, so the first check already ends the paste and the injector
    // is not called. The reply was generated, hence the success in the AI status.
    rig.chatFailure = std::make_exception_ptr(DoverevidError::contextChanged());
    rig.record();
    rig.clock.advance(1s);
    rig.stop(true);
    ASSERT_TRUE(rig.waitUntilSettled());

    EXPECT_EQ(rig.state(), RecordingState::success(u"好的，明天见"_s));
    EXPECT_EQ(rig.lastResult, u"好的，明天见"_s);
    EXPECT_EQ(rig.history, QStringList{u"好的，明天见"_s});
    EXPECT_TRUE(rig.injected.isEmpty());
    EXPECT_EQ(rig.clipboard, QStringList{u"好的，明天见"_s});
    EXPECT_EQ(rig.alerts, QStringList{u"聊天窗口已切换或关闭，本次未生成回复，请在目标聊天中重试。识别结果已复制。"_s});
    EXPECT_EQ(rig.replyOutcomes, QList<bool>{true});
}

// The chat may change while the paste waits for its target and the user's keys: it is checked again
// right before the keystroke. A dictation has no chat to check.
TEST(DictationAI, TheChatIsCheckedAgainRightBeforeTheKeystroke)
{
    struct Row
    {
        const char* name;
        bool aiRequested;
        bool chatChangesMeanwhile;
        int chatChecks;
        bool pasted;
    };
    // The chat also changes in the dictation row, to show that a dictation is pasted regardless
    // and never checks a chat. A reply makes two checks, one before the paste is asked for and one
    // right before the keystroke.
    const Row rows[] = {
        {"dictation", false, true, 0, true},
        {"reply, chat unchanged", true, false, 2, true},
        {"reply, chat changed", true, true, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DictationRig rig;
        rig.settings.inputMode = InputMode::direct;
        // Runs inside the paste, after the first check has passed, so only the second check can
        // notice the change.
        if (row.chatChangesMeanwhile)
            rig.whilePasteWaits = [&rig] {
                rig.chatFailure = std::make_exception_ptr(DoverevidError::contextChanged());
            };
        rig.record();
        rig.clock.advance(1s);
        rig.stop(row.aiRequested);
        ASSERT_TRUE(rig.waitUntilSettled());

        const QString text = row.aiRequested ? u"好的，明天见"_s : u"流式的文字"_s;
        EXPECT_EQ(rig.state(), RecordingState::success(text));
        EXPECT_EQ(rig.validated.size(), row.chatChecks);
        EXPECT_EQ(rig.pasted, row.pasted ? QStringList{text} : QStringList());
        if (row.pasted) {
            EXPECT_TRUE(rig.alerts.isEmpty());
        } else {
            // A reply stopped at the last moment is handled like any failed paste: the text is
            // copied and the alert gives the reason.
            EXPECT_EQ(rig.clipboard, QStringList{text});
            EXPECT_EQ(rig.alerts,
                      QStringList{u"聊天窗口已切换或关闭，本次未生成回复，请在目标聊天中重试。识别结果已复制。"_s});
        }
    }
}

TEST(DictationAI, ACancelDuringTheReplyPastesNothing)
{
    DictationRig rig;
    rig.holdReply = true;
    rig.record();
    rig.clock.advance(1s);
    const QString wav = rig.stop(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.sent.isEmpty(); }));
    EXPECT_EQ(rig.state(), RecordingState::generatingReply());
    // Keeps the session alive beyond the cancel, when the controller may let go of it, so that its
    // cancelled flag can still be read.
    const std::shared_ptr<DoverevidSession> session = rig.controller->aiSession();
    ASSERT_TRUE(session);

    rig.controller->cancelRecording();
    ASSERT_TRUE(rig.waitUntilSettled());

    EXPECT_EQ(rig.state(), RecordingState::cancelled());
    EXPECT_TRUE(session->isCancelled());
    EXPECT_TRUE(rig.injected.isEmpty());
    EXPECT_TRUE(rig.history.isEmpty());
    // Neither a success nor a failure is reported for a reply the user gave up.
    EXPECT_TRUE(rig.replyOutcomes.isEmpty());
    EXPECT_FALSE(QFile::exists(wav));
}

// The context can fail at either end, depending on whether the recording began as an AI request or
// became one at the stop. Both must leave nothing running.
TEST(DictationAI, AFailedAIContextEndsTheStartOrTheStop)
{
    {
        SCOPED_TRACE("at the start");
        DictationRig rig;
        // The gesture and the pending stop are set first, so that the checks below prove they were
        // cleared. Otherwise they would carry over to the next recording.
        rig.controller->setAIGestureActive(true);
        rig.controller->stopAfterPermission(true);
        rig.contextFailure = std::make_exception_ptr(DoverevidError::unsupportedApplication());
        QCoro::waitFor(rig.controller->startRecording(true, std::nullopt, std::nullopt));
        EXPECT_EQ(rig.state(), RecordingState::failure(u"请在微信、企业微信、飞书或钉钉的聊天窗口中长按右 Super。"_s));
        EXPECT_FALSE(rig.controller->aiGestureActive());
        EXPECT_FALSE(rig.controller->recordingIsAI());
        EXPECT_FALSE(rig.controller->isStopAfterPermissionPending());
        // The context is prepared before the microphone is opened, so a request from an
        // unsupported application records nothing.
        EXPECT_EQ(rig.backend->opened, 0);
    }
    {
        SCOPED_TRACE("at the stop");
        DictationRig rig;
        rig.record();
        // Set after the recording has begun as a dictation. Only the preparation made by the AI
        // stop meets the failure.
        rig.contextFailure = std::make_exception_ptr(DoverevidError::screenRecordingRequired());
        rig.stop(true);
        EXPECT_EQ(rig.state(), RecordingState::failure(DoverevidError::screenRecordingRequired().description()));
        EXPECT_TRUE(DictationRig::recordings().isEmpty()) << "the recording is cancelled";
        EXPECT_FALSE(rig.controller->hasRealtimeTranscription());
        EXPECT_TRUE(rig.sent.isEmpty());
    }
}

TEST(DictationAI, AnAIStartPreparesTheSessionAtOnceAndKeepsTheChatWindowItWasGiven)
{
    DictationRig rig;
    // Differs from the rig's own chat window in every field, so a mix-up of the two would show.
    const ChatWindowTarget given{99, 5, u"飞书"_s, u"项目群"_s};
    QCoro::waitFor(rig.controller->startRecording(true, std::nullopt, given));
    ASSERT_EQ(rig.state(), RecordingState::recording());
    EXPECT_EQ(rig.contextsPrepared, 1);
    EXPECT_TRUE(rig.controller->aiSession());
    EXPECT_EQ(rig.controller->recordingChatTarget(), given);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.captures == 1; })) << "the capture runs while the user speaks";
    rig.clock.advance(1s);
    // Stops as a plain dictation on purpose: a recording started as an AI request stays one, and
    // the reply arrives all the same.
    rig.stop(false);
    ASSERT_TRUE(rig.waitUntilSettled());
    EXPECT_EQ(rig.contextsPrepared, 1);
    EXPECT_EQ(rig.validated, (QList<ChatWindowTarget>{given, given}));
    EXPECT_EQ(rig.state(), RecordingState::success(u"好的，明天见"_s));

    // The next start drops whatever session is left.
    rig.controller->cancelRecording();
    QCoro::waitFor(rig.controller->startRecording(true, std::nullopt, std::nullopt));
    // Held here because the cancel makes the controller drop the session; the test still has to
    // see that it was cancelled and not merely forgotten.
    const std::shared_ptr<DoverevidSession> first = rig.controller->aiSession();
    rig.controller->cancelRecording();
    EXPECT_TRUE(first->isCancelled());
    EXPECT_FALSE(rig.controller->aiSession());
    EXPECT_FALSE(rig.controller->recordingChatTarget());
}
