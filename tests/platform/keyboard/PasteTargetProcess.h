#pragma once

// What the paste tests against X11 share: the paste target programs and their line protocol, the
// clipboard as another application sees it, and the window manager the targets run under.
#include "domain/core/AppError.h"
#include "domain/core/Clock.h"
#include "platform/desktop/QClipboardPasteboard.h"
#include "platform/keyboard/TextInjector.h"
#include "platform/x11/EwmhApplicationActivation.h"
#include "platform/x11/EwmhFrontApplication.h"
#include "platform/x11/X11PermissionProbe.h"
#include "platform/x11/XInputKeyboard.h"
#include "support/TestSupport.h"

#include "platform/x11/X11TestSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <signal.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using Formats = QMap<QString, QByteArray>;

// A password copied in a password manager: its text, and the hint that asks clipboard histories not to keep it.
inline const Formats copiedPassword{{QStringLiteral("text/plain"), QByteArrayLiteral("hunter2-密码")},
                                    {QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret")}};

inline QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline void xdotool(const QStringList& arguments)
{
    ASSERT_TRUE(runProgram(QStringLiteral("xdotool"), arguments)) << arguments.join(u' ').toStdString();
}

// As a user would with a click (xdotool asks the window manager the way a pager does); a window
// manager that has just started may let an early request pass, so it is asked again.
inline bool bringWindowToFront(EwmhFrontApplication& frontApplication, quint32 window)
{
    QElapsedTimer sinceAsked;
    return waitUntil(
        [&] {
            const std::optional<RunningApplication> front = frontApplication.frontmostApplication();
            if (front && front->windowID == window)
                return true;
            if (!sinceAsked.isValid() || sinceAsked.elapsed() > 300) {
                runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(window)});
                sinceAsked.start();
            }
            return false;
        },
        15000);
}

// A paste into a target the machine holds up: the target is stopped from just before the injection starts and runs
// again `stoppedMs` after it (at once where nothing is given). `signal` sends the target a signal; `sincePaste` starts
// as the injection does.
struct StoppedPaste
{
    std::shared_ptr<TaskOutcome<void>> outcome;
    QElapsedTimer sincePaste;
};
inline StoppedPaste injectWhileStopped(TextInjector& injector, const QString& text, std::optional<int> stoppedMs,
                                       const std::function<void(int)>& signal)
{
    StoppedPaste paste;
    if (stoppedMs)
        signal(SIGSTOP);
    paste.sincePaste.start();
    paste.outcome = startTask(injector.inject(text, true));
    if (stoppedMs) {
        waitUntil([&] { return paste.sincePaste.elapsed() >= *stoppedMs; }, *stoppedMs + 1000);
        signal(SIGCONT);
    }
    return paste;
}

inline std::string failureText(const TaskOutcome<void>& outcome)
{
    try {
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    } catch (const std::exception& error) {
        return describeError(error).toStdString();
    }
    return {};
}

// The helper application (PasteTarget.cpp) and its line protocol; or, with its program named, the plain Xlib
// target (XlibPasteTarget.cpp), which speaks part of it.
class PasteTarget
{
public:
    explicit PasteTarget(const QStringList& arguments = {}, const QString& program = QStringLiteral(ZV_PASTE_TARGET))
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_process.start(program, arguments);
    }
    ~PasteTarget() { quit(); }

    bool waitForWindow()
    {
        return waitUntil([this] { return m_window != 0; }, 10000);
    }
    // A clipboard history (the argument "manager") has no window.
    bool waitForReady()
    {
        return waitUntil([this] { return m_ready; }, 10000);
    }
    quint32 window() const { return m_window; }
    qint64 processID() const { return m_process.processId(); }
    QString text() const { return m_text; }
    QString secondText() const { return m_secondText; }
    // How many times another application was handed data of this one's clipboard.
    int served() const { return m_served; }
    // A clipboard history read a clipboard that asked histories not to keep it.
    bool keptHint() const { return m_keptHint; }
    // How many times a clipboard history took the clipboard over with a copy of what it read.
    int tookOver() const { return m_tookOver; }
    // What a viewer (see actAsViewer) read of each new clipboard, in order.
    QStringList viewerReads() const { return m_viewerReads; }
    // How many paste keystrokes a viewer sent on to the remote side.
    int forwarded() const { return m_forwarded; }
    // What each answer to a paste's requests brought the plain Xlib target that asks only for Latin-1 text
    // (--string-only, --multiple-string), in order: nothing for a refusal.
    QList<std::optional<QString>> answers() const { return m_answers; }

    // Opens the application's second window; its id, 0 when it did not come.
    quint32 openSecondWindow()
    {
        send("second");
        waitUntil([this] { return m_secondWindow != 0; }, 10000);
        return m_secondWindow;
    }

    // SIGSTOP and SIGCONT: a target the machine holds up (quit() ends a stopped one by force).
    void signal(int number) { ::kill(pid_t(processID()), number); }

    // For an owner that no longer answers.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    void quit()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }

    // The target's own copy: it owns the clipboard afterwards. No formats empties it.
    bool copy(const Formats& formats) { return own(formats, formats.isEmpty() ? "clear" : "copy"); }
    // Owns the primary selection with the formats, as a program where the user selected text.
    bool select(const Formats& formats) { return own(formats, "select"); }
    bool resetText() { return command("reset"); }
    // Owns the clipboard with the formats (text/plain of `bigSize` bytes when set) and never answers
    // for their data.
    bool hang(const Formats& formats) { return own(formats, "hang"); }
    bool copyLarge(const QString& mimeType, qint64 size)
    {
        send("big " + mimeType.toUtf8() + ' ' + QByteArray::number(size));
        return command("copy");
    }
    bool copyImage(const QImage& image) { return command("image " + encoded(image, "PNG").toBase64()); }
    // Each Ctrl press keeps the target's event loop busy that long.
    bool busyOnControl(int ms) { return command("busy " + QByteArray::number(ms)); }
    // From now on the target reads every new clipboard as soon as it hears of it.
    bool readEveryClipboard() { return command("watch"); }
    // From now on the target is a remote-desktop or virtual-machine viewer: it reads every new clipboard once,
    // as soon as it hears of it, and its keys go to the remote side (a paste fetches nothing here).
    bool actAsViewer() { return command("viewer"); }
    // From now on the target copies the text of its field whenever a paste changes it.
    bool copyWhatIsPasted() { return command("echo"); }
    // Owns the clipboard with a list of that many formats.
    bool offerFormats(int count) { return command("formats " + QByteArray::number(count)); }

private:
    void send(const QByteArray& line) { m_process.write(line + '\n'); }

    bool own(const Formats& formats, const QByteArray& how)
    {
        for (auto it = formats.cbegin(); it != formats.cend(); ++it)
            send("format " + it.key().toUtf8() + ' ' + it.value().toBase64());
        return command(how);
    }

    bool command(const QByteArray& line)
    {
        m_acks = 0;
        send(line);
        return waitUntil([this] { return m_acks == 1; }, 10000);
    }

    void read()
    {
        while (m_process.canReadLine()) {
            const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
            const QByteArray& kind = words.first();
            if (kind == "window") {
                m_window = words.value(1).toUInt();
            } else if (kind == "second") {
                m_secondWindow = words.value(1).toUInt();
            } else if (kind == "text") {
                m_text = QString::fromUtf8(QByteArray::fromBase64(words.value(1)));
            } else if (kind == "text2") {
                m_secondText = QString::fromUtf8(QByteArray::fromBase64(words.value(1)));
            } else if (kind == "served") {
                ++m_served;
            } else if (kind == "kept") {
                m_keptHint = m_keptHint || words.value(1).split(',').contains("x-kde-passwordManagerHint");
            } else if (kind == "took") {
                ++m_tookOver;
            } else if (kind == "read") {
                m_viewerReads.append(QString::fromUtf8(QByteArray::fromBase64(words.value(1))));
            } else if (kind == "answer") {
                m_answers.append(QString::fromUtf8(QByteArray::fromBase64(words.value(1))));
            } else if (kind == "refused") {
                m_answers.append(std::nullopt);
            } else if (kind == "forwarded") {
                ++m_forwarded;
            } else if (kind == "ready") {
                m_ready = true;
            } else if (kind == "ok") {
                ++m_acks;
            }
        }
    }

    QProcess m_process;
    quint32 m_window = 0;
    quint32 m_secondWindow = 0;
    QString m_text;
    QString m_secondText;
    int m_acks = 0;
    int m_served = 0;
    int m_tookOver = 0;
    QStringList m_viewerReads;
    int m_forwarded = 0;
    QList<std::optional<QString>> m_answers;
    bool m_keptHint = false;
    bool m_ready = false;
};

// The clipboard's data formats as an application that pastes now gets them. Our own event loop runs
// meanwhile: it serves the clipboard when we own it.
inline std::optional<Formats> clipboardSeenFromElsewhere()
{
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QStringLiteral(ZV_PASTE_TARGET), {QStringLiteral("dump")});
    QByteArray output;
    QObject::connect(&reader, &QProcess::readyReadStandardOutput, [&] { output += reader.readAllStandardOutput(); });
    if (!waitUntil([&] { return reader.state() == QProcess::NotRunning; }, 10000)) {
        reader.kill();
        reader.waitForFinished(1000);
        return std::nullopt;
    }
    output += reader.readAllStandardOutput();
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        return std::nullopt;
    Formats formats;
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && words[0] == "format")
            formats.insert(QString::fromUtf8(words[1]), QByteArray::fromBase64(words[2]));
    }
    return formats;
}

// The time from `since` until the clipboard, as another application sees it, holds `formats`: when the reading that
// first saw them ended. Nothing within the bound.
inline std::optional<qint64> msUntilClipboardHolds(const Formats& formats, const QElapsedTimer& since, int limitMs)
{
    std::optional<qint64> at;
    waitUntil(
        [&] {
            if (clipboardSeenFromElsewhere() != formats)
                return false;
            at = since.elapsed();
            return true;
        },
        limitMs);
    return at;
}

// EWMH's test: the manager's check window exists and names itself.
inline bool windowManagerRunning(Display* display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto checkWindow = [&](Window window) -> Window {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data);
        const Window found = data && items == 1 ? Window(*reinterpret_cast<const long*>(data)) : 0;
        if (data)
            XFree(data);
        return found;
    };
    // A manager that went away leaves the root's property behind with its window gone.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window window = checkWindow(DefaultRootWindow(display));
    const bool running = window != 0 && checkWindow(window) == window;
    XSync(display, False);
    XSetErrorHandler(previous);
    return running;
}

// Starts openbox unless a window manager runs already; the one started, to be stopped by the caller.
inline BackgroundProcess* startWindowManagerUnlessRunning()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    BackgroundProcess* started = nullptr;
    if (!windowManagerRunning(display)) {
        started = new BackgroundProcess;
        started->process().setStandardOutputFile(QProcess::nullDevice());
        started->process().setStandardErrorFile(QProcess::nullDevice());
        started->process().start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        waitUntil([&] { return windowManagerRunning(display); }, 10000);
    }
    XCloseDisplay(display);
    return started;
}

inline bool waitForWindowManager()
{
    Display* display = XOpenDisplay(nullptr);
    const bool running = display && waitUntil([&] { return windowManagerRunning(display); }, 10000);
    if (display)
        XCloseDisplay(display);
    return running;
}

// A fixture for pasting into other applications: one window manager for the suite (started unless one runs
// already), and the injector with the desktop's own facilities, as the application makes it.
class X11PasteFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { windowManager = startWindowManagerUnlessRunning(); }

    static void TearDownTestSuite()
    {
        delete windowManager;
        windowManager = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(waitForWindowManager()) << "these tests need openbox"; }

    std::unique_ptr<TextInjector> makeInjector()
    {
        return std::make_unique<TextInjector>(&m_keyboard, std::make_unique<QClipboardPasteboard>(),
                                              &m_frontApplication, std::make_unique<EwmhApplicationActivation>(),
                                              m_permissions, Clock::system());
    }

    static inline BackgroundProcess* windowManager = nullptr;
    XInputKeyboard m_keyboard;
    EwmhFrontApplication m_frontApplication;
    X11PermissionProbe m_permissions;
    std::unique_ptr<TextInjector> m_injector = makeInjector();
};
