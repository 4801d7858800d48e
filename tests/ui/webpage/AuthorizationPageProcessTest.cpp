// The sign-in dialog's QR-login page in its own program (zovevide-webpage, found through ZOVEVIDE_HELPERS_DIR),
// offscreen, against the stand-in's page on open.wx.test: what the application sees of it, and that nothing of
// the web engine enters or outlives the application's process.

#include "ui/account/AuthorizationPageProcess.h"
#include "ui/account/LoginView.h"
#include "ui/account/ProductModal.h"
#include "ui/shell/MainWindow.h"

#include "app/store/StoreHarness.h"

#include "app/entry/AppLifecycle.h"
#include "bench/MappedLibraries.h"

#include "support/ManualClock.h"
#include "ui/webpage/PageReports.h"
#include "support/ProcessTree.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kLimitMs = 30000;

using ProcessTree::descendants;

class AuthorizationPageProcessTest : public StandinFixture, public PageReports
{
protected:
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

    void SetUp() override
    {
        StandinFixture::SetUp();
        if (HasFatalFailure())
            return;
        server().setQrHost(u"open.wx.test"_s);
        settings = AuthorizationPageProcess::settings();
        settings.openExternally = [this](const QUrl& url) { opened.append(url); };
    }

    static QString program()
    {
        return QDir(qEnvironmentVariable("ZOVEVIDE_HELPERS_DIR")).filePath(u"zovevide-webpage"_s);
    }

    QString pageURL(quint16 port) const
    {
        const QString callback = QString::fromLatin1(
            QUrl::toPercentEncoding(u"https://127.0.0.1:%1/api/client/auth/wechat/callback"_s.arg(port)));
        return u"https://open.wx.test:%1/connect/qrconnect?appid=standin&redirect_uri=%2&state=s1"_s.arg(port).arg(
            callback);
    }

    std::unique_ptr<AuthorizationPageProcess> makePage(const QString& url, const QString& executable = program())
    {
        auto page = std::make_unique<AuthorizationPageProcess>(executable, settings, fields(url), clock);
        page->resize(LoginView::qrWidth, LoginView::qrHeight);
        page->show();
        return page;
    }

    int pageRequests() { return int(server().requestsTo(u"connect/qrconnect"_s).size()); }

    static bool nothingLeft()
    {
        return waitUntil([] { return descendants().isEmpty(); }, kLimitMs);
    }

    ManualClock clock;
    AuthorizationPageSettings settings;
    QList<QUrl> opened;
};

// The whole QR sign-in as a user goes through it, with the page in its own process: nothing of the web engine
// before the dialog, the page's callback signs in, and the page's processes end with the dialog.
TEST_F(AuthorizationPageProcessTest, SignsInThroughThePageAndEndsItsProcessesWithTheDialog)
{
    server().setQrPageScansItself(true);
    StoreHarness harness;
    harness.setService(APIConfiguration::standard());
    AppStore& store = harness.start();
    AppLifecycle lifecycle(store, [] { return true; });
    MainWindow window(store, lifecycle, [&](const AuthorizationPageFields& given, QWidget* parent) {
        return AuthorizationPageProcess::make(given, parent, harness.clock());
    });
    window.show();
    EXPECT_TRUE(MappedLibraries::of(::getpid()).webEngine.isEmpty());

    store.beginLogin();
    LoginView* dialog = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            dialog = window.accountDialog() ? qobject_cast<LoginView*>(window.accountDialog()->content()) : nullptr;
            return dialog && dialog->page();
        },
        kLimitMs));
    const auto* page = dynamic_cast<AuthorizationPageProcess*>(dialog->page());
    ASSERT_NE(page, nullptr);
    EXPECT_GT(page->processId(), 0);
    ASSERT_TRUE(waitUntil([&] { return store.loginIsCompleting(); }, kLimitMs))
        << store.loginStatusText().toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return server().requestsTo(u"api/client/auth/wechat/callback"_s).size() == 1; }, kLimitMs));

    // The next poll finds the session approved.
    bool closed = false;
    for (int poll = 0; poll < 10 && !closed; ++poll) {
        harness.clock().advance(1s);
        closed = waitUntil([&] { return !store.showingLogin(); }, 2000);
    }
    ASSERT_TRUE(closed) << store.loginStatusText().toStdString();
    EXPECT_TRUE(store.loginFailed() == false);
    EXPECT_TRUE(nothingLeft()) << descendants().size() << " processes left";
    EXPECT_TRUE(MappedLibraries::of(::getpid()).webEngine.isEmpty());
    EXPECT_TRUE(MappedLibraries::of(::getpid()).glDriver.isEmpty());
}

TEST_F(AuthorizationPageProcessTest, ReloadsForAHigherQuickLoginCounterAndReportsAStoppedPage)
{
    auto page = makePage(pageURL(server().port()));
    // A reload asked for while the first document is still on its way would reload the blank page before it; the
    // icon is asked for once that document has come.
    ASSERT_TRUE(
        waitUntil([&] { return pageRequests() == 1 && !server().requestsTo(u"favicon.ico"_s).isEmpty(); }, kLimitMs));
    page->apply(fields(pageURL(server().port()), 1));
    ASSERT_TRUE(waitUntil([&] { return pageRequests() == 2; }, kLimitMs));
    EXPECT_EQ(callbacks, 0);

    ::kill(pid_t(page->processId()), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }, kLimitMs));
    EXPECT_EQ(failures, QStringList{AuthorizationPageMessages::pageStopped()});
    page.reset();
    EXPECT_TRUE(nothingLeft()) << descendants().size() << " processes left";
}

TEST_F(AuthorizationPageProcessTest, GivesUpOnAPageThatDoesNotLoadWithinTwentySecondsOfTheApplicationsClock)
{
    // Accepts connections and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    auto page = makePage(pageURL(silent.serverPort()));
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections() && clock.pendingTimers() > 0; }, kLimitMs));
    clock.advance(19s);
    QTest::qWait(200);
    EXPECT_TRUE(failures.isEmpty());
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }, kLimitMs));
    EXPECT_EQ(failures, QStringList{AuthorizationPageMessages::loadFailed()});
    QTest::qWait(200);
    EXPECT_EQ(failures.size(), 1);
}

// What a page's program says is judged here: only web links open, only the page's own messages show, a
// program that is gone or never started is a failure, and one that talks past any line's end is ended, as is one
// that asks for more links than a user presses or more delays than the page has loads.
TEST_F(AuthorizationPageProcessTest, TakesOnlyWhatThePageMayReport)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto script = [&](const QString& name, const QByteArray& body) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    struct Case
    {
        const char* name;
        QString program;
        QList<QUrl> opened;
        QStringList failures;
        int timers = 0;
    };
    QList<QUrl> fiveLinks;
    for (int link = 0; link < 5; ++link)
        fiveLinks.append(QUrl(u"https://example.test/%1"_s.arg(link)));
    const QString loadFailed = AuthorizationPageMessages::loadFailed();
    const QString stopped = AuthorizationPageMessages::pageStopped();
    const Case cases[] = {
        {"links and messages",
         script(u"talker"_s, R"SH(read start
echo '{"type":"open","url":"file:///etc/passwd"}'
echo '{"type":"open","url":"javascript:alert(1)"}'
echo '{"type":"open","url":"https://example.test/elsewhere"}'
echo 'not a message'
echo '{"type":"failure","message":"<b>任意文字</b>"}'
echo '{"type":"timer","id":1,"ms":999999999}'
)SH"),
         {QUrl(u"https://example.test/elsewhere"_s)},
         {loadFailed, stopped}},
        {"a line without end",
         script(u"flood"_s, "read start\nhead -c 3000000 /dev/zero | tr '\\000' x\nexec sleep 30\n"),
         {},
         {stopped}},
        {"no program", folder.filePath(u"missing"_s), {}, {loadFailed}},
        // The page asks for one delay per load it is given: the first link is one load.
        {"a delay per load",
         script(u"one-delay"_s, R"SH(read start
echo '{"type":"timer","id":1,"ms":20000}'
exec cat >/dev/null
)SH"),
         {},
         {},
         1},
        {"a flood of delays",
         script(u"delays"_s, R"SH(read start
yes '{"type":"timer","id":1,"ms":20000}' | head -n 1000000
exec sleep 30
)SH"),
         {},
         {stopped},
         1},
        // A user's presses open a few links in a row, never thousands.
        {"a flood of links",
         script(u"links"_s, R"SH(read start
i=0
while [ $i -lt 5000 ]; do echo "{\"type\":\"open\",\"url\":\"https://example.test/$i\"}"; i=$((i+1)); done
exec sleep 30
)SH"),
         fiveLinks,
         {stopped}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        opened.clear();
        failures.clear();
        auto page = makePage(pageURL(server().port()), item.program);
        // A program that ends, or is ended, is a page that stopped.
        ASSERT_TRUE(waitUntil(
            [&] { return failures.size() >= item.failures.size() && clock.pendingTimers() >= item.timers; }, kLimitMs));
        EXPECT_EQ(opened, item.opened);
        EXPECT_EQ(failures, item.failures);
        EXPECT_EQ(clock.pendingTimers(), item.timers);
    }
}

} // namespace
