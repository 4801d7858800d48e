// One AI reply through a store wired as in the application, against the stand-in over TLS: the
// account's library, the chat window's picture and the request the service receives.
#include "app/store/StoreHarness.h"

#include "../../platform/audio/ScriptedCaptureBackend.h"
#include "support/StandinFixture.h"

#include "app/library/AccountLibraryController.h"
#include "domain/recognition/AIModelStatus.h"
#include "platform/audio/AudioRecorder.h"

#include "StandinServer.h"

using namespace Qt::Literals::StringLiterals;

namespace {

class AIServiceTest : public StandinFixture
{
};

TEST_F(AIServiceTest, AnAIRequestInAChatSendsItsPictureAndRoleAndDeliversTheReply)
{
    StoreHarness harness;
    harness.setCredentialHelper(storedSession());
    harness.setService(APIConfiguration::standard());
    auto backend = std::make_unique<ScriptedCaptureBackend>();
    backend->devices = {makeDevice(7, u"USB Mic"_s, "usb ", true)};
    backend->script.buffers = toneBuffers(20, 0.5f);
    harness.setAudioBackend(std::move(backend));
    harness.probe().screenCapture = true;
    const RunningApplication messenger{4242, 77, u"COM.TENCENT.XINWECHAT"_s, u"微信"_s};
    harness.front().front = messenger;
    harness.windows().add(4242, 77, u"张三"_s);
    server().setReply(u"好的，明天见"_s);
    AppStore& store = harness.start();
    store.audioRecorder()->refreshInputDevices();
    ASSERT_TRUE(waitUntil([&] { return store.library()->ready(); }, 10000)) << "the library's first pass";

    QCoro::waitFor(store.startRecording(false, messenger, std::nullopt));
    ASSERT_EQ(store.recordingState(), RecordingState::recording());
    ASSERT_TRUE(waitUntil([&] { return store.audioRecorder()->capturedFrames() > 0; }));
    // Stopped at once: too short for an instruction, so the reply is asked for without one.
    QCoro::waitFor(store.stopRecording(true));
    ASSERT_TRUE(waitUntil([&] { return !store.recordingState().isBusy(); }, 10000));

    EXPECT_EQ(store.recordingState(), RecordingState::success(u"好的，明天见"_s));
    EXPECT_EQ(store.lastResult(), u"好的，明天见"_s);
    EXPECT_TRUE(store.aiModelStatus().replySucceeded);
    ASSERT_EQ(server().doverevidRequests().size(), 1);
    const StandinDoverevidRequest& received = server().doverevidRequests().first();
    EXPECT_EQ(received.userId, StandinServer::kUserId);
    EXPECT_EQ(received.imageSize, QSize(800, 600));
    EXPECT_EQ(received.body.value(u"sourceApp").toString(), u"微信"_s);
    EXPECT_EQ(received.body.value(u"instruction").toString(), QString());
    EXPECT_EQ(received.body.value(u"context").toObject().value(u"screenText").toString(), u"窗口：张三"_s);
    const QJsonObject role = received.body.value(u"roleContext").toObject();
    EXPECT_EQ(received.body.value(u"roleId").toString(), role.value(u"id").toString());
    EXPECT_EQ(role.value(u"librarySchema").toInt(), 1);
    EXPECT_EQ(role.value(u"documents").toObject().keys(), (QStringList{u"我的习惯.md"_s, u"角色档案.md"_s}));
    EXPECT_FALSE(store.aiSession());
    // Requests the reply set off may still be under way: a client destroyed under them leaves their callers
    // waiting for ever.
    EXPECT_TRUE(waitUntil([&] { return store.api()->requestsInFlight() == 0; }, 10000));
}

} // namespace
