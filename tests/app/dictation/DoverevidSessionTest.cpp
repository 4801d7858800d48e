// The AI reply session: one picture per session, the request built from it, and cancellation at
// each of its checkpoints.
#include "app/dictation/DoverevidSession.h"

#include "domain/ai/DoverevidError.h"
#include "domain/core/CancellationError.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Each call builds an equal value, so a test can compare the role in the request with a fresh one.
// The second document has a null text, so the comparison covers that case too.
DoverevidRequest::RoleContext roleContext()
{
    DoverevidRequest::RoleContext role;
    role.id = u"r1"_s;
    role.name = u"我的角色"_s;
    role.documents = {{u"角色档案.md"_s, u"卖水果"_s}, {u"我的习惯.md"_s, QString()}};
    role.librarySchema = 1;
    role.baseRoleId = u"none"_s;
    role.userContent = QList<DoverevidRequest::RoleContext::UserContent>();
    return role;
}

// A session over a scripted capture and a scripted service. While `holdCapture` or `holdReply`, the
// capture or the service waits on the clock for an hour, deaf to every cancellation (so the session's
// own handling is what the test sees).
struct SessionRig
{
    // Time moves only when a test calls `advance`, so a held capture or reply stays pending for as
    // long as the test needs.
    ManualClock clock;
    // Copied when the capture completes, not when the rig is built, so a test may still change it
    // before the first `generate`.
    ChatContextSnapshot snapshot{u"微信"_s, u"张三"_s, QByteArray("\xff\xd8\xff\xe0 jpeg")};
    // Null means that the capture succeeds with `snapshot`.
    std::exception_ptr captureFailure;
    bool holdCapture = false;
    bool holdReply = false;
    int captures = 0;
    // Empty until the capture is first called; then the token the session passed in, kept so a
    // test can ask whether the cancellation reached the capture.
    std::optional<CancellationToken> captureToken;
    QList<DoverevidRequest> sent;
    std::shared_ptr<DoverevidSession> session;

    // The session's capture holds `this`, and so does what `send()` returns, so the rig must stay
    // at its address and outlive whatever still runs.
    SessionRig()
    {
        session = std::make_shared<DoverevidSession>(
            u"u-1"_s, roleContext(), [this](CancellationToken token) -> QCoro::Task<ChatContextSnapshot> {
                // Counted before the hold, so `captures == 1` tells a waiting test that the
                // capture has begun, not that it has ended.
                ++captures;
                captureToken = token;
                if (holdCapture)
                    co_await sleepFor(clock, 1h, {});
                if (captureFailure)
                    std::rethrow_exception(captureFailure);
                co_return ChatContextSnapshot(snapshot); // a copy: QCoro moves from an lvalue
            });
    }

    DoverevidSession::Send send()
    {
        return [this](DoverevidRequest request, CancellationToken) -> QCoro::Task<QString> {
            // Recorded before the hold, so a test can wait for the request to be out while its
            // reply is still pending.
            sent.append(request);
            if (holdReply)
                co_await sleepFor(clock, 1h, {});
            co_return u"好的，明天见"_s;
        };
    }

    // Starts the generation and returns its outcome while it may still be running, for tests that
    // have to act in the middle of it.
    std::shared_ptr<TaskOutcome<QString>> generate(const QString& instruction, CancellationToken token = {})
    {
        return startTask(session->generate(instruction, send(), token));
    }
};

template<typename T>
bool endedInCancellation(const TaskOutcome<T>& outcome)
{
    // `finished` is checked as well, so a task that is still running doesn't pass as cancelled.
    return outcome.finished && errorOf<CancellationError>(outcome).has_value();
}

} // namespace

TEST(DoverevidSession, TheRequestCarriesThePictureTheRoleAndTheTrimmedInstruction)
{
    SessionRig rig;
    EXPECT_TRUE(QRegularExpression(u"^[0-9A-F]{32}$"_s).match(rig.session->requestID()).hasMatch())
        << rig.session->requestID().toStdString();
    EXPECT_EQ(rig.session->userID(), u"u-1"_s);

    const auto outcome = runTask(rig.session->generate(u"  说我明天到\n"_s, rig.send()));

    ASSERT_TRUE(outcome.value) << "the reply is handed back";
    EXPECT_EQ(*outcome.value, u"好的，明天见"_s);
    ASSERT_EQ(rig.sent.size(), 1);
    const DoverevidRequest& request = rig.sent.first();
    EXPECT_EQ(request.requestId, rig.session->requestID());
    EXPECT_EQ(request.roleId, u"r1"_s);
    EXPECT_EQ(request.sourceApp, u"微信"_s);
    EXPECT_EQ(request.platform, u"macOS"_s);
    EXPECT_EQ(request.instruction, u"说我明天到"_s);
    // The screen text is a fixed prefix followed by the window title of the snapshot.
    EXPECT_EQ(request.context.screenText, u"窗口：张三"_s);
    EXPECT_TRUE(request.context.structuredMessages.isEmpty());
    const QString picture = u"data:image/jpeg;base64,"_s + QString::fromLatin1(rig.snapshot.imageData.toBase64());
    EXPECT_EQ(request.screenImageBase64, picture);
    EXPECT_EQ(request.roleContext, roleContext());
}

TEST(DoverevidSession, TheInstructionIsCutTo2400Characters)
{
    const QString family = u"👨‍👩‍👧"_s; // one character of five code points
    struct Row
    {
        const char* name;
        QString instruction;
        QString sent;
    };
    // The cut counts characters as a reader sees them: 2399 letters and the family make 2400,
    // though the family alone takes eight UTF-16 units. In the last row, cutting before trimming
    // would spend two of the 2400 on leading white space and leave 2398.
    const Row rows[] = {
        {"3000 characters", QString(3000, u'字'), QString(2400, u'字')},
        {"only white space", u"  \n\t "_s, QString()},
        {"nothing said", QString(), QString()},
        {"an emoji counts once", QString(2399, u'a') + family + u"b"_s, QString(2399, u'a') + family},
        {"trimmed before the cut", u"\n "_s + QString(2400, u'字') + u" "_s, QString(2400, u'字')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SessionRig rig;
        // An instruction that ends up empty is no error: the request still goes out and a reply
        // comes back.
        ASSERT_TRUE(runTask(rig.session->generate(row.instruction, rig.send())).value);
        ASSERT_EQ(rig.sent.size(), 1);
        EXPECT_EQ(rig.sent.first().instruction, row.sent);
    }
}

TEST(DoverevidSession, ASecondGenerateReusesTheOnePicture)
{
    SessionRig rig;
    rig.snapshot.windowTitle.clear();
    ASSERT_TRUE(runTask(rig.session->generate(u"第一次"_s, rig.send())).value);
    // Changed after the first capture, so a second capture would show up as a different picture in
    // the second request.
    rig.snapshot.imageData = "another picture";
    ASSERT_TRUE(runTask(rig.session->generate(u"第二次"_s, rig.send())).value);

    EXPECT_EQ(rig.captures, 1);
    ASSERT_EQ(rig.sent.size(), 2);
    EXPECT_EQ(rig.sent.at(0).screenImageBase64, rig.sent.at(1).screenImageBase64);
    EXPECT_EQ(rig.sent.at(1).context.screenText, u"窗口："_s);
    // The ID belongs to the session, so both requests carry the same one.
    EXPECT_EQ(rig.sent.at(1).requestId, rig.sent.at(0).requestId);
}

TEST(DoverevidSession, ACaptureFailureOrAnEmptyPictureSendsNothing)
{
    struct Row
    {
        const char* name;
        std::exception_ptr failure;
        QByteArray image;
        DoverevidError::Kind expected;
    };
    // The first two rows throw out of the capture before their image is used. In the third the
    // capture succeeds, and the session itself has to turn the empty image into an error.
    const Row rows[] = {
        {"no window", std::make_exception_ptr(DoverevidError::missingWindow()), "jpeg",
         DoverevidError::Kind::missingWindow},
        {"window changed", std::make_exception_ptr(DoverevidError::contextChanged()), "jpeg",
         DoverevidError::Kind::contextChanged},
        {"empty picture", nullptr, QByteArray(), DoverevidError::Kind::invalidImage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SessionRig rig;
        rig.captureFailure = row.failure;
        rig.snapshot.imageData = row.image;
        const auto error = errorOf<DoverevidError>(runTask(rig.session->generate(u"说"_s, rig.send())));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), row.expected);
        EXPECT_TRUE(rig.sent.isEmpty());
    }
}

TEST(DoverevidSession, CancellingDuringTheCaptureEndsInACancellationWithoutSending)
{
    SessionRig rig;
    rig.holdCapture = true;
    const auto outcome = rig.generate(u"说"_s);
    // Wait for the capture to begin, or the cancellation could land before it and test another
    // checkpoint.
    ASSERT_TRUE(waitUntil([&] { return rig.captures == 1; }));

    rig.session->cancel();

    // The clock hasn't moved, so the capture is still asleep and the generation can't have ended
    // by waiting for it.
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(endedInCancellation(*outcome)) << "at once, though the capture still runs";
    ASSERT_TRUE(rig.captureToken);
    EXPECT_TRUE(rig.captureToken->isCancelled());
    // Cancellation is final for the session: a later `generate` ends the same way.
    EXPECT_TRUE(endedInCancellation(runTask(rig.session->generate(u"再说"_s, rig.send()))));
    // Lets the held capture finish late and gives queued continuations a turn, to show that its
    // picture no longer leads to a request.
    rig.clock.advance(1h);
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.sent.isEmpty());
}

TEST(DoverevidSession, AWaiterThatIsCancelledCancelsTheCaptureToo)
{
    SessionRig rig;
    rig.holdCapture = true;
    CancellationSource waiter;
    const auto outcome = rig.generate(u"说"_s, waiter.token());
    ASSERT_TRUE(waitUntil([&] { return rig.captures == 1; }));

    // Cancels the caller's own token, not the session; the capture's token has to follow.
    waiter.cancel();

    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(endedInCancellation(*outcome));
    EXPECT_TRUE(rig.captureToken->isCancelled());
    rig.clock.advance(1h);
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.sent.isEmpty());
}

TEST(DoverevidSession, AReplyThatArrivesAfterTheSessionWasCancelledIsDropped)
{
    SessionRig rig;
    rig.holdReply = true;
    const auto outcome = rig.generate(u"说"_s);
    ASSERT_TRUE(waitUntil([&] { return rig.sent.size() == 1; }));

    // Cancel first, then release the reply, so the reply can only come after the cancellation. The
    // test accepts an end at either moment, provided that it is a cancellation.
    rig.session->cancel();
    rig.clock.advance(1h);

    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(endedInCancellation(*outcome));
}
