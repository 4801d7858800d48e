// The QR-login page in the real web engine (offscreen), against the stand-in's page on open.wx.test.
#include "ui/webpage/WeChatAuthorizationView.h"

#include "StandinServer.h"
#include "support/ManualClock.h"
#include "ui/webpage/PageReports.h"
#include "support/StandinFixture.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <csignal>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Real time, for what the engine and the server do; the page's own delays run on the manual clock
// instead.
constexpr qint64 kLimitMs = 20000;

// Runs the event loop until the condition holds or the limit passes. The engine's signals and
// script answers arrive through that loop, so merely sleeping would never see them. The condition
// is tested first, so one that already holds returns at once.
template<typename Predicate>
bool waitFor(Predicate done, qint64 limitMs = kLimitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

class WeChatAuthorizationViewTest : public StandinFixture, public PageReports
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        m_settings.qrLoginHost = QStringLiteral("open.wx.test");
        m_settings.weChatDomain = QStringLiteral("wx.test");
        m_settings.quickLoginHost = QStringLiteral("localhost.wx.test");
        m_settings.extraAuthorities = QSslCertificate::fromPath(TestCertificates::get().caPem);
        m_settings.openExternally = [this](const QUrl& url) { opened.append(url); };
        // The view's delays wait on the manual clock, so a test passes twenty seconds by calling
        // advance.
        m_settings.singleShot = [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> f) {
            clock.singleShot(delay, context, std::move(f));
        };
    }

    QString pageURL(quint16 port, const QString& extra = {}) const
    {
        // Encoded, so that the callback's own colons and slashes stay within one query item.
        const QString callback = QString::fromLatin1(
            QUrl::toPercentEncoding(QStringLiteral("https://127.0.0.1:%1/api/client/auth/wechat/callback").arg(port)));
        // The callback and the extra text have to go in by one arg call. The encoded callback
        // contains "%3A" and "%2F", and a further arg call would take the "%2" or "%3" in them for
        // a place to fill.
        return QStringLiteral("https://open.wx.test:%1/connect/qrconnect?appid=standin&redirect_uri=%2&state=s1%3")
            .arg(port)
            .arg(callback, extra);
    }
    QString pageURL() { return pageURL(server().port()); }

    std::unique_ptr<WeChatAuthorizationView> makeView(const AuthorizationPageFields& given)
    {
        auto view = std::make_unique<WeChatAuthorizationView>(m_settings, given);
        view->resize(320, 248);
        view->show();
        // A load that fails without any HTTP answer, such as a refused connection, is not counted.
        // The view is the connection's context, so the counting ends with it.
        QObject::connect(view->page(), &QWebEnginePage::loadingChanged, view.get(),
                         [this](const QWebEngineLoadingInfo& info) {
                             // Pages that came, the callback's 404 for an unknown session too.
                             if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                                 info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
                                 ++loads;
                         });
        return view;
    }

    // The page's own answer to a script, synchronously.
    static QVariant evaluate(WeChatAuthorizationView& view, const QString& script)
    {
        // The optional tells "no answer yet" from an answer that is itself an invalid QVariant, as
        // a script without a value gives. The script runs in the main world because the page's own
        // functions, such as goForeign(), exist there.
        std::optional<QVariant> result;
        view.page()->runJavaScript(script, QWebEngineScript::MainWorld,
                                   [&result](const QVariant& value) { result = value; });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        return result.value_or(QVariant());
    }

    // Counts what reached the server, so unlike loads it leaves out the callback's page.
    int pageRequests() { return int(server().requestsTo(QStringLiteral("connect/qrconnect")).size()); }

    ManualClock clock;
    int loads = 0;
    QList<QUrl> opened;

private:
    AuthorizationPageSettings m_settings;
};

// Both messages are spelled out in full, so a change of wording fails the tests below.
const QString kLoadFailed = QStringLiteral("微信二维码加载失败，请检查网络后点击重新加载。");
const QString kPageStopped = QStringLiteral("二维码页面已停止，请点击重新加载。");

TEST_F(WeChatAuthorizationViewTest, ShowsTheStyledPageAndReportsTheCallbackOnce)
{
    auto view = makeView(fields(pageURL()));
    ASSERT_TRUE(waitFor([&] { return loads == 1; }));
    EXPECT_TRUE(view->page()->profile()->isOffTheRecord());
    const QList<RecordedRequest> requests = server().requestsTo(QStringLiteral("connect/qrconnect"));
    ASSERT_EQ(requests.size(), 1);
    // The two forced items follow the link's own, which keep their order.
    EXPECT_TRUE(requests.first().query.endsWith(QStringLiteral("&state=s1&fast_login=1&color_scheme=light")))
        << requests.first().query.toStdString();
    EXPECT_EQ(
        evaluate(*view, QStringLiteral("getComputedStyle(document.querySelector('.web_qrcode_img')).width")).toString(),
        QStringLiteral("160px"));
    EXPECT_EQ(evaluate(*view, QStringLiteral("getComputedStyle(document.querySelector('.web_qrcode_app_wrp')).display"))
                  .toString(),
              QStringLiteral("none"));

    // The approval leads to the callback address. Its page counts as the second load, even when
    // the server answers 404.
    evaluate(*view, QStringLiteral("document.getElementById('approve').click()"));
    ASSERT_TRUE(waitFor([&] { return loads == 2; }));
    EXPECT_EQ(callbacks, 1);
    EXPECT_TRUE(view->callbackHandled());
    EXPECT_FALSE(view->webView()->isVisible());
    // Capturing the callback does not stop the navigation: the request still reaches the server,
    // once, while the view is hidden.
    EXPECT_EQ(server().requestsTo(QStringLiteral("api/client/auth/wechat/callback")).size(), 1);

    // A second visit is allowed, but reported no more; nor is a failure after the callback.
    evaluate(*view, QStringLiteral("location.href = 'https://127.0.0.1:%1/api/client/auth/wechat/callback?again=1'")
                        .arg(server().port()));
    ASSERT_TRUE(waitFor([&] { return loads == 3; }));
    EXPECT_EQ(callbacks, 1);
    ::kill(pid_t(view->page()->renderProcessPid()), SIGKILL);
    // Something that must not happen gives no signal to wait for, so the loop runs for a fixed
    // time.
    QTest::qWait(300);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'|').toStdString();
}

TEST_F(WeChatAuthorizationViewTest, KeepsOtherSitesOut)
{
    auto view = makeView(fields(pageURL()));
    ASSERT_TRUE(waitFor([&] { return loads == 1; }));

    // A page script going elsewhere is stopped and opens nothing.
    evaluate(*view, QStringLiteral("goForeign()"));
    QTest::qWait(300);
    EXPECT_TRUE(opened.isEmpty());

    // A link the user follows opens in the browser; the page stays.
    evaluate(*view, QStringLiteral("document.getElementById('foreign').focus()"));
    // A key press on the focused link counts as the user following it, which a script's navigation
    // does not. The key goes to the focus proxy, the inner widget that takes the web view's input.
    QTest::keyClick(view->webView()->focusProxy(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.test/elsewhere"))});

    // Another scheme never opens, followed or not.
    evaluate(*view, QStringLiteral("document.getElementById('scheme').focus()"));
    QTest::keyClick(view->webView()->focusProxy(), Qt::Key_Return);
    QTest::qWait(300);
    // Still the one link from before.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(view->page()->url().path(), QStringLiteral("/connect/qrconnect"));
    // The refused navigations left the first document in place, with nothing loaded over it.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(WeChatAuthorizationViewTest, LoadsOnlyAnHttpsLinkOnTheQRLoginHost)
{
    // In turn: another host of the same domain, the right host without https, and text that is no
    // address.
    for (const QString& link : {QStringLiteral("https://other.wx.test:%1/connect/qrconnect").arg(server().port()),
                                QStringLiteral("http://open.wx.test:%1/connect/qrconnect").arg(server().port()),
                                QStringLiteral("not a link")}) {
        auto view = makeView(fields(link));
        QTest::qWait(200);
        EXPECT_EQ(pageRequests(), 0) << link.toStdString();
        // A refused link is not reported as a failed load; the view just stays without a page.
        EXPECT_TRUE(failures.isEmpty());
    }
}

TEST_F(WeChatAuthorizationViewTest, ReportsAFailedLoadAndAStoppedPage)
{
    // Nothing listens on the port a closed server had.
    quint16 closedPort = 0;
    {
        // The system picks a free port for the probe, which closes at the end of the block and
        // leaves a port that refuses connections.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    auto failing = makeView(fields(pageURL(closedPort)));
    ASSERT_TRUE(waitFor([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, QStringList{kLoadFailed});

    // Both views report into the same list, so the first one's failure has to go before the second
    // is checked.
    failures.clear();
    auto view = makeView(fields(pageURL()));
    ASSERT_TRUE(waitFor([&] { return loads == 1; }));
    ::kill(pid_t(view->page()->renderProcessPid()), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, QStringList{kPageStopped});
}

TEST_F(WeChatAuthorizationViewTest, GivesUpOnAPageThatDoesNotLoadWithinTwentySeconds)
{
    // Accepts connections and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    auto view = makeView(fields(pageURL(silent.serverPort())));
    // The connection shows that the load is under way before the clock moves.
    ASSERT_TRUE(waitFor([&] { return silent.hasPendingConnections(); }));
    clock.advance(19s);
    EXPECT_TRUE(failures.isEmpty());
    clock.advance(1s);
    // No waiting is needed: the delay's function runs inside advance, at 19 + 1 = 20 seconds.
    EXPECT_EQ(failures, QStringList{kLoadFailed});
    // Gives the abandoned load time to end, which must not add a second report.
    QTest::qWait(200);
    EXPECT_EQ(failures.size(), 1);
}

TEST_F(WeChatAuthorizationViewTest, ReloadsForEachHigherQuickLoginCounterAndOnlyForANewLink)
{
    // The counter starts at 3, so 3, 0 and 2 ask for nothing, and 4 is the first to reload.
    auto view = makeView(fields(pageURL(), 3));
    ASSERT_TRUE(waitFor([&] { return loads == 1; }));
    for (int counter : {3, 0, 2})
        view->apply(fields(pageURL(), counter));
    QTest::qWait(300);
    EXPECT_EQ(pageRequests(), 1);

    view->apply(fields(pageURL(), 4));
    ASSERT_TRUE(waitFor([&] { return loads == 2; }));
    EXPECT_EQ(pageRequests(), 2);

    // The same link never reloads; a new one loads and starts over.
    evaluate(*view, QStringLiteral("document.getElementById('approve').click()"));
    // The third load is the callback's page, so the count of page requests stays at 2.
    ASSERT_TRUE(waitFor([&] { return callbacks == 1 && loads == 3; }));
    view->apply(fields(pageURL(), 4));
    QTest::qWait(200);
    EXPECT_EQ(pageRequests(), 2);
    // The counter stays at 4, so the changed address alone causes this load. That makes four loads
    // but three page requests: the first page, the reload and the new link.
    view->apply(fields(pageURL(server().port(), QStringLiteral("&n=2")), 4));
    ASSERT_TRUE(waitFor([&] { return loads == 4; }));
    // A new link clears the handled callback and shows the web view again, so another sign-in can
    // be reported.
    EXPECT_FALSE(view->callbackHandled());
    EXPECT_TRUE(view->webView()->isVisible());
    EXPECT_EQ(pageRequests(), 3);
}

} // namespace
