/*
 * Finds a titled window by combining two sources of X events: maps reported on the root window,
 * and maps reported on clients that a window manager has moved into a frame. The constructor
 * subscribes to the first, and each reparenting seen while waiting adds a subscription to the
 * second. waitForMappedWindow drains the event queue, lets handleMap decide whether a map
 * completes the sighting, and sleeps briefly on the connection between rounds. Windows belong to
 * other programs and can vanish between an event and a query, so the queries on them run under an
 * ErrorTrap and treat failure as "not this one".
 */
#include "bench/WindowWatcher.h"

#include "bench/BenchError.h"

#include <QByteArray>

#include <algorithm>
#include <memory>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11/XPointers.h"

namespace {

// Caps each sleep, so that `keepWaiting` is asked even when no X event arrives.
constexpr int kPollIntervalMs = 20;
// A window manager puts the client inside a frame, sometimes with one more wrapper in between.
constexpr int kFrameDepth = 2;

// Global because Xlib's error handler is a plain function with no context argument; each trap
// starts it from zero.
int g_trappedErrors = 0;

// Returning, instead of ending the process as Xlib's default handler does, lets the failed call
// report through its own status.
int countError(Display*, XErrorEvent*)
{
    ++g_trappedErrors;
    return 0;
}

// A window we look at may be destroyed at any moment by its owner: such errors are expected, so they
// are counted instead of reaching the process-wide handler (Qt's, in a test), which is restored after.
class ErrorTrap
{
public:
    explicit ErrorTrap(Display* display) : m_display(display)
    {
        // Errors arrive asynchronously. This sync delivers those of earlier requests to the
        // previous handler, before the trap takes over.
        XSync(m_display, False);
        g_trappedErrors = 0;
        m_previous = XSetErrorHandler(countError);
    }
    ~ErrorTrap()
    {
        // Brings in the errors of the trapped requests while countError is still installed;
        // without it they could reach the restored handler.
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    Display* m_display;
    XErrorHandler m_previous = nullptr;
};

struct TextProperty
{
    Atom type = None;
    QByteArray bytes;
};

// Reads at most 1024 units of four bytes, that is 4096 bytes of text. Gives nothing when the
// property is absent, isn't made of 8-bit items or can't be read.
std::optional<TextProperty> readTextProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                                          &count, &remaining, &raw);
    const XOwned<unsigned char> data(raw);
    if (status != Success || type == None || format != 8 || !data)
        return std::nullopt;
    return TextProperty{type, QByteArray(reinterpret_cast<const char*>(data.get()), qsizetype(count))};
}

} // namespace

WindowWatcher::WindowWatcher()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        const QByteArray name = qgetenv("DISPLAY");
        throw BenchError(name.isEmpty()
                             ? QStringLiteral("No X display: DISPLAY is not set.")
                             : QStringLiteral("Cannot open the X display \"%1\".").arg(QString::fromLocal8Bit(name)));
    }
    m_root = DefaultRootWindow(m_display);
    // False creates an atom that doesn't exist yet, so the comparisons with these atoms work even
    // if no other program has used them.
    m_netWmName = XInternAtom(m_display, "_NET_WM_NAME", False);
    m_utf8String = XInternAtom(m_display, "UTF8_STRING", False);
    // Without a window manager a top-level window's map is reported here; with one, the frame's map and
    // the client's move into the frame are.
    XSelectInput(m_display, m_root, SubstructureNotifyMask);
    // The selection must be in force before the caller starts the program.
    XSync(m_display, False);
}

WindowWatcher::~WindowWatcher()
{
    XCloseDisplay(m_display);
}

std::optional<WindowWatcher::Sighting> WindowWatcher::waitForMappedWindow(const QString& title,
                                                                          Clock::time_point deadline,
                                                                          const std::function<bool()>& keepWaiting)
{
    for (;;) {
        // The queue must be empty before poll: events Xlib has already read no longer make the
        // socket readable, and would wait there unseen.
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            std::optional<unsigned long> found;
            if (event.type == MapNotify)
                found = handleMap(event.xmap.window, event.xmap.event, title);
            else if (event.type == ReparentNotify)
                followReparented(event.xreparent.window, event.xreparent.parent);
            if (found)
                return Sighting{*found, Clock::now()};
        }
        const auto now = Clock::now();
        // Checked after the queue is drained, so a map that has already arrived still counts once
        // the deadline has passed.
        if (now >= deadline || (keepWaiting && !keepWaiting()))
            return std::nullopt;
        // Rounded up, so that a remaining 0.4 ms sleeps for 1 ms and doesn't spin with a timeout
        // of 0; 500 ms is cut to 20.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd connection{ConnectionNumber(m_display), POLLIN, 0};
        poll(&connection, 1, int(std::min<long long>(left, kPollIntervalMs)));
    }
}

std::optional<QSize> WindowWatcher::windowSize(unsigned long window)
{
    const ErrorTrap trap(m_display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return std::nullopt;
    return QSize(attributes.width, attributes.height);
}

unsigned long WindowWatcher::activeWindow()
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    // Asks for one item of type WINDOW; a property of another type comes back with a count of 0
    // and is rejected below.
    const int status = XGetWindowProperty(m_display, m_root, XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                                          False, XA_WINDOW, &type, &format, &count, &remaining, &raw);
    const XOwned<unsigned char> data(raw);
    if (status != Success || format != 32 || count != 1 || !data)
        return 0;
    // Format 32 comes as longs.
    return *reinterpret_cast<const unsigned long*>(data.get());
}

std::optional<unsigned long> WindowWatcher::handleMap(unsigned long window, unsigned long eventWindow,
                                                      const QString& title)
{
    // Covers hasTitle, findTitled and isViewable too, which set no trap of their own and must be
    // called under one.
    const ErrorTrap trap(m_display);
    if (eventWindow == m_root) {
        // The map itself is the news for a top-level window; a frame only counts once its client is mapped.
        if (hasTitle(window, title))
            return window;
        // Two levels reach a client directly in the frame, or one inside a single wrapper.
        return findTitled(window, title, kFrameDepth);
    }
    // A client followed into its frame: shown once the frame is mapped too.
    if (hasTitle(window, title) && isViewable(window))
        return window;
    return std::nullopt;
}

void WindowWatcher::followReparented(unsigned long window, unsigned long parent)
{
    // A window moved back to the root is covered by the root's subscription.
    if (parent == m_root)
        return;
    const ErrorTrap trap(m_display);
    // From here on the client's own map arrives with the client as its event window, which leads
    // to the second half of handleMap.
    XSelectInput(m_display, window, StructureNotifyMask);
}

// Depth 1 looks at the children only, depth 2 at grandchildren as well; each child is tested
// before its own subtree. A window that is gone yields nothing.
std::optional<unsigned long> WindowWatcher::findTitled(unsigned long window, const QString& title, int depth)
{
    Window root = 0;
    Window parent = 0;
    Window* rawChildren = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, window, &root, &parent, &rawChildren, &count))
        return std::nullopt;
    const XOwned<Window> children(rawChildren);
    for (unsigned int i = 0; i < count; ++i) {
        const Window child = children.get()[i];
        if (hasTitle(child, title) && isViewable(child))
            return child;
        if (depth > 1) {
            if (auto found = findTitled(child, title, depth - 1))
                return found;
        }
    }
    return std::nullopt;
}

bool WindowWatcher::hasTitle(unsigned long window, const QString& title)
{
    // A UTF-8 _NET_WM_NAME settles the answer even when it differs; WM_NAME is consulted only
    // without one.
    if (auto name = readTextProperty(m_display, window, m_netWmName); name && name->type == m_utf8String)
        return QString::fromUtf8(name->bytes) == title;
    if (auto name = readTextProperty(m_display, window, XA_WM_NAME)) {
        if (name->type == m_utf8String)
            return QString::fromUtf8(name->bytes) == title;
        // STRING is Latin-1 by the X conventions; a name of any other type counts as no match.
        if (name->type == XA_STRING)
            return QString::fromLatin1(name->bytes) == title;
    }
    return false;
}

bool WindowWatcher::isViewable(unsigned long window)
{
    XWindowAttributes attributes;
    // IsViewable requires every ancestor to be mapped too, so a client in an unmapped frame
    // doesn't pass.
    return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
}
