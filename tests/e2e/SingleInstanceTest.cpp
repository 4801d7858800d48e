// A second start of the application, as autostart and a manual start make one, under a private X server
// with openbox: the copy already running shows its minimised main window and the second start ends
// at once with status 0, with a session bus and without one.
#include "bench/SpawnedProcess.h"
#include "bench/WindowWatcher.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <chrono>

#include <signal.h>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs the built application twice under openbox and checks that the second start hands over to
// the first. SetUp() opens an X connection of its own and waits for the window manager, since
// without one a request to minimise has no effect. For each row the test starts a first copy,
// minimises its window, starts a second copy, and then expects that copy to exit with 0 and the
// same window to be back and active. The first copy is ended before the next row, whose own first
// start must find no copy running.
class SingleInstance : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        m_windowManager.start(u"openbox"_s, {u"--sm-disable"_s});
        ASSERT_TRUE(m_windowManager.waitForStarted(5000));
        WindowWatcher watcher;
        // A started openbox process does not yet manage windows, so this polls until there is an
        // active window or the root window carries the window manager's property.
        ASSERT_TRUE(waitUntil([&] { return watcher.activeWindow() != 0 || hasWindowManager(); }, 10000))
            << "openbox did not come up";
    }

    void TearDown() override
    {
        m_windowManager.terminate();
        m_windowManager.waitForFinished(3000);
        // GoogleTest runs TearDown() even after a failed assertion in SetUp(), so the display may
        // still be null here.
        if (m_display)
            XCloseDisplay(m_display);
        StandinFixture::TearDown();
    }

    bool hasWindowManager()
    {
        // With True, XInternAtom() creates nothing and gives 0 while no client has made the atom,
        // which here means that no window manager has announced itself yet.
        const Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", True);
        if (check == 0)
            return false;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // A missing property also returns Success, with a count of 0, so the count has to be
        // checked as well.
        const bool present = XGetWindowProperty(m_display, DefaultRootWindow(m_display), check, 0, 1, False,
                                                AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
                             count == 1;
        if (data)
            XFree(data);
        return present;
    }

    bool isViewable(unsigned long window)
    {
        XWindowAttributes attributes = {};
        // IsViewable requires the window and all its ancestors to be mapped, so it makes no
        // difference whether the window manager unmaps the window itself or the frame around it.
        return XGetWindowAttributes(m_display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    void minimise(unsigned long window)
    {
        // This only sends a request to the window manager, which acts on it later; callers have to
        // poll isViewable() for the result.
        XIconifyWindow(m_display, window, DefaultScreen(m_display));
        XFlush(m_display);
    }

    static QString logPath(const char* name)
    {
        return QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath(QString::fromLatin1(name) + u".log"_s);
    }

    static std::string logOf(const char* name)
    {
        QFile log(logPath(name));
        // If the log can't be opened, readAll() returns nothing, and the failure message merely
        // lacks the log text.
        log.open(QIODevice::ReadOnly);
        return log.readAll().toStdString();
    }

    Display* m_display = nullptr;
    QProcess m_windowManager;
};

TEST_F(SingleInstance, ASecondStartShowsTheRunningCopyAndEnds)
{
    QProcessEnvironment withBus = QProcessEnvironment::systemEnvironment();
    withBus.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    withBus.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);
    // Without a bus address here, all three rows would run the same case and still pass.
    ASSERT_TRUE(withBus.contains(u"DBUS_SESSION_BUS_ADDRESS"_s)) << "the launcher gives every test a session bus";
    // Copied after the insertions above, so the two environments differ only in the bus address.
    QProcessEnvironment withoutBus = withBus;
    withoutBus.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);

    struct Row
    {
        const char* name;
        QProcessEnvironment first;
        QProcessEnvironment second;
    };
    // In the last row the second start can't learn the bus address from its environment while the
    // first copy has it, so a handover relying on that variable alone would fail there.
    const Row rows[] = {
        {"session bus", withBus, withBus},
        {"no session bus", withoutBus, withoutBus},
        {"the second start without the bus", withBus, withoutBus},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowWatcher watcher;
        SpawnedProcess first(QStringLiteral(ZV_APP_EXECUTABLE), row.first, logPath("first"));
        const auto shown = watcher.waitForMappedWindow(u"声笺"_s, WindowWatcher::Clock::now() + 30s,
                                                       [&first] { return first.isRunning(); });
        ASSERT_TRUE(shown) << "the first copy " << first.exitDescription().toStdString() << ":\n" << logOf("first");
        const unsigned long window = shown->window;
        minimise(window);
        // The window must be gone before the second start; otherwise the later wait for a mapped
        // window could be met by one that had never left the screen.
        ASSERT_TRUE(waitUntil([&] { return !isViewable(window); }, 10000)) << "openbox did not minimise the window";

        SpawnedProcess second(QStringLiteral(ZV_APP_EXECUTABLE), row.second, logPath("second"));

        ASSERT_TRUE(second.waitForExit(20s)) << "the second start kept running:\n" << logOf("second");
        EXPECT_EQ(second.exitCode(), 0) << second.exitDescription().toStdString() << ":\n" << logOf("second");
        const auto shownAgain = watcher.waitForMappedWindow(u"声笺"_s, WindowWatcher::Clock::now() + 10s,
                                                            [&first] { return first.isRunning(); });
        ASSERT_TRUE(shownAgain) << "the running copy did not show its window; it "
                                << first.exitDescription().toStdString() << ":\n"
                                << logOf("first");
        // The same X window id shows that the running copy brought back its existing window
        // instead of making a new one.
        EXPECT_EQ(shownAgain->window, window) << "another main window was shown";
        // Being mapped does not make a window active; the window manager may activate it a little
        // later, hence the polling.
        EXPECT_TRUE(waitUntil([&] { return watcher.activeWindow() == window; }, 10000))
            << "the main window did not become the active window";
        EXPECT_TRUE(first.isRunning()) << first.exitDescription().toStdString();

        // A copy left running would take over the next row's first start, which would then end
        // instead of showing a window.
        first.sendSignal(SIGTERM);
        EXPECT_TRUE(first.waitForExit(5s));
    }
}

} // namespace
