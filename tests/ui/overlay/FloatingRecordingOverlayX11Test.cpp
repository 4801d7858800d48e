#include "ui/overlay/FloatingRecordingOverlay.h"
#include "domain/core/Clock.h"
#include "ui/overlay/RecordingOverlayPanel.h"

#include "platform/x11/X11TestSupport.h"
#include "ui/overlay/OverlayTestSupport.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QScopeGuard>
#include <QWidget>
#include <QWindow>

#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11/XPointers.h"
#include <X11/extensions/XTest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Bottom centre of the launcher's 1920×1080 screen: (1920 - 293) / 2 across, 52 above the bottom.
const QRect expectedPanel(813, 1080 - 52 - 50, 293, 50);

// The test's own X connection: it reads what the server and the window manager made of our
// windows, and moves and clicks like a user would.
class X11Probe
{
public:
    X11Probe() : m_display(XOpenDisplay(nullptr)) {}
    ~X11Probe()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool isOpen() const { return m_display; }

    // The 32-bit items of a property, or nothing when the window does not have it.
    std::optional<QList<unsigned long>> property(Window window, const char* name, Atom type)
    {
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(m_display, window, atom(name), 0, 1024, False, type, &actualType, &format,
                                              &count, &remaining, &data);
        const XOwned<unsigned char> owned(data);
        if (status != Success || actualType != type || format != 32)
            return std::nullopt;
        // Xlib hands 32-bit items out as (sign-extended) longs.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        QList<unsigned long> values;
        for (unsigned long i = 0; i < count; ++i)
            values << (items[i] & 0xFFFFFFFFul);
        return values;
    }

    std::optional<unsigned long> activeWindow()
    {
        const auto value = property(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return value && !value->isEmpty() ? std::optional(value->first()) : std::nullopt;
    }

    bool windowManagerRunning() { return property(root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).has_value(); }

    // Placed by the window manager: framed (reparented), or at least given frame extents.
    bool isManaged(Window window)
    {
        return topLevel(window) != window || property(window, "_NET_FRAME_EXTENTS", XA_CARDINAL).has_value();
    }

    bool isOverrideRedirect(Window window)
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.override_redirect;
    }

    // The window, or the frame holding it: the child of the root window it sits in.
    Window topLevel(Window window)
    {
        for (;;) {
            Window rootWindow = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, window, &rootWindow, &parent, &children, &count))
                return 0;
            const XOwned<Window> owned(children);
            if (parent == rootWindow)
                return window;
            window = parent;
        }
    }

    // Whether `upper` is stacked above `lower` among the root window's children.
    bool isAbove(Window upper, Window lower)
    {
        Window rootWindow = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, root(), &rootWindow, &parent, &children, &count))
            return false;
        const XOwned<Window> owned(children);
        // Bottom to top.
        const QList<Window> stack(children, children + count);
        const qsizetype upperIndex = stack.indexOf(topLevel(upper));
        const qsizetype lowerIndex = stack.indexOf(topLevel(lower));
        return upperIndex >= 0 && lowerIndex >= 0 && upperIndex > lowerIndex;
    }

    bool isViewable(Window window)
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

    // Where the server has the window, in root coordinates.
    QRect geometry(Window window)
    {
        XWindowAttributes attributes;
        int x = 0, y = 0;
        Window child = 0;
        if (!XGetWindowAttributes(m_display, window, &attributes) ||
            !XTranslateCoordinates(m_display, window, root(), 0, 0, &x, &y, &child))
            return {};
        return QRect(x, y, attributes.width, attributes.height);
    }

    void movePointer(const QPoint& point)
    {
        XTestFakeMotionEvent(m_display, -1, point.x(), point.y(), CurrentTime);
        XSync(m_display, False);
    }

    void click(const QPoint& point)
    {
        movePointer(point);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }

private:
    Window root() const { return DefaultRootWindow(m_display); }
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }

    Display* m_display;
};

// An ordinary application window the user is working in; it counts the clicks it gets.
class UserWindow : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Counts the mouse presses that reach a widget.
class PressCounter : public QObject
{
public:
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

// Notes when the widget it watches is hidden, in milliseconds on the given timer.
class HideWatch : public QObject
{
public:
    explicit HideWatch(const QElapsedTimer& timer) : m_timer(timer) {}
    qint64 hiddenAt = -1;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && hiddenAt < 0)
            hiddenAt = m_timer.elapsed();
        return false;
    }

private:
    const QElapsedTimer& m_timer;
};

void processEventsFor(int ms)
{
    bool passed = false;
    QTimer::singleShot(ms, [&passed] { passed = true; });
    waitUntil([&] { return passed; });
}

Window windowOf(const QWidget& widget)
{
    return Window(widget.winId());
}

} // namespace

// With no window manager, the panel is where it should be, unmanaged, with no input region: a click
// lands below it.
TEST(FloatingRecordingOverlayX11, PanelIsUnmanagedAndLetsClicksThrough)
{
    X11Probe x;
    ASSERT_TRUE(x.isOpen());
    UserWindow user;
    user.setGeometry(100, 100, 1700, 960);
    user.show();
    user.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == user.windowHandle(); }));
    x.movePointer(QPoint(960, 540));

    const std::unique_ptr<AudioRecorder> recorder = makeIdleRecorder();
    ManualClock clock;
    FloatingRecordingOverlay overlay(clock);
    overlay.showRecording(recorder.get());
    const Window panel = windowOf(*overlay.panel());
    PressCounter panelPresses;
    overlay.panel()->installEventFilter(&panelPresses);
    ASSERT_TRUE(waitUntil([&] { return x.isViewable(panel); }));

    EXPECT_EQ(x.geometry(panel), expectedPanel);
    EXPECT_TRUE(x.isOverrideRedirect(panel));
    EXPECT_TRUE(x.isAbove(panel, windowOf(user)));
    EXPECT_EQ(QGuiApplication::focusWindow(), user.windowHandle());

    x.click(expectedPanel.center());
    EXPECT_TRUE(waitUntil([&] { return user.presses == 1; })) << "the click reaches the window below";
    EXPECT_EQ(panelPresses.presses, 0);
}

// Under a window manager the overlay is no window of the manager's: it gets no frame that would
// catch clicks, every click on it reaches the window the user works in, it keeps the focus off
// itself and stays above that window, on every desktop, each time it is shown.
TEST(FloatingRecordingOverlayX11, ClicksPassAndFocusStaysUnderAWindowManager)
{
    X11Probe x;
    ASSERT_TRUE(x.isOpen());
    QProcess windowManager;
    windowManager.setStandardErrorFile(QProcess::nullDevice());
    windowManager.start(u"openbox"_s, {u"--sm-disable"_s});
    ASSERT_TRUE(windowManager.waitForStarted()) << "this test needs openbox";
    const auto stopWindowManager = qScopeGuard([&] {
        windowManager.terminate();
        windowManager.waitForFinished(3000);
    });
    ASSERT_TRUE(waitUntil([&] { return x.windowManagerRunning(); }));

    UserWindow user;
    user.setGeometry(100, 100, 1700, 940);
    user.show();
    // The user clicks into the window. Openbox announces itself before it handles clicks, and a
    // window mapped while it starts is not focused: click until it has complied.
    const auto userIsActive = [&] {
        return QGuiApplication::focusWindow() == user.windowHandle() && x.activeWindow() == windowOf(user);
    };
    QDeadlineTimer deadline(10000);
    while (!userIsActive() && !deadline.hasExpired()) {
        x.click(QPoint(300, 300));
        waitUntil(userIsActive, 200);
    }
    ASSERT_TRUE(userIsActive());
    ASSERT_TRUE(x.isManaged(windowOf(user)));
    x.movePointer(QPoint(960, 540));

    const std::unique_ptr<AudioRecorder> recorder = makeIdleRecorder();
    ManualClock clock; // the failure's delayed hide stays out of the way
    FloatingRecordingOverlay overlay(clock);
    const auto showAndCheck = [&](const char* name, const std::function<void()>& show) {
        SCOPED_TRACE(name);
        show();
        const Window panel = windowOf(*overlay.panel());
        ASSERT_TRUE(waitUntil([&] { return x.isViewable(panel); }));
        processEventsFor(150); // room for a focus change or a frame, should the window manager make one

        EXPECT_FALSE(x.isManaged(panel)) << "no frame around the panel";
        EXPECT_EQ(x.geometry(panel), expectedPanel);
        EXPECT_EQ(x.activeWindow(), windowOf(user)) << "the active window is unchanged";
        EXPECT_EQ(QGuiApplication::focusWindow(), user.windowHandle());
        EXPECT_FALSE(overlay.panel()->isActiveWindow());

        const int pressesBefore = user.presses;
        x.click(expectedPanel.center());
        EXPECT_TRUE(waitUntil([&] { return user.presses == pressesBefore + 1; }))
            << "the click reaches the window below";

        // The window manager raises the window the user works in: the panel stays above it.
        runProgram(u"xdotool"_s, {u"windowraise"_s, QString::number(windowOf(user))});
        processEventsFor(100);
        EXPECT_TRUE(x.isAbove(panel, windowOf(user)));
    };

    showAndCheck("first show", [&] { overlay.showStarting(recorder.get()); });
    overlay.showRecording(recorder.get());
    EXPECT_EQ(x.activeWindow(), windowOf(user)) << "a show while visible only raises the panel";
    overlay.hide();
    ASSERT_TRUE(waitUntil([&] { return !x.isViewable(windowOf(*overlay.panel())); }));
    showAndCheck("shown again after a hide", [&] { overlay.showFailure(recorder.get(), u"出错了"_s); });
    showAndCheck("shown again right after a hide", [&] {
        overlay.hide();
        overlay.showRecording(recorder.get());
    });

    // On another desktop the user's window goes; the panel stays.
    runProgram(u"xdotool"_s, {u"set_desktop"_s, u"1"_s});
    ASSERT_TRUE(waitUntil([&] { return !x.isViewable(windowOf(user)); })) << "openbox switched desktops";
    EXPECT_TRUE(x.isViewable(windowOf(*overlay.panel())));
    runProgram(u"xdotool"_s, {u"set_desktop"_s, u"0"_s});
}

// The failure stays 7 s on the real clock, not the ±5 % of Qt's coarse timers.
TEST(FloatingRecordingOverlayX11, FailureHidesAfterSevenSecondsOnTheSystemClock)
{
    const std::unique_ptr<AudioRecorder> recorder = makeIdleRecorder();
    FloatingRecordingOverlay overlay(Clock::system());
    QElapsedTimer sinceShown;
    overlay.showFailure(recorder.get(), u"出错了"_s);
    sinceShown.start();
    HideWatch watch(sinceShown);
    overlay.panel()->installEventFilter(&watch);

    ASSERT_TRUE(waitUntil([&] { return watch.hiddenAt >= 0; }, 8000));
    EXPECT_NEAR(double(watch.hiddenAt), 7000.0, 50.0);
}
