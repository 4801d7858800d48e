// The sign-in dialog's QR-login page in its own program (zovevide-webpage, found through ZOVEVIDE_HELPERS_DIR), on an
// X display, shown inside a window of the test's own as the dialog shows it: it ends soon after its input closes.

#include "ui/account/AuthorizationPageProcess.h"
#include "ui/account/LoginView.h"

#include "support/ManualClock.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"
#include "ui/webpage/PageReports.h"
#include "support/ProcessTree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <X11/Xlib.h>

#include <csignal>
#include <sys/prctl.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kLimitMs = 30000;

// The windows inside `window`, as the X server has them.
int childWindows(WId window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    const Status status = XQueryTree(display, Window(window), &root, &parent, &children, &count);
    if (children)
        XFree(children);
    XCloseDisplay(display);
    return status ? int(count) : -1;
}

class AuthorizationPageEmbedTest : public StandinFixture, public PageReports
{
protected:
    static void SetUpTestSuite()
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // What the page's program inherits: the engine as root, every test host on this machine and no other.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", R"(--host-resolver-rules="MAP *.wx.test 127.0.0.1, MAP * ~NOTFOUND, )"
                                              R"(EXCLUDE localhost, EXCLUDE 127.0.0.1" --disable-gpu)");
    }

    void SetUp() override
    {
        StandinFixture::SetUp();
        if (HasFatalFailure())
            return;
        server().setQrHost(u"open.wx.test"_s);
        settings = AuthorizationPageProcess::settings();
        settings.openExternally = [](const QUrl&) {};
    }

    // Whatever the outcome, nothing this test started outlives it.
    void TearDown() override
    {
        page.reset();
        for (const pid_t pid : ProcessTree::descendants())
            ::kill(pid, SIGKILL);
        EXPECT_TRUE(waitUntil([] { return ProcessTree::descendants().isEmpty(); }, kLimitMs));
        StandinFixture::TearDown();
    }

    QString pageURL()
    {
        const quint16 port = server().port();
        const QString callback = QString::fromLatin1(
            QUrl::toPercentEncoding(u"https://127.0.0.1:%1/api/client/auth/wechat/callback"_s.arg(port)));
        return u"https://open.wx.test:%1/connect/qrconnect?appid=standin&redirect_uri=%2&state=s1"_s.arg(port).arg(
            callback);
    }

    ManualClock clock;
    AuthorizationPageSettings settings;
    std::unique_ptr<AuthorizationPageProcess> page;
};

TEST_F(AuthorizationPageEmbedTest, EndsWithinASecondOfItsInputClosingOnceShownInTheDialogsWindow)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    const QString program = QDir(qEnvironmentVariable("ZOVEVIDE_HELPERS_DIR")).filePath(u"zovevide-webpage"_s);
    page = std::make_unique<AuthorizationPageProcess>(program, settings, fields(pageURL()), clock);
    page->resize(LoginView::qrWidth, LoginView::qrHeight);
    page->show();
    const pid_t pid = pid_t(page->processId());
    ASSERT_GT(pid, 0);
    // The page has come, in its window inside the test's: the engine runs and the program holds a foreign window.
    ASSERT_TRUE(waitUntil(
        [&] { return !server().requestsTo(u"favicon.ico"_s).isEmpty() && childWindows(page->winId()) > 0; }, kLimitMs))
        << failures.join(u' ').toStdString();
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u' ').toStdString();

    QElapsedTimer sinceClosed;
    sinceClosed.start();
    // The dialog lets the page go: the program's input closes.
    page.reset();
    EXPECT_TRUE(waitUntil([&] { return !ProcessTree::runs(pid); }, 1000))
        << "still running " << sinceClosed.elapsed() << " ms after its input closed";
}

} // namespace
