#include "ui/overlay/FloatingRecordingOverlay.h"
#include "ui/overlay/RecordingOverlayPanel.h"

#include "ui/overlay/OverlayTestSupport.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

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

constexpr unsigned long allDesktops = 0xFFFFFFFF;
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
    // The window manager has framed the window.
    bool isManaged(Window window) { return property(window, "_NET_FRAME_EXTENTS", XA_CARDINAL).has_value(); }

    bool isViewable(Window window)
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

    bool hasState(Window window, const char* state)
    {
        const auto states = property(window, "_NET_WM_STATE", XA_ATOM);
        return states && states->contains(atom(state));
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

// With no window manager in between, what the overlay asks for is on its window as it set it:
// above, on every desktop, bottom centre, and with no input region, so a click lands below it.
TEST(FloatingRecordingOverlayX11, PanelCarriesItsHintsAndLetsClicksThrough)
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
    EXPECT_EQ(x.property(panel, "_NET_WM_DESKTOP", XA_CARDINAL), QList<unsigned long>{allDesktops});
    EXPECT_TRUE(x.hasState(panel, "_NET_WM_STATE_STICKY"));
    EXPECT_TRUE(x.hasState(panel, "_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(QGuiApplication::focusWindow(), user.windowHandle());

    x.click(expectedPanel.center());
    EXPECT_TRUE(waitUntil([&] { return user.presses == 1; })) << "the click reaches the window below";
    EXPECT_EQ(panelPresses.presses, 0);
}

// Under a window manager the overlay neither takes the focus from the window the user works in
// nor moves away from the bottom centre, each time it is shown.
TEST(FloatingRecordingOverlayX11, ActiveWindowKeepsTheFocusUnderAWindowManager)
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
    x.movePointer(QPoint(960, 540));

    const std::unique_ptr<AudioRecorder> recorder = makeIdleRecorder();
    ManualClock clock; // the failure's delayed hide stays out of the way
    FloatingRecordingOverlay overlay(clock);
    const auto showAndCheck = [&](const char* name, const std::function<void()>& show) {
        SCOPED_TRACE(name);
        show();
        const Window panel = windowOf(*overlay.panel());
        ASSERT_TRUE(waitUntil([&] { return x.isViewable(panel) && x.isManaged(panel); }));
        processEventsFor(150); // room for a focus change, should the window manager make one

        EXPECT_EQ(x.activeWindow(), windowOf(user)) << "the active window is unchanged";
        EXPECT_EQ(user.presses, 1) << "only the click that activated it";
        EXPECT_EQ(QGuiApplication::focusWindow(), user.windowHandle());
        EXPECT_FALSE(overlay.panel()->isActiveWindow());
        EXPECT_EQ(x.geometry(panel), expectedPanel);
        // Openbox keeps "every desktop" in _NET_WM_DESKTOP alone; it would put its current desktop
        // there had it not taken the hint.
        EXPECT_TRUE(waitUntil(
            [&] { return x.property(panel, "_NET_WM_DESKTOP", XA_CARDINAL) == QList<unsigned long>{allDesktops}; }));
        EXPECT_TRUE(waitUntil([&] { return x.hasState(panel, "_NET_WM_STATE_ABOVE"); }));
    };

    showAndCheck("first show", [&] { overlay.showStarting(recorder.get()); });
    overlay.showRecording(recorder.get());
    EXPECT_EQ(x.activeWindow(), windowOf(user)) << "a show while visible only raises the panel";
    overlay.hide();
    ASSERT_TRUE(waitUntil([&] { return !x.isViewable(windowOf(*overlay.panel())); }));
    showAndCheck("shown again after a hide", [&] { overlay.showFailure(recorder.get(), u"出错了"_s); });
    // The window manager may still be forgetting the window when it comes back.
    showAndCheck("shown again right after a hide", [&] {
        overlay.hide();
        overlay.showRecording(recorder.get());
    });
}
