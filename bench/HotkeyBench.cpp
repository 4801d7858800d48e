// The time from a key press that another X client sends (XTest on a second connection, as a keyboard
// driver's events would come from the server) to the keyboard listener's handler in this process, with
// the Qt event loop running. Beside it, the baseline: a bare XInput 2 client of the same process blocked
// in poll() on the same raw events, which is the X server's own share of the time. The key is right
// Super (right Command, the default hotkey); each repetition is one press and one release, each timed
// from right after the sender's XFlush.
#include "bench/BenchError.h"
#include "platform/x11/XInputKeyboard.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr int kDefaultRepetitions = 200;
// The first events pay for loading the keyboard map; they are run but not counted.
constexpr int kWarmUp = 10;
constexpr int kEventTimeoutMs = 1000;
constexpr double kTargetMs = 5;

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct DisplayCloser
{
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr openDisplay()
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        throw BenchError(QStringLiteral("no X display: run it through scripts/bench-hotkey (a private Xvfb)"));
    return display;
}

// The other program: sends key events through XTest on its own connection.
class Sender
{
public:
    Sender() : m_display(openDisplay())
    {
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(m_display.get(), &event, &error, &major, &minor))
            throw BenchError(QStringLiteral("the X server has no XTEST extension"));
        m_keycode = XKeysymToKeycode(m_display.get(), XK_Super_R);
        if (m_keycode == 0)
            throw BenchError(QStringLiteral("the keyboard map has no Super_R key"));
    }

    int keycode() const { return m_keycode; }

    // Returns the moment right after the request left for the server.
    Clock::time_point send(bool press)
    {
        XTestFakeKeyEvent(m_display.get(), unsigned(m_keycode), press ? True : False, CurrentTime);
        XFlush(m_display.get());
        return Clock::now();
    }

private:
    DisplayPtr m_display;
    int m_keycode = 0;
};

// The baseline listener: raw key events selected the same way, read in a blocking loop.
std::vector<double> measureBareClient(Sender& sender, int repetitions)
{
    const DisplayPtr display = openDisplay();
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display.get(), &major, &minor) != Success)
        throw BenchError(QStringLiteral("the X server lacks XInput 2.2"));
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask eventMask{XIAllMasterDevices, int(sizeof mask), mask};
    XISelectEvents(display.get(), DefaultRootWindow(display.get()), &eventMask, 1);
    XSync(display.get(), False);

    const auto waitForKey = [&](bool press) -> std::optional<Clock::time_point> {
        const int wanted = press ? XI_RawKeyPress : XI_RawKeyRelease;
        for (;;) {
            while (XPending(display.get()) > 0) {
                XEvent xevent;
                XNextEvent(display.get(), &xevent);
                XGenericEventCookie* cookie = &xevent.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != opcode ||
                    !XGetEventData(display.get(), cookie))
                    continue;
                const bool match = cookie->evtype == wanted &&
                                   static_cast<const XIRawEvent*>(cookie->data)->detail == sender.keycode();
                XFreeEventData(display.get(), cookie);
                if (match)
                    return Clock::now();
            }
            pollfd descriptor{ConnectionNumber(display.get()), POLLIN, 0};
            if (poll(&descriptor, 1, kEventTimeoutMs) <= 0)
                return std::nullopt;
        }
    };

    std::vector<double> latencies;
    for (int i = 0; i < kWarmUp + repetitions; ++i) {
        for (const bool press : {true, false}) {
            const Clock::time_point sentAt = sender.send(press);
            const std::optional<Clock::time_point> seenAt = waitForKey(press);
            if (!seenAt)
                throw BenchError(QStringLiteral("the bare client saw no key event within %1 ms").arg(kEventTimeoutMs));
            if (i >= kWarmUp)
                latencies.push_back(millisecondsBetween(sentAt, *seenAt));
        }
    }
    return latencies;
}

// The listener as the application runs it: woken by the event loop, events handed to a handler.
std::vector<double> measureListener(Sender& sender, int repetitions)
{
    XInputKeyboard keyboard;
    QEventLoop loop;
    std::vector<double> latencies;
    int received = 0;
    bool pressNext = true;
    Clock::time_point sentAt;
    const auto sendNext = [&] { sentAt = sender.send(pressNext); };

    // Restarted by each event; fires only when one goes missing.
    QTimer timeout;
    bool timedOut = false;
    timeout.setSingleShot(true);
    timeout.setInterval(kEventTimeoutMs);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });

    QObject::connect(&keyboard, &DesktopKeyboard::keyEvent, &loop, [&](const KeyEvent& event) {
        const Clock::time_point now = Clock::now();
        if (event.type != KeyEvent::Type::flagsChanged || event.keyCode != KeyEvent::rightCommandKey)
            return;
        const bool isPress = (event.flags & KeyEvent::rightCommandDevice) != 0;
        if (isPress != pressNext)
            return;
        if (received++ >= 2 * kWarmUp)
            latencies.push_back(millisecondsBetween(sentAt, now));
        pressNext = !pressNext;
        timeout.start();
        if (received == 2 * (kWarmUp + repetitions))
            loop.quit();
        else
            // The next key after a short pause, so each one finds the loop asleep as a real key would.
            QTimer::singleShot(1, &loop, sendNext);
    });
    if (!keyboard.start())
        throw BenchError(QStringLiteral("the keyboard listener did not start"));

    timeout.start();
    QTimer::singleShot(1, &loop, sendNext);
    loop.exec();
    keyboard.stop();
    if (timedOut)
        throw BenchError(QStringLiteral("the listener's handler missed a key event (%1 of %2 arrived)")
                             .arg(received)
                             .arg(2 * (kWarmUp + repetitions)));
    return latencies;
}

void printSpread(const char* label, const std::vector<double>& values)
{
    std::printf("  %-42s median %6.3f ms, max %6.3f ms\n", label, median(values),
                *std::max_element(values.cbegin(), values.cend()));
}

std::optional<int> parseRepetitions(int argc, char** argv)
{
    if (argc == 1)
        return kDefaultRepetitions;
    if (argc != 3 || QByteArray(argv[1]) != "--repetitions")
        return std::nullopt;
    bool ok = false;
    const int value = QByteArray(argv[2]).toInt(&ok);
    return ok && value > 0 ? std::optional(value) : std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<int> repetitions = parseRepetitions(argc, argv);
    if (!repetitions) {
        std::printf("usage: bench_hotkey [--repetitions N]\n"
                    "It needs an X server with XInput 2.2 and XTEST; scripts/bench-hotkey runs a private Xvfb.\n");
        return 2;
    }
    try {
        Sender sender;
        const std::vector<double> bare = measureBareClient(sender, *repetitions);
        const std::vector<double> listener = measureListener(sender, *repetitions);
        std::printf("Right Super pressed and released %d times by another X connection (XTest), timed from right "
                    "after its XFlush (%d warm-up repetitions not counted):\n",
                    *repetitions, kWarmUp);
        printSpread("bare XInput 2 client blocked in poll():", bare);
        printSpread("XInputKeyboard handler, Qt event loop:", listener);
        std::printf("  ratio of medians listener / bare:          %6.2f\n", median(listener) / median(bare));
        const double worst = *std::max_element(listener.cbegin(), listener.cend());
        std::printf("  target: every event under %.0f ms: %s\n", kTargetMs, worst < kTargetMs ? "met" : "MISSED");
    } catch (const AppError& error) {
        std::fprintf(stderr, "bench_hotkey: %s\n", error.description().toUtf8().constData());
        return 1;
    }
    return 0;
}
