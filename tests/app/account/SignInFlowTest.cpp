// The QR sign-in flow against the stand-in service, on a manual clock.

#include "app/account/AccountSessionController.h"

#include "app/AppTestSupport.h"

#include "api/account/ClientSessionRecovery.h"
#include "api/core/APIClient.h"
#include "domain/account/KeychainError.h"

#include "support/ManualClock.h"
#include "support/StandinFixture.h"

#include <QJsonObject>
#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

const char* const startPath = "api/client/auth/wechat/login-sessions";
// The trailing star lets one script line answer for any session id; polls() asks for the exact
// path of "s-1" instead.
const char* const sessionPath = "api/client/auth/wechat/login-sessions/*";

// Builds the answer to one poll. A missing message leaves the key out of the body, while an empty
// one is sent as an empty string; the controller treats the two differently, so keep them apart.
StandinReply status(const QString& word, const std::optional<QString>& message = std::nullopt,
                    const std::optional<QJsonObject>& credentials = std::nullopt)
{
    QJsonObject body{{u"status"_s, word}};
    if (message)
        body.insert(u"message"_s, *message);
    if (credentials)
        body.insert(u"credentials"_s, *credentials);
    return StandinReply::json(200, body);
}

class SignInFlowTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be checked before anything is built on the service.
        if (HasFatalFailure())
            return;
        api = std::make_unique<APIClient>(APIClient::Configuration::standard(), clock);
        recovery = std::make_unique<ClientSessionRecovery>(ClientSessionRecovery::Refresh{},
                                                           ClientSessionRecovery::Persist{}, clock);
        controller = std::make_unique<AccountSessionController>(
            *api, *recovery,
            [this](const QString& command, const QString& account, const QByteArray& input) -> QByteArray {
                // Logged before the failure below, so that a save that throws still counts as an
                // attempt; saved changes only when the command succeeds.
                keychain << command + u' ' + account;
                if (command == u"save"_s && saveFails)
                    throw KeychainError(KeychainError::helperFailedStatus);
                saved = input;
                return {};
            },
            [this]() -> QCoro::Task<> {
                ++onlineRefreshes;
                co_return;
            },
            clock);
    }

    // Credentials the stand-in accepts from then on (the heartbeat that starts with the session
    // uses them), optionally for another user id.
    QJsonObject credentialsJson(const QString& userId = QString())
    {
        QJsonObject credentials = server().issueCredentials();
        if (!userId.isEmpty()) {
            // toObject() gives a copy, so the changed user has to be inserted back into the
            // credentials.
            QJsonObject user = credentials.value(u"user"_s).toObject();
            user.insert(u"userId"_s, userId);
            credentials.insert(u"user"_s, user);
        }
        return credentials;
    }

    // Scripts the session's start: a session "s-1" that expires `lifetime` after the clock's now.
    void scriptStart(qint64 pollSeconds = 1, std::chrono::seconds lifetime = 120s)
    {
        // The expiry is reckoned from the manual clock, so advancing it can bring the code to its
        // end, and a negative lifetime makes a session that is already over. Qt::ISODate writes
        // whole seconds only, which matters to tests that stop 1 ms short of the expiry.
        server().script(
            "POST", startPath,
            StandinReply::json(
                200, QJsonObject{{u"id"_s, u"s-1"_s},
                                 {u"authorizationUrl"_s, u"https://127.0.0.1/qr"_s},
                                 {u"expiresAt"_s, clock.wallNow().addSecs(lifetime.count()).toString(Qt::ISODate)},
                                 {u"pollIntervalSeconds"_s, pollSeconds}}));
    }

    // Begins and waits for the QR page's session.
    void beginAndShowTheCode()
    {
        controller->beginLogin();
        ASSERT_TRUE(waitUntil([&] { return controller->loginStart().has_value(); }));
    }

    // Counts the GET requests for session "s-1". The method is compared because a path alone does
    // not tell a poll from another kind of request to the same session.
    int polls()
    {
        int count = 0;
        for (const RecordedRequest& request : server().requestsTo(u"api/client/auth/wechat/login-sessions/s-1"_s))
            count += request.method == "GET";
        return count;
    }

    // The clock comes before the objects that use it, and the controller after the client and the
    // recovery it refers to, so reverse destruction removes the controller before those three.
    ManualClock clock;
    std::unique_ptr<APIClient> api;
    std::unique_ptr<ClientSessionRecovery> recovery;
    std::unique_ptr<AccountSessionController> controller;
    // The commands in the order they were asked for, each as "command account", for example "save
    // credentials"; the input bytes are not part of the entry.
    QStringList keychain;
    QByteArray saved;
    bool saveFails = false;
    int onlineRefreshes = 0;
};

} // namespace

TEST_F(SignInFlowTest, AScannedAndApprovedCodeSignsIn)
{
    scriptStart();
    // Replies are used up in the order they are scripted, one for each poll: pending after 1 s,
    // scanned after 2 s, approved after 3 s.
    server().script("GET", sessionPath, status(u"pending"_s));
    server().script("GET", sessionPath, status(u"scanned"_s));
    const QJsonObject issued = credentialsJson();
    server().script("GET", sessionPath, status(u"approved"_s, std::nullopt, issued));

    controller->beginLogin();
    EXPECT_TRUE(controller->showingLogin());
    // Read before the event loop has turned, so this is the line shown while the start request is
    // still unanswered.
    EXPECT_EQ(controller->loginStatusText(), u"正在创建微信登录会话…"_s);
    ASSERT_TRUE(waitUntil([&] { return controller->loginStart().has_value(); }));
    EXPECT_EQ(controller->loginStatusText(), u"请使用微信扫一扫登录"_s);
    EXPECT_EQ(polls(), 0) << "the first poll comes one interval after the code is shown";

    // Each advance waits for the previous answer's line to appear, because the next interval
    // begins only after that answer has been handled.
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return controller->loginStatusText() == u"等待扫码"_s; }));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return controller->loginStatusText() == u"已扫码，请在微信中确认"_s; }));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return controller->account().has_value(); }))
        << controller->loginStatusText().toStdString();

    EXPECT_EQ(controller->account()->userId, issued.value(u"user"_s).toObject().value(u"userId"_s).toString());
    EXPECT_EQ(api->accessToken, issued.value(u"accessToken"_s).toString());
    EXPECT_FALSE(controller->showingLogin());
    EXPECT_FALSE(controller->loginStart());
    EXPECT_EQ(controller->loginStatusText(), u"登录成功"_s);
    EXPECT_EQ(keychain, QStringList{u"save credentials"_s});
    ASSERT_TRUE(recovery->credentials());
    EXPECT_EQ(recovery->credentials()->refreshToken, issued.value(u"refreshToken"_s).toString());
    // The refresh is waited for separately, as it need not have run by the time the account
    // appears.
    EXPECT_TRUE(waitUntil([&] { return onlineRefreshes == 1; }));
}

TEST_F(SignInFlowTest, StatusWordsAndTheirLines)
{
    struct Row
    {
        const char* name;
        std::function<StandinReply()> reply; // made after the service's reset, so issued tokens hold
        QString line;
        bool signedIn;
        bool ended; // polling stopped with the error sign
    };
    // Returns a maker, not a reply, so that each row's answer is built inside the loop; word and
    // message are captured by value because the maker outlives this call.
    const auto plain = [](const QString& word, std::optional<QString> message = std::nullopt) {
        return [word, message] { return status(word, message); };
    };
    // The line shown and the decision taken are separate. " APPROVED\n" signs in although its
    // spaces and capitals stay on screen, whereas "approved" without credentials shows the success
    // line and polls on. An empty message replaces the label with an empty line; only a missing
    // one falls back to the label.
    const Row rows[] = {
        {"approved without credentials keeps polling", plain(u"approved"_s), u"登录成功"_s, false, false},
        {"a spaced capital approval signs in, shown as received",
         [this] { return status(u" APPROVED\n"_s, std::nullopt, credentialsJson()); }, u" APPROVED\n"_s, true, false},
        {"failed without a message ends", plain(u"failed"_s), u"failed"_s, false, true},
        {"expired ends", plain(u"expired"_s), u"登录二维码已过期"_s, false, true},
        {"the service's message, even empty", plain(u"pending"_s, u""_s), QString(), false, false},
        {"a capital word is labelled", plain(u"PENDING"_s), u"等待扫码"_s, false, false},
        {"an unknown word keeps polling", plain(u"Thinking"_s), u"Thinking"_s, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row begins with a reset service and no login under way, so the poll count and the
        // prompt start afresh.
        server().reset();
        controller->cancelLogin();
        scriptStart();
        server().script("GET", sessionPath, row.reply());
        beginAndShowTheCode();
        clock.advance(1s);
        // The request is counted when it reaches the service, before its answer is handled; the
        // change away from the scan prompt shows that the answer has been taken in.
        ASSERT_TRUE(
            waitUntil([&] { return polls() == 1 && controller->loginStatusText() != u"请使用微信扫一扫登录"_s; }));
        EXPECT_EQ(controller->loginStatusText(), row.line);
        EXPECT_EQ(controller->account().has_value(), row.signedIn);
        EXPECT_EQ(controller->loginFailed(), row.ended);
        if (!row.signedIn) {
            clock.advance(1s);
            // For an ended row this holds at once, so the events processed next give an unwanted
            // second poll its chance to show up before the exact count is checked.
            ASSERT_TRUE(waitUntil([&] { return polls() >= (row.ended ? 1 : 2); }));
            QCoreApplication::processEvents();
            EXPECT_EQ(polls(), row.ended ? 1 : 2) << "whether polling goes on";
        }
        // Drops the account of a row that signed in, or the next row's check for an account would
        // pass or fail on the old one.
        controller->setAccount(std::nullopt);
    }
}

TEST_F(SignInFlowTest, APastExpiryPollsNothing)
{
    // Expired five seconds before it began: the start is still accepted and the code shown, and
    // the failure then comes without any advance of the clock.
    scriptStart(1, -5s);
    beginAndShowTheCode();
    ASSERT_TRUE(waitUntil([&] { return controller->loginFailed(); }));
    // This longer line is the controller's own; the service's word "expired" gives a shorter one
    // without the request to reload.
    EXPECT_EQ(controller->loginStatusText(), u"登录二维码已过期，请重新加载。"_s);
    clock.advance(10s);
    EXPECT_EQ(polls(), 0);
}

TEST_F(SignInFlowTest, TheIntervalIsAtLeastOneSecond)
{
    for (const qint64 interval : {qint64(0), qint64(-4), qint64(3)}) {
        SCOPED_TRACE(interval);
        server().reset();
        controller->cancelLogin();
        scriptStart(interval);
        beginAndShowTheCode();
        // Intervals of 0 and -4 become 1 s, while 3 stays 3 s. The type is spelled out because
        // std::max needs both arguments to be of one type.
        const std::chrono::seconds expected(std::max<qint64>(1, interval));
        // One millisecond short of the interval there must be no poll, and the next millisecond
        // must bring it, which fixes the wait from both sides.
        clock.advance(expected - 1ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(polls(), 0);
        clock.advance(1ms);
        EXPECT_TRUE(waitUntil([&] { return polls() == 1; }));
    }
}

// However long the service asks the poller to wait, the code's expiry is said when it comes.
TEST_F(SignInFlowTest, NoWaitGoesPastTheExpiry)
{
    struct Row
    {
        const char* name;
        qint64 interval;
        std::chrono::seconds lifetime;
        int polls; // by the expiry
    };
    // Waits are cut to the time left. With 600 s asked and 60 s to live, the single poll comes at
    // 60 s. With 7 s and 10 s, the first poll falls due at 7 s and the second at 10 s, not 14 s.
    const Row rows[] = {
        {"an interval ten times the session's life", 600, 60s, 1},
        {"the last interval crosses the expiry", 7, 10s, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().reset();
        controller->cancelLogin();
        scriptStart(row.interval, row.lifetime);
        for (int poll = 0; poll < row.polls; ++poll)
            server().script("GET", sessionPath, status(u"pending"_s));
        beginAndShowTheCode();
        // In the second row this one jump passes the 7 s mark and stops at 9.999 s, so the answer
        // is handled with 1 ms left and the next wait is cut to that.
        clock.advance(row.lifetime - 1ms);
        // Each earlier poll's answer taken, so that the next wait has begun.
        ASSERT_TRUE(waitUntil([&] {
            // The first row has had no poll yet and still shows the scan prompt; the second has
            // had one and shows the pending line.
            return polls() == row.polls - 1 &&
                   controller->loginStatusText() == (row.polls == 1 ? u"请使用微信扫一扫登录"_s : u"等待扫码"_s);
        }));
        EXPECT_FALSE(controller->loginFailed());

        clock.advance(1ms);
        ASSERT_TRUE(waitUntil([&] { return controller->loginFailed(); }));
        EXPECT_EQ(controller->loginStatusText(), u"登录二维码已过期，请重新加载。"_s);
        // The poll made at the expiry itself is included, and its pending answer does not keep the
        // session going.
        EXPECT_EQ(polls(), row.polls);
    }
}

// A token goes into the Authorization header as it is: one that would end the header line is no token.
TEST_F(SignInFlowTest, ATokenThatWouldAddHeaderLinesNeverReachesARequest)
{
    QJsonObject credentials = credentialsJson();
    // A token the service would accept, followed by a line break and a second header, so the line
    // break is what makes it unfit.
    const QString injecting = credentials.value(u"accessToken"_s).toString() + u"\r\nX-Injected: 1"_s;
    credentials.insert(u"accessToken"_s, injecting);
    scriptStart();
    server().script("GET", sessionPath, status(u"approved"_s, std::nullopt, credentials));
    beginAndShowTheCode();
    clock.advance(1s);
    // Refusal comes before anything is stored: the checks below find no account, no token in the
    // client, no recovery credentials and not even an attempted save.
    ASSERT_TRUE(waitUntil([&] { return polls() == 1 && controller->loginFailed(); }));
    EXPECT_FALSE(controller->account());
    EXPECT_FALSE(api->accessToken);
    EXPECT_FALSE(recovery->credentials());
    EXPECT_TRUE(keychain.isEmpty());

    // The client's next authorised call carries nothing of it.
    runTask(api->me());
    // Without a request on record the loop below would prove nothing about this call.
    ASSERT_FALSE(server().requestsTo(u"api/client/auth/me"_s).isEmpty());
    for (const RecordedRequest& request : server().requests()) {
        SCOPED_TRACE(request.path.toStdString());
        EXPECT_FALSE(request.hasHeader("X-Injected"));
        // Also rules out the text surviving inside the Authorization value after its line break
        // was removed.
        EXPECT_FALSE(request.header("Authorization").contains("X-Injected"));
    }
}

TEST_F(SignInFlowTest, ANetworkErrorOrAFailedSaveIsShownAndPollingGoesOn)
{
    scriptStart();
    // Three polls are planned: a 503, an approval whose save fails, and an approval whose save
    // works. The approval is scripted twice because the failed save uses up the first one.
    server().script("GET", sessionPath, StandinReply::empty(503));
    server().script("GET", sessionPath, status(u"approved"_s, std::nullopt, credentialsJson()));
    server().script("GET", sessionPath, status(u"approved"_s, std::nullopt, credentialsJson()));
    saveFails = true;
    beginAndShowTheCode();

    clock.advance(1s);
    // The error sign alone does not mean that polling has ended: here it is set after the 503, and
    // the next interval still brings a poll.
    ASSERT_TRUE(waitUntil([&] { return controller->loginFailed(); }));
    EXPECT_FALSE(controller->loginStatusText().isEmpty());

    clock.advance(1s);
    // The keychain entry is written before the callback throws, so a size of 1 marks the failed
    // attempt.
    ASSERT_TRUE(waitUntil([&] { return polls() == 2 && keychain.size() == 1; }));
    EXPECT_EQ(controller->loginStatusText(), KeychainError(KeychainError::helperFailedStatus).description());
    // A sign-in whose save failed leaves nothing half done: the account, the client's token and
    // the recovery credentials all stay unset until a save succeeds.
    EXPECT_FALSE(controller->account());
    EXPECT_FALSE(api->accessToken);
    EXPECT_FALSE(recovery->credentials());

    saveFails = false;
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return controller->account().has_value(); }))
        << controller->loginStatusText().toStdString();
    EXPECT_FALSE(controller->showingLogin());
}

TEST_F(SignInFlowTest, CancellingClosesTheDialogDropsTheSessionAndIgnoresALateReply)
{
    scriptStart();
    // The approval is held back so that the cancel falls between the poll's arrival and its
    // answer.
    server().script("GET", sessionPath, status(u"approved"_s, std::nullopt, credentialsJson()).after(200));
    beginAndShowTheCode();
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return polls() == 1; }));

    controller->cancelLogin();

    // Checked without turning the event loop, so the dialog's state has to be cleared inside
    // cancelLogin() itself, not when the service replies.
    EXPECT_FALSE(controller->showingLogin());
    EXPECT_FALSE(controller->loginStart());
    EXPECT_FALSE(controller->loginFailed());
    EXPECT_FALSE(controller->loginIsCompleting());
    const auto cancels = [&] {
        int count = 0;
        for (const RecordedRequest& request : server().requests())
            count += request.method == "DELETE";
        return count;
    };
    // The service is told with a DELETE, which goes out on its own after the dialog has closed,
    // hence the wait.
    ASSERT_TRUE(waitUntil([&] { return cancels() == 1; }));
    clock.advance(5s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->account());
    EXPECT_TRUE(keychain.isEmpty());
}

TEST_F(SignInFlowTest, TheDialogsCallbacksCountOnlyForTheirOwnSession)
{
    scriptStart();
    beginAndShowTheCode();
    // An id other than that of the session on show is ignored, so a callback from an earlier page
    // cannot change the current login.
    controller->loginCallbackStarted(u"another"_s);
    EXPECT_FALSE(controller->loginIsCompleting());
    controller->loginCallbackStarted(u"s-1"_s);
    EXPECT_TRUE(controller->loginIsCompleting());
    EXPECT_EQ(controller->loginStatusText(), u"正在完成登录，请稍候…"_s);

    controller->loginPageFailed(u"页面加载失败"_s, u"another"_s);
    EXPECT_FALSE(controller->loginFailed());
    controller->loginPageFailed(u"页面加载失败"_s, u"s-1"_s);
    EXPECT_TRUE(controller->loginFailed());
    // A page failure also ends the completing state, and the text handed in by the page replaces
    // the status line.
    EXPECT_FALSE(controller->loginIsCompleting());
    EXPECT_EQ(controller->loginStatusText(), u"页面加载失败"_s);
}

TEST_F(SignInFlowTest, SigningInAsAnotherUserStopsTheRecordingFirst)
{
    // Set before the signal is connected, so only signals raised from the sign-in onwards are
    // seen; approving u-42 over u-7 is then a change of user.
    controller->setAccount(ClientUser{7, u"u-7"_s, u"active"_s, u"旧"_s, {}});
    QStringList seen;
    // The order is read from the keychain log at the moment of the signal: an empty log means that
    // no save has been attempted yet.
    QObject::connect(controller.get(), &AccountSessionController::activeRecordingMustStop, controller.get(),
                     [&] { seen << (keychain.isEmpty() ? u"stop before save"_s : u"stop after save"_s); });
    scriptStart();
    server().script("GET", sessionPath, status(u"approved"_s, std::nullopt, credentialsJson(u"u-42"_s)));
    beginAndShowTheCode();
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return controller->account() && controller->account()->userId == u"u-42"_s; }))
        << controller->loginStatusText().toStdString();
    // Stops the test before first() is called on an empty list.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), u"stop before save"_s);
}

// Needs no fixture, as loginLabel is static. "Waiting" is found as "waiting", but " scanned" keeps
// its space and misses; a word that is not found comes back unchanged, so "Odd" keeps its capital.
TEST(SignInLabels, WordsAreLookedUpLowerCasedButNotTrimmed)
{
    EXPECT_EQ(AccountSessionController::loginLabel(u"Waiting"_s), u"等待扫码"_s);
    EXPECT_EQ(AccountSessionController::loginLabel(u"SUCCESS"_s), u"登录成功"_s);
    EXPECT_EQ(AccountSessionController::loginLabel(u"cancelled"_s), u"已取消登录"_s);
    EXPECT_EQ(AccountSessionController::loginLabel(u" scanned"_s), u" scanned"_s);
    EXPECT_EQ(AccountSessionController::loginLabel(u"Odd"_s), u"Odd"_s);
}

namespace {

// Signing out and sending feedback, with the same controller over the stand-in.
class AccountCallsTest : public SignInFlowTest
{
};

TEST_F(AccountCallsTest, LogoutEndsTheSessionAtOnceAndTellsTheServiceWithTheOldToken)
{
    const QJsonObject issued = credentialsJson();
    const QString token = issued.value(u"accessToken"_s).toString();
    api->accessToken = token;
    controller->setAccount(ClientUser{42, u"u-42"_s, u"active"_s, u"小明"_s, {}});
    controller->setSessionNotice(u"旧的说明"_s);

    controller->logout();

    // These checks run before the event loop turns: signing out takes effect locally without
    // waiting for the service to agree.
    EXPECT_FALSE(controller->account());
    EXPECT_FALSE(api->accessToken);
    EXPECT_FALSE(controller->sessionNotice());
    EXPECT_TRUE(controller->showingLoginRequired());
    EXPECT_EQ(keychain, QStringList{u"delete credentials"_s});
    ASSERT_TRUE(waitUntil([&] { return !server().isAccessTokenValid(token); }));
    const QList<RecordedRequest> logouts = server().requestsTo(u"api/client/auth/logout"_s);
    ASSERT_EQ(logouts.size(), 1);
    // The client's token is already gone by now, so the request must carry the value it had before
    // the logout cleared it.
    EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + token.toUtf8());
}

TEST_F(AccountCallsTest, FeedbackIsTrimmedNamedAndAnsweredWithAMessage)
{
    const auto submit = [&](const QString& text) {
        const TaskOutcome<QString> outcome = runTask(controller->submitFeedback(text));
        EXPECT_TRUE(outcome.finished);
        // A call that yields no value becomes an empty string, which then fails the comparison
        // with the expected message.
        return outcome.value.value_or(QString());
    };
    EXPECT_EQ(submit(u" \n\t "_s), u"请先填写反馈内容。"_s);
    EXPECT_TRUE(server().requestsTo(u"api/client/feedback"_s).isEmpty()) << "nothing is sent";

    // Sent with no account set, so this is the guest case; the outer blanks go and the line break
    // between the two lines stays.
    EXPECT_EQ(submit(u"\n 第一行\n第二行  \n"_s), u"反馈已提交，感谢你的建议。"_s);
    controller->setAccount(ClientUser{42, u"u-42"_s, u"active"_s, u"小明"_s, {}});
    // Gives the client a token, so that the missing Authorization header below shows it is left
    // out and not merely absent.
    api->accessToken = u"secret-token"_s;
    EXPECT_EQ(submit(u"好用"_s), u"反馈已提交，感谢你的建议。"_s);
    const QList<RecordedRequest> sent = server().requestsTo(u"api/client/feedback"_s);
    // The blank text is not among them; the size is asserted first because both entries are
    // indexed below.
    ASSERT_EQ(sent.size(), 2);
    const QJsonObject guest = QJsonDocument::fromJson(sent[0].body).object();
    EXPECT_EQ(guest.value(u"content"_s).toString(), u"第一行\n第二行"_s);
    EXPECT_EQ(guest.value(u"displayName"_s).toString(), u"Mac 用户"_s);
    EXPECT_EQ(QJsonDocument::fromJson(sent[1].body).object().value(u"displayName"_s).toString(), u"小明"_s);
    EXPECT_FALSE(sent[1].hasHeader("Authorization")) << "feedback never carries the token";

    // When the service refuses with a message of its own, that message is the answer handed back,
    // in place of the thanks.
    server().script("POST", "api/client/feedback", StandinReply::json(503, QJsonObject{{u"message"_s, u"维护中"_s}}));
    EXPECT_EQ(submit(u"再试"_s), u"维护中"_s);
}

} // namespace
