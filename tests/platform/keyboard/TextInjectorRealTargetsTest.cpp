// The text injector against real applications under openbox: chromium, whose browser process reads the
// clipboard at the keystroke with no time while a busy page pastes later, and mousepad (GTK 3), whose requests
// carry the time of the keystroke. The earlier clipboard is another program's (a paste_target).
#include "platform/keyboard/TextInjector.h"

#include "support/ProcessTree.h"
#include "support/TestSupport.h"

#include "PasteTargetProcess.h"
#include "platform/x11/X11TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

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
QProcessEnvironment environmentWithHome(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, home + u"/cache"_s);
    environment.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
    environment.insert(u"XDG_STATE_HOME"_s, home + u"/state"_s);
    return environment;
}

// A page with one focused text field that logs each of its values. Its keydown handler is busy that many
// milliseconds on Ctrl; the test sets that time by typing the digits and Enter, which also empties the field.
// Logged lines are prefixed "zv-" so that they are told from the page's own source, which chromium echoes.
const char* const busyPage = R"(<!doctype html><meta charset="utf-8"><title>busy page</title>
<textarea id="field" style="width:90vw;height:80vh"></textarea>
<script>
const field = document.getElementById('field');
let busyMs = 0, digits = '';
field.addEventListener('input', () => console.log('zv-value ' + encodeURIComponent(field.value)));
addEventListener('keydown', event => {
  if (event.key === 'Control') {
    const start = performance.now();
    while (performance.now() - start < busyMs) {}
  } else if (!event.ctrlKey && /^[0-9]$/.test(event.key)) {
    digits += event.key;
    event.preventDefault();
  } else if (!event.ctrlKey && event.key === 'Enter') {
    busyMs = Number(digits);
    digits = '';
    field.value = '';
    field.focus();
    event.preventDefault();
    console.log('zv-busy ' + busyMs);
  }
}, true);
addEventListener('load', () => { field.focus(); console.log('zv-loaded'); });
</script>)";

// The message of a console line of chromium's log ("[…:INFO:CONSOLE:1] "message", source: data:…", or
// "CONSOLE(1)]"); nothing for any other line. The source may quote the page, logged words and all.
std::optional<QString> consoleMessage(const QByteArray& line)
{
    const qsizetype header = line.indexOf(":INFO:CONSOLE");
    const qsizetype close = line.indexOf("] \"");
    if (!line.startsWith('[') || header < 0 || close < header || line.left(close).contains(' '))
        return std::nullopt;
    const qsizetype start = close + 3;
    const qsizetype end = line.indexOf("\", source: ", start);
    if (end < 0)
        return std::nullopt;
    return QString::fromUtf8(line.mid(start, end - start));
}

// Chromium in a network namespace of its own (nothing it tries reaches past it), showing the busy page as an
// application window: the page has the focus.
class Chromium
{
public:
    explicit Chromium(const QString& home) : m_application(u"unshare"_s, arguments(home), environmentWithHome(home)) {}

    ApplicationUnderTest& application() { return m_application; }

    // The page's console messages from the `from`th on.
    QStringList messages(qsizetype from = 0) const
    {
        QStringList found;
        for (const QByteArray& line : m_application.errorLines()) {
            if (const std::optional<QString> message = consoleMessage(line); message && message->startsWith(u"zv-"))
                found.append(*message);
        }
        return found.mid(from);
    }

    bool waitForMessage(const QString& message, qsizetype from, int timeoutMs)
    {
        return waitUntil([&] { return messages(from).contains(message) || !m_application.running(); }, timeoutMs) &&
               m_application.running();
    }

    // The field's value the first time it changed after the `from`th message.
    std::optional<QString> firstValueAfter(qsizetype from) const
    {
        for (const QString& message : messages(from)) {
            if (message.startsWith(u"zv-value "_s))
                return QUrl::fromPercentEncoding(message.mid(9).toUtf8());
        }
        return std::nullopt;
    }

    // The end of chromium's log: why it went, when it did.
    std::string logTail() const
    {
        QList<QByteArray> lines = m_application.errorLines();
        lines = lines.mid(std::max<qsizetype>(0, lines.size() - 20));
        return lines.join('\n').left(6000).toStdString();
    }

private:
    static QStringList arguments(const QString& home)
    {
        const QString page = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(busyPage)));
        return {u"--net"_s, u"--map-root-user"_s, u"chromium"_s,
                // Quiet and quick: no first-run pages, no keyring, nothing fetched in the background.
                u"--no-sandbox"_s, u"--user-data-dir="_s + home + u"/profile"_s, u"--disable-gpu"_s,
                u"--enable-logging=stderr"_s, u"--ozone-platform=x11"_s, u"--no-first-run"_s,
                u"--no-default-browser-check"_s, u"--password-store=basic"_s, u"--disable-background-networking"_s,
                u"--disable-component-update"_s, u"--disable-default-apps"_s, u"--disable-extensions"_s,
                u"--disable-sync"_s, u"--disable-features=Translate,MediaRouter"_s, u"--noerrdialogs"_s,
                u"--window-position=0,0"_s, u"--window-size=900,700"_s,
                u"--app=data:text/html;charset=utf-8,"_s + page};
    }

    ApplicationUnderTest m_application;
};

// The window's title as the window manager shows it.
QString windowTitle(quint32 window)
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

class TextInjectorRealTargetsTest : public X11PasteFixture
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

    QTemporaryDir m_home;
    // The program the earlier clipboard belongs to.
    PasteTarget m_owner;
};

} // namespace

// A page whose renderer is busy on the paste's Ctrl reads the clipboard when it gets to the paste, after the
// browser process has read it at the keystroke with no time: the dictation must still be there then. Chromium
// pastes nothing where the clipboard's owner is set (even anew, by the same window) while it reads for a paste.
// Ordinary earlier contents come back within 4 s of the paste all the same; a password is never what is pasted.
// One chromium serves every row: its start takes seconds.
TEST_F(TextInjectorRealTargetsTest, ChromiumPageBusyOnThePastesControlGetsTheDictation)
{
    const Formats ordinary{{u"text/plain"_s, "用户原来复制的 earlier"_ba},
                           {u"text/html"_s, "<i>用户原来复制的 earlier</i>"_ba}};
    struct Row
    {
        int busyMs;
        Formats before;
        bool comesBack;
    };
    const Row rows[] = {
        {0, ordinary, true},
        {600, ordinary, true},
        {2000, ordinary, true},
        {600, copiedPassword, false},
    };
    Chromium chromium(m_home.path());
    ASSERT_TRUE(chromium.waitForMessage(u"zv-loaded"_s, 0, 60000)) << chromium.logTail();
    ASSERT_TRUE(targetFrontWindowOf(chromium.application(), 30000)) << "chromium's window did not come forward";
    const quint32 window = m_injector->targetApplication()->windowID;
    const QString dictation = u"浏览器里的口述 dictation"_s;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.busyMs);
        SCOPED_TRACE(row.comesBack ? "ordinary earlier contents" : "a copied password");
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        const qsizetype from = chromium.messages().size();
        QStringList keys{u"key"_s};
        for (const QChar digit : QString::number(row.busyMs))
            keys.append(digit);
        xdotool(keys << u"Return"_s);
        ASSERT_TRUE(chromium.waitForMessage(u"zv-busy %1"_s.arg(row.busyMs), from, 10000))
            << "the page did not take the keys" << chromium.logTail();
        ASSERT_TRUE(m_owner.copy(row.before));

        QElapsedTimer sincePaste;
        sincePaste.start();
        const auto outcome = startTask(m_injector->inject(dictation, true));

        const bool pasted = waitUntil([&] { return chromium.firstValueAfter(from).has_value(); }, 10000);
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 10000));
        EXPECT_FALSE(outcome->error) << failureText(*outcome);
        // The next row starts afresh: its field is emptied and the earlier clipboard copied anew.
        if (!pasted) {
            ADD_FAILURE() << "nothing was pasted; the page logged "
                          << chromium.messages(from).join(u" | "_s).toStdString();
            continue;
        }
        EXPECT_EQ(chromium.firstValueAfter(from), dictation)
            << (*chromium.firstValueAfter(from) == QString::fromUtf8(row.before.value(u"text/plain"_s))
                    ? "the earlier clipboard was pasted"
                    : "");
        if (row.comesBack) {
            const std::optional<qint64> backAfter = msUntilClipboardHolds(row.before, sincePaste, 10000);
            EXPECT_TRUE(backAfter) << "the earlier clipboard did not come back";
            EXPECT_LE(backAfter.value_or(0), 4000) << "the earlier clipboard came back late";
        }
    }
}

// GTK asks with the time of the keystroke: the earlier contents come back after its fetch, also when it fetches
// only once it runs again. The field's text is read from the file mousepad saves it to on Ctrl+S, after it quit.
TEST_F(TextInjectorRealTargetsTest, MousepadGetsTheDictationAndTheEarlierClipboardComesBack)
{
    const Formats before{{u"text/plain"_s, "用户原来复制的 earlier"_ba},
                         {u"text/html"_s, "<i>用户原来复制的 earlier</i>"_ba}};
    struct Row
    {
        const char* name;
        // Stopped at the paste and continued this long after it.
        std::optional<int> stoppedMs;
    };
    const Row rows[] = {
        {"quick", std::nullopt},
        {"stopped 3.5 s", 3500},
    };
    const QString dictation = u"编辑器里的口述 dictation"_s;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = m_home.filePath(u"%1.txt"_s.arg(row.stoppedMs.value_or(0)));
        QFile created(file);
        ASSERT_TRUE(created.open(QIODevice::WriteOnly));
        created.close();
        QProcessEnvironment environment = environmentWithHome(m_home.path());
        // Its settings in memory; no accessibility bus.
        environment.insert(u"GSETTINGS_BACKEND"_s, u"memory"_s);
        environment.insert(u"NO_AT_BRIDGE"_s, u"1"_s);
        ApplicationUnderTest mousepad(u"mousepad"_s, {u"--disable-server"_s, file}, environment);
        ASSERT_TRUE(targetFrontWindowOf(mousepad, 30000)) << "mousepad's window did not come forward";
        const quint32 window = m_injector->targetApplication()->windowID;
        // Mousepad's title starts with '*' while the document has unsaved changes.
        const auto changed = [&] { return windowTitle(window).startsWith(u'*'); };
        ASSERT_TRUE(waitUntil([&] { return windowTitle(window).endsWith(u"Mousepad"_s) && !changed(); }, 10000))
            << windowTitle(window).toStdString();
        ASSERT_TRUE(m_owner.copy(before));

        if (row.stoppedMs)
            mousepad.signal(SIGSTOP);
        QElapsedTimer sincePaste;
        sincePaste.start();
        const auto outcome = startTask(m_injector->inject(dictation, true));
        QElapsedTimer sinceFetchPossible = sincePaste;
        if (row.stoppedMs) {
            waitUntil([&] { return sincePaste.elapsed() >= *row.stoppedMs; }, *row.stoppedMs + 1000);
            mousepad.signal(SIGCONT);
            sinceFetchPossible.start();
        }

        // Saved before the paste is in, the file would miss it.
        ASSERT_TRUE(waitUntil(changed, 15000))
            << "nothing was pasted" << (outcome->finished ? failureText(*outcome) : "");
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 10000));
        EXPECT_FALSE(outcome->error) << failureText(*outcome);
        const std::optional<qint64> backAfter = msUntilClipboardHolds(before, sinceFetchPossible, 10000);
        EXPECT_TRUE(backAfter) << "the earlier clipboard did not come back";
        EXPECT_LE(backAfter.value_or(0), 4000) << "the earlier clipboard came back late";

        // Quit only once saved: a quit during the save would ask what to do with the changes.
        xdotool({u"key"_s, u"ctrl+s"_s});
        ASSERT_TRUE(waitUntil([&] { return !changed(); }, 15000)) << "not saved: " << windowTitle(window).toStdString();
        xdotool({u"key"_s, u"ctrl+q"_s});
        ASSERT_TRUE(waitUntil([&] { return !mousepad.running(); }, 15000)) << "mousepad did not quit";
        EXPECT_TRUE(mousepad.exitedNormally());
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(saved.readAll()), dictation);
    }
}
