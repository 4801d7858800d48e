// The front application from the EWMH properties, under the launcher's Xvfb: first with the
// properties set by the test itself (no window manager), then with a real window manager.
#include "platform/x11/EwmhFrontApplication.h"
#include "support/TestSupport.h"

#include "platform/x11/X11TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QWidget>

#include <functional>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11/XPointers.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Stages X properties on a connection of its own and checks the front application the probe
// reports from them. SetUp opens the connection and wipes the active window, the table-driven test
// arranges properties and compares each answer, and TearDown destroys the recorded windows before
// closing. The probe is never handed the fixture's display, so what a test writes has to reach the
// server through XSync before the probe is asked. The last fixture test runs openbox and polls,
// because a window manager acts in its own time.
class EwmhFrontApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        m_root = DefaultRootWindow(m_display);
        // The root window outlives the test, so an active window left by an earlier one would be
        // read as this test's answer.
        clearActiveWindow();
    }

    void TearDown() override
    {
        // TearDown runs even after a failed assertion in SetUp; without a connection there is
        // nothing to release.
        if (!m_display)
            return;
        for (const Window window : m_windows)
            XDestroyWindow(m_display, window);
        clearActiveWindow();
        XCloseDisplay(m_display);
    }

    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }

    void clearActiveWindow()
    {
        // Deleting a property that is not there is no X error, so this also works on an untouched
        // root window.
        XDeleteProperty(m_display, m_root, atom("_NET_ACTIVE_WINDOW"));
        XSync(m_display, False);
    }

    void setActiveWindow(Window window)
    {
        // Xlib takes format-32 data as an array of long, also where long has 64 bits, and counts
        // it in elements: one here.
        const long value = long(window);
        XChangeProperty(m_display, m_root, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(m_display, False);
    }

    Window createWindow()
    {
        // Never mapped: a window can carry properties without being shown.
        const Window window = XCreateSimpleWindow(m_display, m_root, 0, 0, 10, 10, 0, 0, 0);
        m_windows.push_back(window);
        return window;
    }

    void setText(Window window, const char* property, Atom type, const QByteArray& value)
    {
        // Format 8 counts bytes, and the count comes from the array, so the NUL bytes inside
        // WM_CLASS are kept. There is no sync here; the one in setActiveWindow covers it, as
        // requests on one connection are handled in order.
        XChangeProperty(m_display, window, atom(property), type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value.constData()), int(value.size()));
    }

    void setPid(Window window, long pid)
    {
        XChangeProperty(m_display, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }

    bool hasProperty(Window window, const char* name)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Reads a single 32-bit unit, since only the type matters: for a missing property Xlib
        // reports type None, which is 0.
        XGetWindowProperty(m_display, window, atom(name), 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                           &data);
        const XOwned<unsigned char> owned(data);
        return type != 0;
    }

    // A window manager names itself on the root window before it handles requests, and openbox drops
    // what arrives in between (a window mapped then stays unmanaged): ready once it answers a request.
    bool waitForWindowManager()
    {
        const Window probe = createWindow();
        return waitUntil(
            [&] {
                // Sent afresh on each round, because a request that was dropped is never answered.
                // The answer may come after this round's read, and then a later round sees it.
                XEvent request{};
                request.xclient.type = ClientMessage;
                request.xclient.window = probe;
                request.xclient.message_type = atom("_NET_REQUEST_FRAME_EXTENTS");
                request.xclient.format = 32;
                XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
                XSync(m_display, False);
                return hasProperty(probe, "_NET_FRAME_EXTENTS");
            },
            15000);
    }

    Display* m_display = nullptr;
    Window m_root = 0;
    std::vector<Window> m_windows;
    EwmhFrontApplication m_probe;
};

struct Expected
{
    // 0 stands for an unknown process, as in the row without _NET_WM_PID.
    qint64 processID;
    QString bundleIdentifier;
    QString localizedName;
    QString instanceName;
};

struct Case
{
    const char* name;
    // Sets the scene up; returns the window expected in the answer.
    std::function<Window()> arrange;
    // Empty when no front application may be reported at all.
    std::optional<Expected> expected;
};

TEST_F(EwmhFrontApplicationTest, ReadsTheActiveWindowsProperties)
{
    // The length is given because the text holds NULs: 6 + 1 + 6 + 1 = 14 bytes. Without it the
    // array would end after "editor" and the class would be lost.
    const QByteArray wmClass("editor\0Editor\0", 14);
    const std::vector<Case> cases{
        {"no active window", [] { return Window(0); }, std::nullopt},
        {"active window None",
         [&] {
             // The property exists here but holds 0, unlike in the row before, where it is
             // missing.
             setActiveWindow(0);
             return Window(0);
         },
         std::nullopt},
        {"active window destroyed",
         [&] {
             // Made without createWindow: TearDown would otherwise destroy the window a second
             // time and cause an X error.
             const Window window = XCreateSimpleWindow(m_display, m_root, 0, 0, 10, 10, 0, 0, 0);
             XDestroyWindow(m_display, window);
             setActiveWindow(window);
             return window;
         },
         std::nullopt},
        {"window without WM_CLASS",
         [&] {
             const Window window = createWindow();
             setPid(window, 4242);
             setActiveWindow(window);
             return window;
         },
         std::nullopt},
        {"every property",
         [&] {
             // The class part is expected as bundle identifier, the instance part as both
             // localized and instance name.
             const Window window = createWindow();
             setText(window, "WM_CLASS", XA_STRING, wmClass);
             setPid(window, 4242);
             setActiveWindow(window);
             return window;
         },
         Expected{4242, QStringLiteral("Editor"), QStringLiteral("editor"), QStringLiteral("editor")}},
        {"no _NET_WM_PID: process unknown",
         [&] {
             const Window window = createWindow();
             setText(window, "WM_CLASS", XA_STRING, wmClass);
             setActiveWindow(window);
             return window;
         },
         Expected{0, QStringLiteral("Editor"), QStringLiteral("editor"), QStringLiteral("editor")}},
        {"empty instance: the window's name",
         [&] {
             const Window window = createWindow();
             // An empty instance, then the class: 1 + 6 + 1 = 8 bytes. The localized name then
             // comes from _NET_WM_NAME, while the instance name stays empty.
             setText(window, "WM_CLASS", XA_STRING, QByteArray("\0Editor\0", 8));
             setText(window, "_NET_WM_NAME", atom("UTF8_STRING"), QStringLiteral("编辑器").toUtf8());
             setPid(window, 7);
             setActiveWindow(window);
             return window;
         },
         Expected{7, QStringLiteral("Editor"), QStringLiteral("编辑器"), QString()}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The first row arranges nothing and depends on this; the others must not inherit the
        // window of the row before.
        clearActiveWindow();
        const Window window = row.arrange();
        const std::optional<RunningApplication> front = m_probe.frontmostApplication();
        // Fatal, because the lines below read the expected value whenever the probe gave an
        // answer.
        ASSERT_EQ(front.has_value(), row.expected.has_value());
        if (!front)
            continue;
        EXPECT_EQ(front->windowID, quint32(window));
        EXPECT_EQ(front->processID, row.expected->processID);
        EXPECT_EQ(front->bundleIdentifier, row.expected->bundleIdentifier);
        EXPECT_EQ(front->localizedName, row.expected->localizedName);
        EXPECT_EQ(front->instanceName, row.expected->instanceName);
    }
}

// The program behind a window is that of the process the X server knows for the window's client, whatever
// _NET_WM_PID the window claims (any client can set it): here this test's own, which holds a pseudo-terminal master
// only while it has one open.
TEST_F(EwmhFrontApplicationTest, TheWindowsProgramIsItsClientsProcess)
{
    const QString ownExecutable = QFileInfo(QFile::symLinkTarget(u"/proc/self/exe"_s)).fileName();
    ASSERT_FALSE(ownExecutable.isEmpty());
    const Window window = createWindow();
    // The probe can only find the window once the server has handled its creation.
    XSync(m_display, False);
    // 0 means that no property is set and has to come first, as nothing removes the property once
    // a later round has written it. 1 claims a process that is not this one, and the last value is
    // the true one.
    for (const long claimedPid : {0L, 1L, long(QCoreApplication::applicationPid())}) {
        SCOPED_TRACE(claimedPid);
        if (claimedPid != 0)
            setPid(window, claimedPid);
        XSync(m_display, False);
        const RunningApplication application{claimedPid, quint32(window), u"Foo"_s, u"foo"_s};

        WindowProgram program = m_probe.programOf(application);
        EXPECT_EQ(program.windowClass, u"Foo"_s);
        EXPECT_EQ(program.executable, ownExecutable);
        EXPECT_FALSE(program.holdsPseudoTerminal);

        // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        // Asked while the master is open. It is closed right after, so that the next round starts
        // without one again.
        program = m_probe.programOf(application);
        ::close(master);
        EXPECT_TRUE(program.holdsPseudoTerminal);
    }
}

TEST_F(EwmhFrontApplicationTest, WithoutWindowManagerAShownWindowIsNotFront)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window is on screen, but nobody has written _NET_ACTIVE_WINDOW: that is a window
    // manager's task.
    EXPECT_EQ(m_probe.frontmostApplication(), std::nullopt);
}

TEST_F(EwmhFrontApplicationTest, WithWindowManagerNamesThisProcessForItsActiveWindow)
{
    BackgroundProcess openbox;
    openbox.process().setStandardOutputFile(QProcess::nullDevice());
    openbox.process().setStandardErrorFile(QProcess::nullDevice());
    openbox.process().start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(openbox.process().waitForStarted());
    ASSERT_TRUE(waitForWindowManager()) << "openbox did not start";

    QWidget window;
    window.resize(200, 100);
    window.show();
    // A busy openbox can let an early activation request pass unanswered: ask again now and then.
    QElapsedTimer sinceAsked;
    // Lives outside the wait so that the failure message can name the window that was in front
    // last.
    std::optional<RunningApplication> front;
    ASSERT_TRUE(waitUntil(
        [&] {
            front = m_probe.frontmostApplication();
            if (front && front->windowID == quint32(window.winId()))
                return true;
            // The timer is invalid until first started, so the first unsuccessful round asks at
            // once, and later ones after more than 200 ms.
            if (!sinceAsked.isValid() || sinceAsked.elapsed() > 200) {
                window.activateWindow();
                sinceAsked.start();
            }
            return false;
        },
        20000))
        << "our window never became active; front window: " << (front ? front->windowID : 0u)
        << ", ours: " << quint32(window.winId());
    EXPECT_EQ(front->processID, QCoreApplication::applicationPid());
    EXPECT_FALSE(front->bundleIdentifier.isEmpty());
    EXPECT_FALSE(front->localizedName.isEmpty());
}

TEST(EwmhFrontApplicationWithoutDisplay, HasNoFrontApplication)
{
    // Declared before the probe, so that DISPLAY is already gone when the probe is built.
    const ScopedEnvironmentVariable noDisplay("DISPLAY", std::nullopt);
    EwmhFrontApplication probe;
    EXPECT_EQ(probe.frontmostApplication(), std::nullopt);
}

} // namespace
