// What the tests against real applications share: an application in a process group of its own, ended with
// everything it started; a home of the test's own; the fixture that makes an application's front window the
// injector's target.
#pragma once

#include "platform/keyboard/TextInjectionError.h"
#include "platform/keyboard/TextInjector.h"
#include "support/ProcessTree.h"
#include "support/TestSupport.h"

#include "PasteTargetProcess.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <chrono>
#include <climits>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace realtargets {

// A paste's ending by name ("pasted" where it failed with nothing), so that a wrong ending reads as what it was.
inline std::string endingName(std::optional<TextInjectionError::Code> failure)
{
    using Code = TextInjectionError::Code;
    if (!failure)
        return "pasted";
    switch (*failure) {
    case Code::accessibilityRequired:
        return "accessibilityRequired";
    case Code::clipboardWriteFailed:
        return "clipboardWriteFailed";
    case Code::targetUnavailable:
        return "targetUnavailable";
    case Code::cannotPostEvent:
        return "cannotPostEvent";
    case Code::noPasteShortcut:
        return "noPasteShortcut";
    case Code::nestedDisplay:
        return "nestedDisplay";
    case Code::selectionOnly:
        return "selectionOnly";
    case Code::selectionOnlyClipboardChanged:
        return "selectionOnlyClipboardChanged";
    case Code::selectionOnlyClipboardSynchronized:
        return "selectionOnlyClipboardSynchronized";
    case Code::cannotTakeText:
        return "cannotTakeText";
    case Code::notTaken:
        return "notTaken";
    case Code::clipboardChanged:
        return "clipboardChanged";
    case Code::selectionNotHeld:
        return "selectionNotHeld";
    case Code::browserReadOnly:
        return "browserReadOnly";
    }
    return "an unnamed failure";
}

// The primary selection's text in UTF-8, as a program pasting it with the middle button asks for it; nothing where
// nobody owns it or its owner refuses. Our event loop runs meanwhile: the injector here may be its owner.
inline std::optional<QByteArray> primarySelectionText()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    const auto closeDisplay = qScopeGuard([display] { XCloseDisplay(display); });
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "ZV_PRIMARY", False);
    XConvertSelection(display, XA_PRIMARY, utf8String, property, window, CurrentTime);
    XFlush(display);
    XEvent event{};
    if (!waitUntil([&] { return XCheckTypedWindowEvent(display, window, SelectionNotify, &event) == True; }, 10000) ||
        event.xselection.property == None)
        return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items,
                       &after, &data);
    // A dictation is far below the size an owner hands over in pieces (INCR).
    std::optional<QByteArray> text;
    if (data && type == utf8String && format == 8)
        text = QByteArray(reinterpret_cast<const char*>(data), qsizetype(items));
    if (data)
        XFree(data);
    return text;
}

// How an injection ended, by name.
inline std::string endingOf(const TaskOutcome<void>& outcome)
{
    if (!outcome.finished)
        return "still running";
    if (!outcome.error)
        return "pasted";
    try {
        std::rethrow_exception(outcome.error);
    } catch (const TextInjectionError& error) {
        return endingName(error.code());
    } catch (const std::exception& error) {
        return std::string("another error: ") + error.what();
    }
}

using namespace Qt::Literals::StringLiterals;

// What a loaded machine (twice `nproc` busy loops beside the test) may add to a time the injector's design sets: the
// target and the injector run late, and each look at the clipboard starts a program. A bound on when the earlier
// clipboard comes back is the design's time for the target plus this.
inline constexpr std::chrono::milliseconds loadedMachineRoom{2000};

inline int ms(std::chrono::milliseconds duration)
{
    return int(duration.count());
}

// An application that is not ours, started in a process group of its own with its standard error kept line by
// line, and ended with the object, group and all: SIGTERM (and SIGCONT, for a stopped one), then SIGKILL after a
// bound. A mark in the environment finds the helpers that leave the group (chromium's crash handlers start
// sessions of their own).
class ApplicationUnderTest
{
public:
    ApplicationUnderTest(const QString& program, const QStringList& arguments, QProcessEnvironment environment)
    {
        environment.insert(u"ZV_APPLICATION_UNDER_TEST"_s, m_mark);
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            while (m_process.canReadLine())
                m_errorLines.append(m_process.readLine().chopped(1));
        });
        m_process.setReadChannel(QProcess::StandardError);
        m_process.start(program, arguments);
        m_group = pid_t(m_process.processId());
    }
    ~ApplicationUnderTest() { end(); }
    ApplicationUnderTest(const ApplicationUnderTest&) = delete;
    ApplicationUnderTest& operator=(const ApplicationUnderTest&) = delete;

    qint64 processID() const { return m_process.processId(); }
    const QList<QByteArray>& errorLines() const { return m_errorLines; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    bool exitedNormally() const
    {
        return !running() && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    void signal(int number) { ::kill(pid_t(processID()), number); }
    // The process is one of the application's: in its group, or carrying its mark.
    bool includes(qint64 pid) const { return members().contains(pid_t(pid)); }

    void end()
    {
        if (m_group <= 0)
            return;
        signalAll(SIGTERM);
        signalAll(SIGCONT);
        if (!waitUntil([this] { return members().isEmpty(); }, 10000)) {
            signalAll(SIGKILL);
            waitUntil([this] { return members().isEmpty(); }, 5000);
        }
        m_process.waitForFinished(1000);
        m_group = 0;
    }

private:
    // Running, not a zombie, and in the group or carrying the mark.
    QList<pid_t> members() const
    {
        const QByteArray entry = "ZV_APPLICATION_UNDER_TEST=" + m_mark.toUtf8();
        QList<pid_t> found;
        const QList<pid_t> pids = ProcessTree::running().keys();
        for (const pid_t pid : pids) {
            if (pid == ::getpid())
                continue;
            QFile environment(u"/proc/%1/environ"_s.arg(pid));
            if (::getpgid(pid) == m_group ||
                (environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(entry)))
                found.append(pid);
        }
        return found;
    }

    void signalAll(int number) const
    {
        ::kill(-m_group, number);
        for (const pid_t pid : members())
            ::kill(pid, number);
    }

    const QString m_mark = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QProcess m_process;
    pid_t m_group = 0;
    QList<QByteArray> m_errorLines;
};

// Where the application keeps its settings and caches: a folder of the test's own, not the user's.
inline QProcessEnvironment environmentWithHome(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, home + u"/cache"_s);
    environment.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
    environment.insert(u"XDG_STATE_HOME"_s, home + u"/state"_s);
    return environment;
}

// The same for a desktop program: its settings in memory or under the test's home, no accessibility bus, and the
// UTF-8 locale GNOME Terminal's server insists on.
inline QProcessEnvironment programEnvironment(const QString& home)
{
    QProcessEnvironment environment = environmentWithHome(home);
    environment.insert(u"GSETTINGS_BACKEND"_s, u"memory"_s);
    environment.insert(u"NO_AT_BRIDGE"_s, u"1"_s);
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    return environment;
}

inline QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window's title as the window manager shows it.
inline QString windowTitle(quint32 window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                       XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after, &data);
    XSync(display, False);
    XSetErrorHandler(previous);
    const QString title = data ? QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(items)) : QString();
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return title;
}

class RealTargetsFixture : public X11PasteFixture
{
protected:
    void SetUp() override
    {
        X11PasteFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_owner.waitForWindow());
        ASSERT_TRUE(m_keyboard.start());
    }

    // Waits for the application's window to come to the front (a new window is given the focus) and makes it the
    // injector's target.
    bool targetFrontWindowOf(const ApplicationUnderTest& application, int timeoutMs)
    {
        const bool front = waitUntil(
            [&] {
                const std::optional<RunningApplication> found = m_frontApplication.frontmostApplication();
                return (found && found->processID == application.processID()) || !application.running();
            },
            timeoutMs);
        const std::optional<RunningApplication> found = m_frontApplication.frontmostApplication();
        if (!front || !found || found->processID != application.processID())
            return false;
        m_injector->setTargetApplication(found);
        return true;
    }

    // As targetFrontWindowOf, for an application whose windows belong to another of its processes (a server it
    // asks for them, the binary its launcher starts); with `titled`, the first of them whose title it takes.
    bool targetFrontWindowAmong(const ApplicationUnderTest& application, int timeoutMs,
                                const std::function<bool(const QString&)>& titled = {})
    {
        std::optional<RunningApplication> found;
        const bool front = waitUntil(
            [&] {
                found = m_frontApplication.frontmostApplication();
                return found && found->processID > 0 && application.includes(found->processID) &&
                       (!titled || titled(windowTitle(found->windowID)));
            },
            timeoutMs);
        if (!front)
            return false;
        m_injector->setTargetApplication(found);
        return true;
    }

    // A paste whose keystroke is timed: the design's times for the earlier clipboard count from it.
    struct TimedPaste
    {
        std::shared_ptr<TaskOutcome<void>> outcome;
        // Started right before the paste key goes out.
        std::shared_ptr<QElapsedTimer> sinceKeystroke;
    };
    TimedPaste injectTimed(const QString& text)
    {
        const auto sinceKeystroke = std::make_shared<QElapsedTimer>();
        return {startTask(m_injector->inject(text, true, {}, [sinceKeystroke] { sinceKeystroke->start(); })),
                sinceKeystroke};
    }

    // The clipboard, as another application sees it, holds `formats` again `bound` after `since` at the latest.
    static void expectBackWithin(const Formats& formats, const QElapsedTimer& since, std::chrono::milliseconds bound)
    {
        if (!since.isValid()) {
            ADD_FAILURE() << "nothing was pasted to count from";
            return;
        }
        // Looked at a while past the bound, to tell late from never.
        const std::optional<qint64> backAfter = msUntilClipboardHolds(formats, since, ms(bound) + 5000);
        EXPECT_TRUE(backAfter) << "the earlier clipboard did not come back";
        EXPECT_LE(backAfter.value_or(0), bound.count()) << "the earlier clipboard came back late";
    }

    // Waits, as long as the target may take to read the text, until it shows the paste (`shown`), then expects the
    // earlier clipboard back within the reading quiet after that: the target read the text before it showed it.
    // True where the paste showed.
    template<typename Shown>
    static bool expectShownThenBack(const TimedPaste& paste, Shown&& shown, const Formats& earlier)
    {
        const bool seen = waitUntil(std::forward<Shown>(shown),
                                    ms(TextInjector::takeInLimit + TextInjector::takeLimit + loadedMachineRoom));
        const qint64 readBy = paste.sinceKeystroke->isValid() ? paste.sinceKeystroke->elapsed() : 0;
        EXPECT_TRUE(seen) << "nothing was pasted; the injection: " << endingOf(*paste.outcome);
        if (seen) {
            expectBackWithin(earlier, *paste.sinceKeystroke,
                             std::chrono::milliseconds(readBy) + TextInjector::readingQuiet + loadedMachineRoom);
        }
        return seen;
    }

    // The owner copies the earlier clipboard, is seen to own it, and this process has heard that it lost it. The owner
    // claims with the time of the last event it heard of, which the X server refuses where the clipboard changed
    // later (a password the injector put back after the previous paste): a property changed on its window tells it
    // the time, and a later try takes. Where the injector put the same formats back, a reader gets them from this
    // process too: the owner's saying it served them tells whose they were. This process's notice of its loss may
    // still be on its way when the owner answers; and Qt ignores a loss that carries the time of its own claim (an
    // owner that heard of that claim in the same millisecond), believing for good that it owns the clipboard.
    // Once every notice sent has been handled, such a belief is forgotten, and the owner copies again.
    bool ownerCopies(const Formats& formats)
    {
        return waitUntil(
            [&] {
                const int served = m_owner.served();
                if (!m_owner.copy(formats) || clipboardSeenFromElsewhere() != formats ||
                    (!formats.isEmpty() && !waitUntil([&] { return m_owner.served() > served; }, 2000))) {
                    tellOwnerTheTime();
                    return false;
                }
                if (!handledEventsSentSoFar())
                    return false;
                if (!QGuiApplication::clipboard()->ownsClipboard())
                    return true;
                QGuiApplication::clipboard()->clear();
                return false;
            },
            30000);
    }

    QTemporaryDir m_home;
    // The program the earlier clipboard belongs to.
    PasteTarget m_owner;

private:
    // Sees a property of the root window change, which Qt watches on this process's X connection.
    class RootPropertyWatch : public QAbstractNativeEventFilter
    {
    public:
        RootPropertyWatch(quint32 root, quint32 property) : m_root(root), m_property(property) {}

        bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
        {
            if (eventType != "xcb_generic_event_t" ||
                (static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
            seen = seen || (notify->window == m_root && notify->atom == m_property);
            return false;
        }

        bool seen = false;

    private:
        const quint32 m_root;
        const quint32 m_property;
    };

    // This process's X connection has handled every event the server sent it before the call: the server sends a
    // connection its events in order, and a root property changed now comes after them.
    static bool handledEventsSentSoFar()
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        const Window root = DefaultRootWindow(display);
        const Atom property = XInternAtom(display, "ZV_HANDLED", False);
        RootPropertyWatch watch(static_cast<quint32>(root), static_cast<quint32>(property));
        QCoreApplication::instance()->installNativeEventFilter(&watch);
        XChangeProperty(display, root, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XSync(display, False);
        XCloseDisplay(display);
        const bool handled = waitUntil([&] { return watch.seen; }, 10000);
        QCoreApplication::instance()->removeNativeEventFilter(&watch);
        return handled;
    }

    // A property changed on the owner's window brings it an event of the server's time now.
    void tellOwnerTheTime()
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XChangeProperty(display, m_owner.window(), XInternAtom(display, "ZV_NOW", False), XA_STRING, 8, PropModeAppend,
                        nullptr, 0);
        XSync(display, False);
        XSetErrorHandler(previous);
        XCloseDisplay(display);
    }
};

} // namespace realtargets
