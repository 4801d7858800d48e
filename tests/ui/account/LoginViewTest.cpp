// The sign-in dialog over a store whose service is the stand-in, on the store's manual clock, with a
// page that records what the dialog gives it.

#include "ui/account/LoginView.h"

#include "ui/account/FakeAuthorizationPage.h"

#include "app/store/StoreHarness.h"

#include "ui/design/ActivitySpinner.h"
#include "ui/design/MacModalCloseButton.h"
#include "ui/account/ModalHeader.h"

#include "support/StandinFixture.h"

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

const char* const startPath = "api/client/auth/wechat/login-sessions";

// A test scripts the service's reply, opens the dialog over the store and then drives two separate
// kinds of time: waitUntil() and settle() run the event loop for requests and updates, while
// harness.clock() moves the timers by exact amounts.
class LoginViewTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp() only returns from that function, so it is checked
        // here. On the early return the store stays null, which TearDown() allows for.
        StandinFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The service has to be set before start(), so that the store comes up already configured
        // with it.
        harness.setService(APIConfiguration::standard());
        store = &harness.start();
    }

    void TearDown() override
    {
        // The attempt is ended while the dialog still exists, then the dialog goes, and only then
        // does the base fixture take down what it set up.
        if (store)
            store->cancelLogin();
        view.reset();
        StandinFixture::TearDown();
    }

    // The session's id is part of the address, which lets a test tell from a page's url which
    // session it was made for.
    static QString pageUrl(const QString& sessionID)
    {
        return u"https://open.weixin.test/connect?session="_s + sessionID;
    }

    // The next sign-in session the service opens; its first poll is far beyond any test's clock.
    void scriptSession(const QString& id)
    {
        // The expiry is counted from the harness's wall clock, not the machine's, so the session
        // has an hour left by the clock the store itself runs on.
        server().script(
            "POST", startPath,
            StandinReply::json(
                200, QJsonObject{{u"id"_s, id},
                                 {u"authorizationUrl"_s, pageUrl(id)},
                                 {u"expiresAt"_s, harness.clock().wallNow().addSecs(3600).toString(Qt::ISODate)},
                                 {u"pollIntervalSeconds"_s, 600}}));
    }

    // The launcher reads weChatInstalled when it is called, so a test may change the flag before
    // or after opening the dialog. Both lambdas refer to this fixture, which therefore has to
    // outlive the view.
    LoginView& openView()
    {
        view = std::make_unique<LoginView>(*store, pages.maker(), [this] {
            ++launches;
            return weChatInstalled;
        });
        view->show();
        return *view;
    }

    // Begins a sign-in and waits for the dialog to show the session's page.
    FakeAuthorizationPage* beginAndShowPage(const QString& id)
    {
        // The reply must be in place before beginLogin(), whose request would otherwise have
        // nothing to receive.
        scriptSession(id);
        store->beginLogin();
        // Waiting for just any page is not enough: when a second session begins, the first one's
        // page may still be up. The url settles which it is. On a timeout the result is null, so
        // callers assert on it first.
        if (!waitUntil([&] { return view->page() && pages.last() && pages.last()->made.url == pageUrl(id); }))
            return nullptr;
        return pages.last();
    }

    // The dialog follows the store on the next turn of the event loop.
    static void settle() { QCoreApplication::processEvents(); }

    // Visibility is judged relative to the dialog, so it does not depend on the dialog's own
    // window being on screen. A null widget counts as not shown, which covers a page that is gone.
    bool shown(const QWidget* widget) const { return widget && widget->isVisibleTo(view.get()); }

    StoreHarness harness;
    AppStore* store = nullptr;
    FakePageMaker pages;
    int launches = 0;
    bool weChatInstalled = true;
    std::unique_ptr<LoginView> view;
};

} // namespace

TEST_F(LoginViewTest, TheQRAreaFollowsTheSignIn)
{
    scriptSession(u"s-1"_s);
    LoginView& dialog = openView();
    struct Row
    {
        const char* name;
        std::function<void()> act;
        bool spinner, page, error;
        QString status;
    };
    const QString stopped = u"二维码页面已停止，请点击重新加载。"_s;
    const std::vector<Row> rows{
        {"no session yet", [&] { store->beginLogin(); }, true, false, false, u"正在创建微信登录会话…"_s},
        {"session created", [] {}, false, true, false, u"请使用微信扫一扫登录"_s},
        {"callback captured", [&] { pages.last()->current.onCallback(); }, true, true, false,
         u"正在完成登录，请稍候…"_s},
        {"page failed", [&] { pages.last()->current.onFailure(stopped); }, false, false, true, stopped},
    };
    // The rows are consecutive steps of one attempt on one dialog, so their order matters: each
    // starts from the state the last one left. "session created" does nothing itself and only
    // waits for the scripted reply to arrive.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.act();
        settle();
        ASSERT_TRUE(waitUntil([&] { return dialog.statusLabel()->text() == row.status; }))
            << dialog.statusLabel()->text().toStdString();
        EXPECT_EQ(shown(dialog.spinner()), row.spinner);
        EXPECT_EQ(shown(dialog.page()), row.page);
        EXPECT_EQ(shown(dialog.errorSign()), row.error);
    }
    EXPECT_EQ(pages.calls, 1) << "one page for the session";
    EXPECT_EQ(dialog.page(), nullptr) << "a failed page goes";
}

TEST_F(LoginViewTest, EachSessionGetsANewPageAndTheShownPageIsGivenEveryChange)
{
    LoginView& dialog = openView();
    // Guarded by QPointer because the dialog may delete this page when the second session replaces
    // it, and the checks at the end still look at it.
    const QPointer<FakeAuthorizationPage> first = beginAndShowPage(u"s-1"_s);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->made.quickLoginRequest, 0);
    EXPECT_EQ(first->parentWidget()->size(), QSize(LoginView::qrWidth, LoginView::qrHeight));

    // A change of status text has nothing to do with the page, yet the page must be handed its
    // full fields again, with the same url.
    store->setLoginStatusText(u"等待扫码"_s);
    settle();
    ASSERT_FALSE(first->applied.isEmpty());
    EXPECT_EQ(first->applied.last().url, pageUrl(u"s-1"_s));
    EXPECT_EQ(dialog.statusLabel()->text(), u"等待扫码"_s);

    // Reload starts an attempt and beginAndShowPage() begins another right after it. One new page
    // may come of the two, so the maker's count goes from 1 to 2.
    dialog.reloadButton()->click();
    FakeAuthorizationPage* second = beginAndShowPage(u"s-2"_s);
    ASSERT_NE(second, nullptr);
    // A deleted first page reads as null here, so the comparison holds even if the new page was
    // allocated at the same address.
    EXPECT_NE(second, first);
    EXPECT_EQ(dialog.page(), second);
    EXPECT_TRUE(first.isNull() || !shown(first)) << "the earlier session's page is gone";
    EXPECT_EQ(pages.calls, 2);
}

TEST_F(LoginViewTest, ThePageReportsForItsOwnSessionOnly)
{
    openView();
    FakeAuthorizationPage* first = beginAndShowPage(u"s-1"_s);
    ASSERT_NE(first, nullptr);
    // Copied by value, since the callbacks are called after the second session has replaced the
    // page they were given to.
    const AuthorizationPageFields stale = first->current;
    ASSERT_NE(beginAndShowPage(u"s-2"_s), nullptr);

    stale.onFailure(u"旧页面失败"_s);
    stale.onCallback();
    settle();
    EXPECT_FALSE(store->loginFailed());
    EXPECT_FALSE(store->loginIsCompleting());

    // The same two callbacks from the current page do reach the store, and at once: nothing turns
    // the event loop before the checks. A failure still counts after the callback has put the
    // attempt into completing.
    pages.last()->current.onCallback();
    EXPECT_TRUE(store->loginIsCompleting());
    pages.last()->current.onFailure(u"微信二维码加载失败，请检查网络后点击重新加载。"_s);
    EXPECT_TRUE(store->loginFailed());
}

TEST_F(LoginViewTest, QuickLoginReloadsThePageEightHundredMillisecondsAfterEachPress)
{
    LoginView& dialog = openView();
    FakeAuthorizationPage* page = beginAndShowPage(u"s-1"_s);
    ASSERT_NE(page, nullptr);

    dialog.quickLoginButton()->click();
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(store->loginStatusText(), u"正在唤起微信快捷登录…"_s);
    // The manual clock pins the delay to the millisecond: at 799 ms the counter has not risen, at
    // 800 ms it goes from 0 to 1 and the page, which was made with 0, reloads once.
    harness.clock().advance(799ms);
    EXPECT_EQ(page->reloads, 0);
    harness.clock().advance(1ms);
    EXPECT_EQ(page->reloads, 1);
    EXPECT_EQ(dialog.quickLoginRequest(), 1);

    // The second press comes 1000 ms after the first, and its reload is due at 1800 ms. The
    // counter then goes from 1 to 2, a new rise for the page.
    harness.clock().advance(200ms);
    dialog.quickLoginButton()->click();
    harness.clock().advance(800ms);
    EXPECT_EQ(page->reloads, 2);
    EXPECT_EQ(dialog.quickLoginRequest(), 2);
}

TEST_F(LoginViewTest, QuickLoginWithoutWeChatSaysSoAndReloadsNothing)
{
    weChatInstalled = false;
    LoginView& dialog = openView();
    FakeAuthorizationPage* page = beginAndShowPage(u"s-1"_s);
    ASSERT_NE(page, nullptr);

    dialog.quickLoginButton()->click();
    // Well past the 800 ms delay, so a reload scheduled despite the failed launch would have shown
    // by now.
    harness.clock().advance(2s);

    EXPECT_EQ(store->loginStatusText(), u"未找到微信客户端，请先安装并打开微信。"_s);
    EXPECT_EQ(dialog.statusLabel()->text(), u"未找到微信客户端，请先安装并打开微信。"_s);
    EXPECT_EQ(page->reloads, 0);
    EXPECT_EQ(dialog.quickLoginRequest(), 0);
}

TEST_F(LoginViewTest, APageFirstShownAfterAPressIsNotReloadedForIt)
{
    scriptSession(u"s-1"_s);
    LoginView& dialog = openView();
    store->beginLogin();
    // Before any event is handled: the session request has not even gone out.
    dialog.quickLoginButton()->click();
    harness.clock().advance(800ms);
    ASSERT_EQ(dialog.quickLoginRequest(), 1);

    ASSERT_TRUE(waitUntil([&] { return dialog.page() != nullptr; }));
    FakeAuthorizationPage* page = pages.last();
    // Gives the dialog a turn in which to apply its fields to the new page. The page was made with
    // counter 1, and 1 is not above 1, so it must not reload; the next press raises it to 2 and
    // does.
    settle();
    EXPECT_EQ(page->made.quickLoginRequest, 1);
    EXPECT_EQ(page->reloads, 0);

    dialog.quickLoginButton()->click();
    harness.clock().advance(800ms);
    EXPECT_EQ(page->reloads, 1) << "a later press still reloads it";
}

TEST_F(LoginViewTest, APageThatCannotBeMadeFailsTheAttemptOnce)
{
    pages.refuse = true;
    scriptSession(u"s-1"_s);
    LoginView& dialog = openView();
    store->beginLogin();

    ASSERT_TRUE(waitUntil([&] { return store->loginFailed(); }));
    // One more turn after the failure, so that a dialog which asked the maker again would be
    // caught by the call count below.
    settle();
    EXPECT_EQ(store->loginStatusText(), u"微信二维码加载失败，请检查网络后点击重新加载。"_s);
    EXPECT_TRUE(shown(dialog.errorSign()));
    EXPECT_FALSE(shown(dialog.spinner()));
    EXPECT_EQ(dialog.page(), nullptr);
    EXPECT_EQ(pages.calls, 1);

    // Reload makes a new attempt, with the spinner first and then the page.
    pages.refuse = false;
    // Scripted before the click, because reloading sends the request for a new session by itself.
    scriptSession(u"s-2"_s);
    dialog.reloadButton()->click();
    settle();
    EXPECT_TRUE(shown(dialog.spinner()));
    EXPECT_FALSE(shown(dialog.errorSign()));
    ASSERT_TRUE(waitUntil([&] { return dialog.page() != nullptr; }));
    EXPECT_EQ(pages.last()->made.url, pageUrl(u"s-2"_s));
}

TEST_F(LoginViewTest, TheCloseButtonEndsTheAttempt)
{
    LoginView& dialog = openView();
    ASSERT_NE(beginAndShowPage(u"s-1"_s), nullptr);
    EXPECT_EQ(dialog.header()->closeButton()->accessibleName(), u"关闭弹窗"_s);

    dialog.header()->closeButton()->click();

    EXPECT_FALSE(store->showingLogin());
    EXPECT_FALSE(store->loginStart().has_value());
}
