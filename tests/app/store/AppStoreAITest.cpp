// The store's AI reply: the checks of the AI context in their order, and the hotkey's gestures that
// become AI requests, over a scripted desktop whose window list the real chat lookup reads.
#include "app/store/StoreHarness.h"

#include "../../domain/library/LibraryFixtures.h"
#include "../../platform/audio/ScriptedCaptureBackend.h"

#include "app/dictation/DoverevidSession.h"
#include "app/library/AccountLibraryController.h"
#include "app/library/SystemContentController.h"
#include "domain/account/ClientUser.h"
#include "domain/ai/DoverevidError.h"
#include "domain/library/LibraryState.h"
#include "domain/recognition/OnlineASRHealth.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/keyboard/TextInjector.h"

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The numbers 4242 and 77 recur in the window that AIStore lists, so the chat lookup can match a
// window to this application, and 77 is the window whose pixels the tests later expect to be read.
const RunningApplication messenger{4242, 77, u"com.tencent.xinwechat"_s, u"微信"_s};
const RunningApplication editor{5151, 9, u"org.gnome.gedit"_s, u"文本编辑器"_s};
// The target expected after a successful lookup: the messenger's two numbers and name, joined with
// the title of the listed window. Comparing whole targets also catches a lookup that finds the
// right window under a wrong title.
const ChatWindowTarget chat{4242, 77, u"微信"_s, u"张三"_s};
// Key and modifiers of the chord rows. They have to agree with HotkeyChoice::presets().at(2),
// which those rows choose; with another preset the press would start no recording and the row
// would stop at its first wait.
constexpr quint16 kChordKey = 40;
constexpr quint64 ctrlAlt = KeyEvent::control | KeyEvent::option;

// A library merged with the service, its current role the built-in "personal-daily".
LibraryState readyLibrary(const QString& owner)
{
    using namespace LibraryFixtures;
    // The state is built by hand and needs no service. The owner has to be the signed-in account's
    // id, which is why signIn() passes the same "u-1" that it gives the ClientUser.
    LibraryState state;
    state.owner = owner;
    state.ready = true;
    // Two entries are enough for a session: the role index, and one document under a key made of
    // the role's id and the file name. The first test reads that document back as
    // role().documents["角色档案.md"] and expects 卖水果.
    for (const auto& [key, value] : {std::pair{u"roles"_s, standardIndex()},
                                     std::pair{u"personal-daily/角色档案.md"_s, document(u"personal"_s, u"卖水果"_s)}})
        state.entries.insert(key, LibraryLocalEntry{entry(key, 1, value), false, 0, std::nullopt});
    return state;
}

// A store that records through a scripted microphone, with a messenger in front whose chat window
// "张三" is listed, screen recording allowed and every hotkey permission granted.
struct AIStore
{
    // The harness holds the store that the pointer below refers to, so the pointer is good only as
    // long as this rig lives.
    StoreHarness harness;
    AppStore* store = nullptr;
    // Reasons of the system content checks in the order they started, as collected by the
    // connection made at the end of the constructor. Tests clear it before the step they want to
    // observe.
    QList<SystemContentController::Reason> checks;

    // The order matters: microphone, permissions, front application and window list are put in
    // place before start(), since the store reads its probes while it is being constructed. The
    // input devices are refreshed only afterwards, because the recorder is reached through the
    // running store.
    AIStore()
    {
        auto backend = std::make_unique<ScriptedCaptureBackend>();
        backend->devices = {makeDevice(7, u"USB Mic"_s, "usb ", true)};
        backend->script.buffers = toneBuffers(20, 0.5f);
        harness.setAudioBackend(std::move(backend));
        harness.probe().permissions = {true, InputMonitoringAccess::granted, true};
        harness.probe().screenCapture = true;
        harness.front().front = messenger;
        harness.windows().add(4242, 77, u"张三"_s);
        store = &harness.start();
        store->audioRecorder()->refreshInputDevices();
        // Connected after start(), so a check made during start-up is not recorded. The lambda
        // keeps a pointer to this rig, which therefore must stay where it was constructed.
        QObject::connect(store->systemContent(), &SystemContentController::checkStarted, store,
                         [this](SystemContentController::Reason reason) { checks.append(reason); });
    }

    // Signs in as "u-1" and waits for the library to finish loading. With false the library stays
    // as loading left it, not ready, which is the state the row "the library is not ready" needs.
    void signIn(bool libraryReady)
    {
        store->setAccount(ClientUser{42, u"u-1"_s, u"active"_s, u"小明"_s, {}});
        // The cache is read on a thread of its own: a state set before it is published would be replaced.
        EXPECT_TRUE(waitUntil([&] { return !store->library()->loading(); }));
        if (libraryReady)
            store->library()->setState(readyLibrary(u"u-1"_s));
    }

    // The description of what prepareAIContext() threw; nothing when it succeeded.
    std::optional<QString> prepare()
    {
        // Turns the exception into a value, so a table row can compare success and failure with
        // one expectation: nullopt equals a row without a failure, and a text must match exactly.
        try {
            store->prepareAIContext();
        } catch (const std::exception& error) {
            return describeError(error);
        }
        return std::nullopt;
    }

    // Runs the recording road until it rests, moving the clock for the upload's retries, which wait on it.
    bool settle()
    {
        // Each poll moves the harness clock on by 50 ms and then looks at the state. A wait of one
        // second on that clock thus passes within 20 polls. The result is false if the store is
        // still busy at the limit, so callers assert it.
        return waitUntil(
            [&] {
                harness.clock().advance(50ms);
                return !store->recordingState().isBusy();
            },
            20000);
    }
};

} // namespace

// Each failing row takes away one condition and leaves the others in place, so the error it gets
// names the check that stopped it. The rows follow the order of the checks, from the account to
// the library.
TEST(AppStoreAI, TheAIContextChecksInOrderAndCapturesOnlyWhenAllIsInPlace)
{
    struct Row
    {
        const char* name;
        // Runs after the messenger has been set as the injector's target, so a row may replace
        // that target as well as change the desktop or the account.
        std::function<void(AIStore&)> arrange;
        std::optional<QString> failure;
        // The chat target left in the store after the call. The library row fails and still keeps
        // the chat, because the window had already been found when the library was looked at; the
        // failures before it leave none.
        std::optional<ChatWindowTarget> kept;
    };
    const Row rows[] = {
        {"no account", [](AIStore&) {}, DoverevidError::loginRequired().description(), std::nullopt},
        {"no screen recording",
         [](AIStore& rig) {
             rig.signIn(true);
             rig.harness.probe().screenCapture = false;
         },
         DoverevidError::screenRecordingRequired().description(), std::nullopt},
        {"the recording began in another application",
         [](AIStore& rig) {
             rig.signIn(true);
             // The messenger is still in front with its chat listed, so only the application the
             // recording began in can cause this failure.
             rig.store->textInjector()->setTargetApplication(editor);
         },
         DoverevidError::unsupportedApplication().description(), std::nullopt},
        {"the messenger has no chat window",
         [](AIStore& rig) {
             rig.signIn(true);
             // The application is still the supported messenger; only its window is gone, which
             // has to give missingWindow and not unsupportedApplication.
             rig.harness.windows().lists.last().clear();
         },
         DoverevidError::missingWindow().description(), std::nullopt},
        {"another application came to the front",
         [](AIStore& rig) {
             rig.signIn(true);
             // The target remains the messenger and its chat window is still listed. Only the
             // front application differs, so the error is contextChanged.
             rig.harness.front().front = editor;
         },
         DoverevidError::contextChanged().description(), std::nullopt},
        {"the library is not ready", [](AIStore& rig) { rig.signIn(false); },
         u"请登录并完成账号资料首次同步后再编辑。"_s, chat},
        {"everything in place", [](AIStore& rig) { rig.signIn(true); }, std::nullopt, chat},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row: an account, a session or a chat target kept from the previous
        // row would hide a missing check.
        AIStore rig;
        rig.store->textInjector()->setTargetApplication(messenger);
        row.arrange(rig);
        // Start-up and sign-in may have started checks of their own. After clearing, the list
        // holds only what prepareAIContext() sets off.
        rig.checks.clear();

        EXPECT_EQ(rig.prepare(), row.failure);

        EXPECT_EQ(rig.checks, QList<SystemContentController::Reason>{SystemContentController::Reason::use})
            << "the system content is asked for first, whatever follows";
        EXPECT_EQ(rig.store->recordingChatTarget(), row.kept);
        // The capture starts on the next turn of the event loop, and only for a prepared session.
        if (row.failure) {
            // A failure must leave no session behind. The events are then processed once, so that
            // a capture queued by mistake would have run before the list of pixel reads is found
            // empty.
            EXPECT_FALSE(rig.store->aiSession());
            QCoreApplication::processEvents();
            EXPECT_TRUE(rig.harness.windows().pixelReads.isEmpty());
        } else {
            ASSERT_TRUE(rig.store->aiSession());
            // Account, role and document are read through the session, which shows that it was
            // built from the library set in signIn() and not from defaults.
            EXPECT_EQ(rig.store->aiSession()->userID(), u"u-1"_s);
            EXPECT_EQ(rig.store->aiSession()->role().id, u"personal-daily"_s);
            EXPECT_EQ(rig.store->aiSession()->role().documents.value(u"角色档案.md"_s), u"卖水果"_s);
            // The read is deferred, so it is awaited first; the exact list then proves that window
            // 77 was read once and no other window was touched.
            EXPECT_TRUE(waitUntil([&] { return !rig.harness.windows().pixelReads.isEmpty(); }));
            EXPECT_EQ(rig.harness.windows().pixelReads, QList<quint32>{77});
        }
    }
}

// The recording is started with the editor as its application and with an explicit chat. Judged by
// the application it would fail as unsupported, as in the table above; the given chat target takes
// precedence.
TEST(AppStoreAI, TheRecordingsChatWindowIsCheckedWithoutAskingTheApplicationAgain)
{
    AIStore rig;
    rig.signIn(true);
    QCoro::waitFor(rig.store->startRecording(false, editor, chat));
    ASSERT_EQ(rig.store->recordingState(), RecordingState::recording());

    EXPECT_EQ(rig.prepare(), std::nullopt) << "the editor the recording began in is not looked at";
    EXPECT_EQ(rig.store->recordingChatTarget(), chat);

    // A later rename of the chat fails the check.
    rig.harness.windows().lists.last().first().name = u"李四"_s;
    EXPECT_EQ(rig.prepare(), DoverevidError::contextChanged().description());
    // Ends the recording that is still running, so the rig is not destroyed in the middle of a
    // capture.
    rig.store->cancelRecording();
}

// Plays a long press through the fake keyboard for each pair of hotkey and front application, then
// tells an AI request from a dictation by its traces: whether the chat's pixels were read, and
// which kind of failure the online recognition reports.
TEST(AppStoreAI, LongGesturesAskForAnAIReplyWhereTheyMust)
{
    struct Row
    {
        const char* name;
        bool chord;
        RunningApplication front;
        // Whether the gesture is taken as an AI request. It can be true beside a failure: right
        // Super outside a chat asks for a reply and is refused. A chord in the same place falls
        // back to dictation.
        bool ai;
        std::optional<QString> failure;
    };
    const Row rows[] = {
        {"right Super held long in a chat", false, messenger, true, std::nullopt},
        {"right Super held long elsewhere", false, editor, true,
         DoverevidError::unsupportedApplication().description()},
        {"a chord held long in a chat", true, messenger, true, std::nullopt},
        {"a chord held long elsewhere", true, editor, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AIStore rig;
        rig.signIn(true);
        rig.harness.front().front = row.front;
        // The default hotkey is the right Command key, so only chord rows change the setting.
        // configureHotkey() is called after it so that the keyboard is listened to for the new
        // choice.
        if (row.chord) {
            AppSettings settings = rig.store->settings();
            settings.hotkey = HotkeyChoice::presets().at(2);
            rig.store->setSettings(settings);
            rig.store->configureHotkey();
        }
        // Sends the same step, down or up at a given time, by the route that fits the hotkey: a
        // modifier of its own, or a key with its modifiers.
        const auto press = [&](bool down, qint64 at) {
            if (!row.chord)
                down ? rig.harness.keyboard().rightCommandDown(at) : rig.harness.keyboard().rightCommandUp(at);
            else
                down ? rig.harness.keyboard().keyDown(kChordKey, ctrlAlt, at)
                     : rig.harness.keyboard().keyUp(kChordKey, ctrlAlt, at);
        };

        // Pressed at 1000 and released at 2000: the hold is measured by these event times, not by
        // how long the waits between them take. Both waits are needed, since recording starts
        // asynchronously and a release before the first frame would leave nothing captured.
        press(true, 1000);
        ASSERT_TRUE(waitUntil([&] { return rig.store->recordingState() == RecordingState::recording(); }));
        ASSERT_TRUE(waitUntil([&] { return rig.store->audioRecorder()->capturedFrames() > 0; }));
        press(false, 2000);
        ASSERT_TRUE(rig.settle());

        // Traced for the refused row: ai is true and failure is set, so the right side is false
        // and no pixels may have been read.
        EXPECT_EQ(!rig.harness.windows().pixelReads.isEmpty(), row.ai && !row.failure)
            << "only an AI request captures the chat";
        if (row.failure) {
            EXPECT_EQ(rig.store->recordingState(), RecordingState::failure(*row.failure));
        }
        // A reply asked of the unreachable service fails as a reply; a dictation as a recognition.
        EXPECT_EQ(rig.store->onlineASRHealth().kind() == OnlineASRHealth::Kind::recognitionFailed, !row.ai);
    }
}
