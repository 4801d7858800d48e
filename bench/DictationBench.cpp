// The time from the second press of the hotkey (its release) to the text in the target field, with the
// stand-in answering at once, against what the road must wait by its own rules: nothing when the target
// is still in front, the 0.2 s activation wait when another window came to the front meanwhile. Beside
// them, a bare paste: this process puts the text on the clipboard and sends Ctrl+V itself. Run it
// through scripts/bench-dictation (a private desktop: X server, sound server, keyring).
// Last, a dictation whose corrections are the worst their bound allows: the application's longest main-thread stall
// meanwhile (the longest wait for its window to answer a _NET_WM_PING, which Qt answers on the main thread), against
// the time that post-processing takes by itself in this process.
#include "bench/ProgramRun.h"
#include "bench/SpawnedProcess.h"
#include "bench/WindowWatcher.h"
#include "domain/dictation/TextPostProcessing.h"
#include "domain/settings/AppSettings.h"
#include "support/TestCertificates.h"

#include "StandinServer.h"

#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr unsigned kRightSuper = 134;
constexpr int kDefaultRuns = 15;

// Doesn't return, so the code after a check can rely on what was checked. The exit status is 1.
void fail(const char* what)
{
    std::fprintf(stderr, "bench_dictation: %s\n", what);
    std::exit(1);
}

struct Figures
{
    std::vector<double> ms;
    // Sorts a copy, so the runs stay in the order they were taken. The element at size / 2 is the
    // eighth of fifteen; with an even count it is the upper of the middle two. No values give 0.
    double median() const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    double p95() const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        // The position is cut down to a whole number: 15 runs give 14.25, so index 14, the largest
        // value; 30 runs give 28.5, so index 28, the second largest.
        return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.95))];
    }
};

// Holds the target window, its text field and the decoy process. The server and the display belong
// to main(), which closes the display before this object is destroyed, so the destructor must not
// use it.
class Bench
{
public:
    Bench(StandinServer& server, Display* display) : m_server(server), m_display(display)
    {
        m_target.setWindowTitle(u"target"_s);
        (new QVBoxLayout(&m_target))->addWidget(m_field);
        m_target.resize(400, 80);
        // Another application: the injector tells applications apart by their process.
        m_decoy.start(QCoreApplication::applicationFilePath(), {u"--decoy"_s});
        // dictation() finds the decoy by its title, so its window has to be there before the first
        // run.
        WindowWatcher watcher;
        if (!watcher.waitForMappedWindow(u"decoy"_s, WindowWatcher::Clock::now() + 10s, [] { return true; }))
            fail("the decoy window did not appear");
    }
    ~Bench()
    {
        // The decoy sits in its event loop until it is ended from outside. Waiting for the end
        // keeps the QProcess from being destroyed while its program still runs.
        m_decoy.kill();
        m_decoy.waitForFinished(3000);
    }

    // Takes a keycode, not a keysym. The last argument of XTestFakeKeyEvent is a delay, and
    // CurrentTime, being 0, means none.
    void key(unsigned keycode, bool down)
    {
        XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
        // Xlib collects requests in a buffer; without the flush the key could stay there while the
        // caller waits for its effect.
        XFlush(m_display);
    }

    void bringForward(QWidget& window)
    {
        window.show();
        window.raise();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            fail("a window of the bench did not come to the front");
    }

    // One dictation; the time from the second release to the text in the field.
    double dictation(const QString& speech, bool targetLeavesTheFront)
    {
        m_field->clear();
        bringForward(m_target);
        m_field->setFocus();
        // The server's list keeps the requests of earlier runs, so a new recording shows only as a
        // count above this one.
        const qsizetype before = m_server.requestsTo(u"api/client/asr/stream"_s).size();
        key(kRightSuper, true);
        key(kRightSuper, false);
        // The tone is played only once the application has opened its stream, so its start isn't
        // lost to a recording that has yet to begin.
        if (!QTest::qWaitFor([&] { return m_server.requestsTo(u"api/client/asr/stream"_s).size() > before; }, 10000))
            fail("no recording started");
        if (!runProgram(u"paplay"_s, {u"--device=vsink"_s, speech}))
            fail("paplay failed");
        if (targetLeavesTheFront) {
            if (!runProgram(u"xdotool"_s, {u"search"_s, u"--name"_s, u"^decoy$"_s, u"windowactivate"_s, u"--sync"_s}))
                fail("the decoy did not come to the front");
            // xdotool knows that the decoy is active, but this process learns that its own window
            // lost the front only through its event loop.
            if (!QTest::qWaitFor([&] { return !m_target.isActiveWindow(); }, 3000))
                fail("the target stayed in front");
        }
        key(kRightSuper, true);
        QTest::qWait(30);
        QElapsedTimer timer;
        // The clock starts right after the release is sent, so neither the 30 ms hold nor the
        // sending counts.
        key(kRightSuper, false);
        timer.start();
        // The field was emptied at the start, so any text in it is the paste. The field lives in
        // this process, and the paste reaches it only while events are processed here.
        while (m_field->text().isEmpty()) {
            if (timer.elapsed() > 20000)
                fail(targetLeavesTheFront ? "nothing was pasted (target not in front)" : "nothing was pasted");
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // The clipboard comes back 0.45 s after the paste: let that pass before the next run.
        QTest::qWait(700);
        return ms;
    }

    // This process puts the text on the clipboard and sends Ctrl+V into its own field.
    double barePaste(const QString& text)
    {
        m_field->clear();
        bringForward(m_target);
        m_field->setFocus();
        // XTest takes keycodes, which depend on the keyboard mapping, so both are looked up from
        // their keysyms.
        const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
        const KeyCode v = XKeysymToKeycode(m_display, XK_v);
        QElapsedTimer timer;
        // Started before the clipboard is set, so the figure includes handing over the text as
        // well as the keys.
        timer.start();
        QGuiApplication::clipboard()->setText(text);
        // Control has to be down before V and up after it, or the field would get a plain letter.
        XTestFakeKeyEvent(m_display, control, True, CurrentTime);
        XTestFakeKeyEvent(m_display, v, True, CurrentTime);
        XTestFakeKeyEvent(m_display, v, False, CurrentTime);
        XTestFakeKeyEvent(m_display, control, False, CurrentTime);
        XFlush(m_display);
        // This process both owns the clipboard and receives the paste, so its event loop has to
        // run for the text to arrive.
        while (m_field->text().isEmpty()) {
            if (timer.elapsed() > 5000)
                fail("the bare paste did not arrive");
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        }
        return double(timer.nsecsElapsed()) / 1e6;
    }

private:
    StandinServer& m_server;
    Display* m_display;
    QWidget m_target;
    // Built with m_target as its parent, so m_target must stay declared above it. The parent also
    // deletes the field.
    QLineEdit* m_field = new QLineEdit(&m_target);
    QProcess m_decoy;
};

// Pings a window again and again from a thread and a connection of its own; the longest wait for an answer.
class PingWatch
{
public:
    explicit PingWatch(unsigned long window) : m_thread([this, window] { run(window); }) {}
    // The thread looks at m_stop at least between its 5 ms polls, so the join is short even when
    // the window doesn't answer.
    ~PingWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    // The thread holds this object's address, so the object must not be copied.
    PingWatch(const PingWatch&) = delete;
    PingWatch& operator=(const PingWatch&) = delete;

    // Can be read while the thread still runs, as the value is atomic.
    double longestMs() const { return double(m_longestNs.load()) / 1e6; }

private:
    void run(unsigned long window)
    {
        // A connection of its own keeps the replies out of Qt's event queue and the bench's
        // display out of this thread.
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            fail("the ping has no X display");
        const Window root = DefaultRootWindow(display);
        // Qt sends its answers to the root window, to those listening for the root's own changes.
        XSelectInput(display, root, StructureNotifyMask);
        const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
        long serial = 0;
        while (!m_stop) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(ping);
            // The answer carries this number back, which ties it to this ping and not to another
            // one seen on the root window.
            event.xclient.data.l[1] = ++serial;
            event.xclient.data.l[2] = long(window);
            XSendEvent(display, window, False, NoEventMask, &event);
            XFlush(display);
            const auto sent = std::chrono::steady_clock::now();
            bool answered = false;
            while (!answered && !m_stop) {
                // Empties the whole queue, as other changes of the root window arrive here too.
                // Once the answer is found, later events in the queue don't undo it.
                while (XPending(display)) {
                    XEvent reply;
                    XNextEvent(display, &reply);
                    answered = answered || (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                                            Atom(reply.xclient.data.l[0]) == ping && reply.xclient.data.l[1] == serial);
                }
                if (!answered) {
                    // Wakes as soon as the connection has data, and otherwise after 5 ms so that
                    // m_stop is seen.
                    pollfd ready{ConnectionNumber(display), POLLIN, 0};
                    poll(&ready, 1, 5);
                }
            }
            const auto waited = std::chrono::steady_clock::now() - sent;
            // A ping cut off by m_stop has no answer and isn't counted. dictation() waits another
            // 700 ms after the paste, which leaves time for a late answer to come in. Only this
            // thread writes the value, so reading and then storing it loses nothing.
            if (answered)
                m_longestNs = std::max<long long>(m_longestNs.load(), waited.count());
            // Keeps the pings from flooding the window; a stall that begins in this pause is
            // measured about 1 ms short.
            std::this_thread::sleep_for(1ms);
        }
        XCloseDisplay(display);
    }

    std::atomic<bool> m_stop = false;
    std::atomic<long long> m_longestNs = 0;
    std::thread m_thread;
};

// Corrections that a dictated "极限" sets off: a chain doubles it up to 2^19 letters, eight pairs rewrite all of them
// back and forth, and the last removes them, so that what is delivered is short.
QList<CorrectionEntry> worstCaseCorrections()
{
    QList<CorrectionEntry> rules{{QUuid::createUuid(), u"极限"_s, u"a"_s}};
    // Nineteen rules, from a to bb up to s to tt. One a becomes 2 b, then 4 c, and at the end 2^19
    // = 524,288 t. Each rule needs the output of the one before, so the order of the list matters.
    for (char16_t letter = u'a'; letter < u'a' + 19; ++letter)
        rules.append({QUuid::createUuid(), QString(QChar(letter)), QString(2, QChar(letter + 1))});
    // Sixteen full rewrites that keep the length; with the removal below that makes the 17 named
    // in the printed heading.
    for (int round = 0; round < 8; ++round) {
        rules.append({QUuid::createUuid(), u"t"_s, u"u"_s});
        rules.append({QUuid::createUuid(), u"u"_s, u"t"_s});
    }
    rules.append({QUuid::createUuid(), u"t"_s, QString()});
    return rules;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption runsOption(u"runs"_s, u"Dictations of each kind."_s, u"n"_s,
                                        QString::number(kDefaultRuns));
    const QCommandLineOption decoyOption(u"decoy"_s, u"Show the other application's window and wait."_s);
    parser.addOptions({runsOption, decoyOption});
    parser.process(application);
    // Text that is no number parses as 0, so it gives one run, as do zero and negative numbers.
    const int runs = std::max(1, parser.value(runsOption).toInt());
    // Handled before anything else is started, so the decoy process only shows its window and
    // brings up no server or window manager of its own.
    if (parser.isSet(decoyOption)) {
        QWidget decoy;
        decoy.setWindowTitle(u"decoy"_s);
        decoy.resize(300, 80);
        decoy.move(600, 400);
        decoy.show();
        return QApplication::exec();
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display)
        fail("no X display");
    QProcess windowManager;
    windowManager.start(u"openbox"_s, {});
    QTest::qWait(500);

    const TestCertificates& certificates = TestCertificates::get();
    if (!certificates.isValid())
        fail("no test certificates");
    StandinServer server;
    if (!server.listenTls(certificates.certPem, certificates.keyPem))
        fail("the stand-in did not start");
    // The same text that barePaste() gets, so both roads are asked for equally long text. None of
    // the corrections' search texts occurs in it, so these runs don't set off the chain.
    server.setTranscript(u"这是一次测速听写"_s);

    QTemporaryDir folder;
    // A 440 Hz tone of 0.6 s, made once and played again in each dictation.
    const QString speech = folder.filePath(u"tone.wav"_s);
    if (!runProgram(u"sox"_s, {u"-n"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"2"_s, speech, u"synth"_s, u"0.6"_s, u"sine"_s,
                               u"440"_s, u"vol"_s, u"0.5"_s}))
        fail("sox could not make the tone");

    // A stored session the stand-in accepts.
    if (!runProgram(u"secret-tool"_s,
                    {u"store"_s, u"--label=bench"_s, u"service"_s, u"vorereve.mac.credentials.v2"_s, u"account"_s,
                     u"credentials"_s},
                    server.issueStoredCredentials()))
        fail("secret-tool could not store the session");

    // Kept for later as well: the same rules are timed in this process beside the application.
    const QList<CorrectionEntry> corrections = worstCaseCorrections();
    {
        QJsonArray stored;
        for (const CorrectionEntry& rule : corrections)
            stored.append(rule.toJson());
        // Opening a file for writing doesn't create its folders. The path lies under the
        // XDG_DATA_HOME given to the application below, and the file is written before the
        // application starts.
        QDir().mkpath(folder.filePath(u"data/Zovevide"_s));
        QFile file(folder.filePath(u"data/Zovevide/corrections.json"_s));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(stored).toJson()) < 0)
            fail("the corrections could not be written");
    }

    // Starts from this process's environment, so the child keeps the display and sound server, and
    // only the server address, certificates and folders are replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"ZOVEVIDE_BASE_URL"_s, server.baseUrl().toString());
    environment.insert(u"ZOVEVIDE_EXTRA_CA_CERTS"_s, certificates.caPem);
    environment.insert(u"XDG_DATA_HOME"_s, folder.filePath(u"data"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, folder.filePath(u"cache"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, folder.filePath(u"config"_s));
    SpawnedProcess app(QStringLiteral(ZV_APP_EXECUTABLE), environment, folder.filePath(u"app.log"_s));
    WindowWatcher watcher;
    // The window found here is also the one that PingWatch pings later.
    const std::optional<WindowWatcher::Sighting> appWindow =
        watcher.waitForMappedWindow(u"声笺"_s, WindowWatcher::Clock::now() + 30s, [&app] { return app.isRunning(); });
    if (!appWindow)
        fail("the application showed no window");
    // A request to this address shows that the stored session is in use, so the first dictation
    // doesn't have to wait for it.
    if (!QTest::qWaitFor([&] { return !server.requestsTo(u"api/client/activity"_s).isEmpty(); }, 20000))
        fail("the stored session was not restored");

    Bench bench(server, display);
    Figures inFront, activated, bare;
    // The three kinds take turns within each round, so a slow spell of the machine doesn't fall on
    // one kind alone.
    for (int i = 0; i < runs; ++i) {
        inFront.ms.push_back(bench.dictation(speech, false));
        activated.ms.push_back(bench.dictation(speech, true));
        bare.ms.push_back(bench.barePaste(u"这是一次测速听写"_s));
    }

    // The worst-case corrections, with the application's main thread watched; post-processing alone beside it.
    const QString worstSpeech = u"极限测速"_s;
    // This text contains the word that sets off the chain of corrections.
    server.setTranscript(worstSpeech);
    std::vector<double> worstStalls, worstRoads, alone;
    for (int i = 0; i < runs; ++i) {
        {
            // Lives only as long as the dictation: the block's end joins the thread, so no pings
            // run while post-processing is timed below.
            PingWatch pings(appWindow->window);
            worstRoads.push_back(bench.dictation(speech, false));
            worstStalls.push_back(pings.longestMs());
        }
        const TextPostProcessing processing{AppSettings().inputMode == InputMode::lightFormatting, corrections, {}};
        QElapsedTimer timer;
        timer.start();
        // The text goes from 极限测速 to a测速, then to 524,288 t before 测速, and ends as 测速. Any other
        // result means that the rules did not all run, and the time would not be that of the worst
        // case.
        if (processing.apply(worstSpeech) != u"测速"_s)
            fail("the worst-case corrections did not give the expected text");
        alone.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("second release → text in the field, %d dictations each (stand-in answering at once)\n", runs);
    std::printf("%-44s %10s %10s %14s %8s\n", "", "median", "p95", "fixed waits", "ratio");
    std::printf("%-44s %7.1f ms %7.1f ms %11.1f ms %8s\n", "target still in front", inFront.median(), inFront.p95(),
                0.0, "-");
    // The ratio sets the median against the 200 ms wait: a median of 260 ms prints 1.30. The row
    // above has no wait to divide by and prints a dash.
    std::printf("%-44s %7.1f ms %7.1f ms %11.1f ms %8.2f\n", "another window in front (activation wait)",
                activated.median(), activated.p95(), 200.0, activated.median() / 200.0);
    std::printf("%-44s %7.1f ms %7.1f ms\n", "bare paste (clipboard + Ctrl+V, this process)", bare.median(),
                bare.p95());
    const Figures stalls{worstStalls}, roads{worstRoads}, processingAlone{alone};
    std::printf("\nworst-case corrections (2^19 letters rewritten 17 times), %d dictations\n", runs);
    std::printf("%-44s %7.1f ms %7.1f ms\n", "post-processing alone (this process)", processingAlone.median(),
                processingAlone.p95());
    // The lower bound of 0.001 ms keeps the division from ever meeting zero.
    std::printf("%-44s %7.1f ms %7.1f ms %14s %8.2f\n", "application's longest main-thread stall", stalls.median(),
                stalls.p95(), "", stalls.median() / std::max(0.001, processingAlone.median()));
    std::printf("%-44s %7.1f ms %7.1f ms\n", "second release → text in the field", roads.median(), roads.p95());

    // The application is asked to end first, while its server, its folder and the window manager
    // are still there.
    app.sendSignal(SIGTERM);
    app.waitForExit(5s);
    windowManager.terminate();
    windowManager.waitForFinished(3000);
    XCloseDisplay(display);
    return 0;
}
