// One picture of a chat window: ChatWindowCapture::capture (three checks of the window list and the front
// application, the window's own pixels, the covered parts painted white, scaling and the JPEG loop off the
// main thread) against a bare XGetImage of the same window, QImage::scaled to 1280 x 800 (smooth) and one
// JPEG at quality 78, all on the main thread. The window is a 1600 x 1000 chat-like window of another
// process (the chat window program) under openbox, in front. For each, the longest main-thread stall: the
// largest gap between the ticks of a 1 ms timer on the main thread while the capture runs, less the
// period. Beside them, what the capture's main-thread part costs: the window list and the window's pixels.
// Run it through scripts/bench-chat-capture (a private Xvfb).
#include "bench/RunsOption.h"
#include "bench/MainThreadMeasures.h"
#include "bench/BenchError.h"
#include "platform/desktop/ChatWindowCapture.h"
#include "platform/x11/EwmhFrontApplication.h"
#include "platform/x11/EwmhWindowList.h"
#include "platform/x11/X11PermissionProbe.h"

#include "platform/x11/ChatWindowProcess.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kDefaultRuns = 21;
constexpr int kWaitLimitMs = 15000;
constexpr double kRatioGoal = 1.5;
const QSize kWindowSize(1600, 1000);
const QSize kOutputSize(1280, 800);

using namespace MainThreadMeasures;

template<typename Predicate>
bool spinUntil(Predicate done)
{
    return MainThreadMeasures::spinUntil(done, kWaitLimitMs);
}

struct Outcome
{
    std::optional<ChatContextSnapshot> snapshot;
    QString error;
    bool ended = false;
};

QCoro::Task<> keep(QCoro::Task<ChatContextSnapshot> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->snapshot = co_await std::move(task);
    } catch (const std::exception& error) {
        outcome->error = describeError(error);
    }
    outcome->ended = true;
}

struct Samples
{
    std::vector<double> ms;
    std::vector<double> stallMs;
};

// Runs `operation` (which returns once it is done) under the watch; a failure ends the benchmark.
void measure(Samples* samples, const std::function<QString()>& operation)
{
    StallWatch watch;
    watch.start();
    QElapsedTimer clock;
    clock.start();
    const QString failure = operation();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    const double stall = watch.stop();
    if (!failure.isEmpty())
        throw BenchError(failure);
    if (samples) {
        samples->ms.push_back(ms);
        samples->stallMs.push_back(stall);
    }
}

struct DisplayCloser
{
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ImageDestroyer
{
    void operator()(XImage* image) const { XDestroyImage(image); }
};

using ImagePointer = std::unique_ptr<XImage, ImageDestroyer>;

ImagePointer readWindow(Display* display, quint32 window)
{
    return ImagePointer(XGetImage(display, window, 0, 0, unsigned(kWindowSize.width()), unsigned(kWindowSize.height()),
                                  AllPlanes, ZPixmap));
}

QString bareRead(Display* display, quint32 window)
{
    return readWindow(display, window) ? QString() : u"XGetImage of the window failed"_s;
}

// The baseline: the window's pixels as one XGetImage, scaled and encoded once, all here.
QString bareCapture(Display* display, quint32 window, QByteArray* jpeg)
{
    const ImagePointer pixels = readWindow(display, window);
    if (!pixels || pixels->bits_per_pixel != 32)
        return u"XGetImage of the window failed"_s;
    const QImage image(reinterpret_cast<const uchar*>(pixels->data), pixels->width, pixels->height,
                       pixels->bytes_per_line, QImage::Format_RGB32);
    const QImage scaled = image.scaled(kOutputSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    jpeg->clear();
    QBuffer buffer(jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(78);
    if (!writer.write(scaled))
        return u"the JPEG encoder failed: "_s + writer.errorString();
    return {};
}

Atom atom(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

// A window manager names itself on the root window before it handles requests, and openbox drops what
// arrives in between: ready once it answers a request.
bool waitForWindowManager(Display* display)
{
    const Window root = DefaultRootWindow(display);
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    const bool ready = spinUntil([&] {
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = probe;
        request.xclient.message_type = atom(display, "_NET_REQUEST_FRAME_EXTENTS");
        request.xclient.format = 32;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
        XSync(display, False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, probe, atom(display, "_NET_FRAME_EXTENTS"), 0, 4, False, AnyPropertyType, &type,
                           &format, &items, &after, &data);
        if (data)
            XFree(data);
        return type != 0;
    });
    XDestroyWindow(display, probe);
    XSync(display, False);
    return ready;
}

void print(const char* label, const Samples& samples)
{
    std::printf("  %-44s %9.1f %9.1f %11.1f %11.1f %11.1f\n", label, percentile(samples.ms, 0.5),
                percentile(samples.ms, 0.95), percentile(samples.stallMs, 0.5), percentile(samples.stallMs, 0.95),
                percentile(samples.stallMs, 1.0));
}

int run(int runs)
{
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        throw BenchError(u"no X display: run it through scripts/bench-chat-capture (a private Xvfb)"_s);

    QProcess openbox;
    openbox.setStandardOutputFile(QProcess::nullDevice());
    openbox.setStandardErrorFile(QProcess::nullDevice());
    openbox.start(u"openbox"_s, {u"--sm-disable"_s});
    if (!openbox.waitForStarted() || !waitForWindowManager(display.get()))
        throw BenchError(u"openbox did not start"_s);
    const auto stopOpenbox = qScopeGuard([&] {
        openbox.terminate();
        openbox.waitForFinished(5000);
    });

    // The chat window, as the messenger's: its class, a title, a conversation drawn in it, in front.
    ChatWindowProcess program(QStringLiteral(ZV_CHAT_WINDOW_PROGRAM));
    const quint32 window = program.create("chat", 100, 40, kWindowSize.width(), kWindowSize.height(), "f5f5f5");
    for (const QByteArray& line : {QByteArray("class chat wechat com.tencent.xinwechat"), QByteArray("title chat 张三"),
                                   QByteArray("map chat")}) {
        if (window == 0 || !program.run(line))
            throw BenchError(QString::fromUtf8(program.lastError()));
    }
    EwmhWindowList windows;
    EwmhFrontApplication front;
    X11PermissionProbe permissions;
    const auto listed = [&] {
        const QList<DesktopWindowEntry> entries = windows.onScreenWindows();
        return std::any_of(entries.cbegin(), entries.cend(),
                           [&](const DesktopWindowEntry& entry) { return entry.number == QVariant(window); });
    };
    if (!spinUntil(listed) || !program.run("chat chat"))
        throw BenchError(u"the chat window did not appear"_s);
    QElapsedTimer sinceAsked;
    const bool active = spinUntil([&] {
        const std::optional<RunningApplication> application = front.frontmostApplication();
        if (application && application->windowID == window)
            return true;
        if (!sinceAsked.isValid() || sinceAsked.elapsed() > 200) {
            program.run("activate chat");
            sinceAsked.start();
        }
        return false;
    });
    if (!active)
        throw BenchError(u"the chat window never became active"_s);

    const ChatWindowCapture capture(&windows, &front, &permissions);
    ChatWindowTarget target;
    try {
        target = capture.target(front.frontmostApplication());
    } catch (const std::exception& error) {
        throw BenchError(u"no chat target: "_s + describeError(error));
    }

    Samples ours;
    Samples bare;
    Samples list;
    Samples pixels;
    Samples reads;
    QByteArray ourJpeg;
    QByteArray bareJpeg;
    // One warm-up of each, then alternate which goes first, so drifts of the machine fall on both alike.
    for (int i = -1; i < runs; ++i) {
        const auto captured = [&] {
            measure(i < 0 ? nullptr : &ours, [&]() -> QString {
                auto outcome = std::make_shared<Outcome>();
                keep(capture.capture(target), outcome);
                if (!spinUntil([&] { return outcome->ended; }))
                    return u"the capture did not end"_s;
                if (!outcome->snapshot)
                    return u"the capture failed: "_s + outcome->error;
                ourJpeg = outcome->snapshot->imageData;
                return {};
            });
        };
        const auto bareOne = [&] {
            measure(i < 0 ? nullptr : &bare, [&] { return bareCapture(display.get(), window, &bareJpeg); });
        };
        if (i % 2 == 0) {
            captured();
            bareOne();
        } else {
            bareOne();
            captured();
        }
        measure(i < 0 ? nullptr : &list,
                [&] { return windows.onScreenWindows().isEmpty() ? u"no windows"_s : QString(); });
        const auto windowPixels = [&] {
            measure(i < 0 ? nullptr : &pixels,
                    [&] { return windows.windowPixels(window) ? QString() : u"no pixels"_s; });
        };
        const auto readAlone = [&] {
            measure(i < 0 ? nullptr : &reads, [&] { return bareRead(display.get(), window); });
        };
        if (i % 2 == 0) {
            windowPixels();
            readAlone();
        } else {
            readAlone();
            windowPixels();
        }
    }

    std::printf("Chat capture: a %dx%d window under openbox, %d runs each (ms)\n\n", kWindowSize.width(),
                kWindowSize.height(), runs);
    std::printf("  %-44s %9s %9s %11s %11s %11s\n", "", "median", "p95", "stall med", "stall p95", "stall max");
    print("ChatWindowCapture::capture", ours);
    print("bare: XGetImage + scaled + one JPEG at 78", bare);
    const double ratio = percentile(ours.ms, 0.5) / percentile(bare.ms, 0.5);
    std::printf("  %-44s %9.2f %9.2f   (goal: under %.1f)\n", "ratio (ours / bare)", ratio,
                percentile(ours.ms, 0.95) / percentile(bare.ms, 0.95), kRatioGoal);
    std::printf("  of the capture, on the main thread:\n");
    print("  EwmhWindowList::onScreenWindows", list);
    print("  EwmhWindowList::windowPixels", pixels);
    print("  bare: XGetImage alone", reads);
    const QSize ourSize = QImage::fromData(ourJpeg).size();
    const QSize bareSize = QImage::fromData(bareJpeg).size();
    std::printf("\n  pictures: ours %dx%d, %lld bytes; bare %dx%d, %lld bytes\n", ourSize.width(), ourSize.height(),
                static_cast<long long>(ourJpeg.size()), bareSize.width(), bareSize.height(),
                static_cast<long long>(bareJpeg.size()));
    std::printf("stall: the longest gap between 1 ms ticks on the main thread, less 1 ms\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const std::optional<int> runsGiven = runsOption(argc, argv, kDefaultRuns, "bench_chat_capture");
    if (!runsGiven)
        return 2;
    const int runs = *runsGiven;
    try {
        return run(runs);
    } catch (const BenchError& error) {
        std::fprintf(stderr, "bench_chat_capture: %s\n", qPrintable(error.description()));
        return 1;
    }
}
