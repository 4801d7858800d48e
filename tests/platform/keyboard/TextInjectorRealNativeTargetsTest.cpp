// The text injector against real terminals and an office suite under openbox. GNOME Terminal 3.46 asks for the
// clipboard's targets at every owner change and drops a paste whose key comes while that request is unanswered;
// xfce4-terminal reads the text twice in the same millisecond; LibreOffice Writer on its X11 backend reads it from a
// window of a second X connection that carries no _NET_WM_PID and no WM_CLIENT_LEADER, with no time. The earlier
// clipboard is another program's (a paste_target).
#include "platform/keyboard/TextInjector.h"

#include "support/TestSupport.h"

#include "RealTargetsFixture.h"
#include "platform/x11/X11TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <optional>
#include <span>

#include <sys/types.h>

using namespace Qt::Literals::StringLiterals;

using namespace realtargets;

namespace {

// An injection ends by the restore limit after its keystroke, so by then after the paste is seen.
const int endAfterPasteMs = ms(TextInjector::restoreLimit + loadedMachineRoom);

// A session bus of the application's own, never the machine's or the test's: its daemon runs as an application
// under test with the application's environment, so that what it starts on demand (GNOME Terminal's server) has
// that environment, is in its group, and ends with it.
class OwnSessionBus
{
public:
    explicit OwnSessionBus(const QProcessEnvironment& environment)
        : m_daemon(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=2"_s}, environment)
    {}

    const ApplicationUnderTest& daemon() const { return m_daemon; }

    // The daemon's address, as it tells it among its warnings; nothing when it does not.
    std::optional<QString> address() const
    {
        std::optional<QString> found;
        waitUntil(
            [&] {
                for (const QByteArray& line : m_daemon.errorLines()) {
                    if (line.startsWith("unix:"))
                        found = QString::fromUtf8(line);
                }
                return found || !m_daemon.running();
            },
            10000);
        return found;
    }

private:
    ApplicationUnderTest m_daemon;
};

// The shell command a terminal runs: `cat` into the file named after it, without line editing, so that each byte
// the terminal gets goes to the file at once (the dictation has no line end). The file appears once the terminal's
// line settings are made.
QStringList catInto(const QString& file)
{
    return {u"sh"_s, u"-c"_s, u"stty -icanon; exec cat >\"$1\""_s, u"sh"_s, file};
}

const Formats ordinary{{u"text/plain"_s, "用户原来复制的 earlier"_ba},
                       {u"text/html"_s, "<i>用户原来复制的 earlier</i>"_ba}};

struct TerminalRow
{
    const char* name;
    Formats before;
    // Stopped just before the paste and continued this long after it.
    std::optional<int> stoppedMs;
};

class NativeTargetsFixture : public RealTargetsFixture
{
protected:
    // The terminal in front is the injector's target and runs `cat` into `file` (see catInto); `client` ends when cat
    // does. Each row pastes a dictation of its own and judges the bytes the file grows by; Ctrl+C then ends cat, and
    // the whole file, once `client` has ended, holds each row's dictation once, in order, and no password.
    void pasteIntoCat(const QString& file, ApplicationUnderTest& client, std::span<const TerminalRow> rows)
    {
        const quint32 window = m_injector->targetApplication()->windowID;
        const pid_t terminal = pid_t(m_injector->targetApplication()->processID);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(file) || !client.running(); }, 30000))
            << "cat did not start";
        QByteArray written;
        for (const TerminalRow& row : rows) {
            SCOPED_TRACE(row.name);
            const QString dictation = u"终端里的口述 dictation, %1"_s.arg(QString::fromLatin1(row.name));
            const QByteArray expected = dictation.toUtf8();
            const bool secret = row.before.contains(u"x-kde-passwordManagerHint"_s);
            ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
            ASSERT_TRUE(ownerCopies(row.before));
            const qsizetype from = contentsOf(file).size();

            const StoppedPaste paste = injectWhileStopped(*m_injector, dictation, row.stoppedMs,
                                                          [terminal](int number) { ::kill(terminal, number); });
            const auto& outcome = paste.outcome;

            const bool pasted = waitUntil([&] { return contentsOf(file).size() >= from + expected.size(); }, 10000);
            // Its reading ended as the text went in.
            QElapsedTimer sinceRead;
            sinceRead.start();
            ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, endAfterPasteMs));
            EXPECT_FALSE(outcome->error) << failureText(*outcome);
            written += expected;
            if (!pasted) {
                ADD_FAILURE() << "not all of the dictation was pasted; the file grew by \""
                              << contentsOf(file).mid(from).toStdString() << '"';
                continue;
            }
            if (!secret)
                expectBackWithin(row.before, sinceRead, TextInjector::readingQuiet + loadedMachineRoom);
            // A second paste has had the time to come: the earlier clipboard's wait, or the one above.
            const QByteArray grown = contentsOf(file).mid(from);
            EXPECT_EQ(grown, expected);
            EXPECT_FALSE(grown.contains("hunter2")) << "the password was pasted";
        }

        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        xdotool({u"key"_s, u"ctrl+c"_s});
        ASSERT_TRUE(waitUntil([&] { return !client.running(); }, 15000)) << "cat did not end";
        const QByteArray whole = contentsOf(file);
        EXPECT_EQ(whole, written);
        EXPECT_FALSE(whole.contains("hunter2")) << "the password was pasted";
    }
};

} // namespace

// GNOME Terminal's server, started on the bus of the test's own, asks for the clipboard's targets as soon as the
// dictation is copied: a paste key that comes before that request is answered pastes nothing. Stopped at the paste,
// it hears of the new owner and gets the key together when it runs again.
TEST_F(NativeTargetsFixture, GnomeTerminalRunningCatGetsTheDictationOnce)
{
    const TerminalRow rows[] = {
        {"quick", ordinary, std::nullopt},
        {"stopped 1.5 s, a copied password", copiedPassword, 1500},
    };
    const QString file = m_home.filePath(u"gnome-terminal.txt"_s);
    QProcessEnvironment environment = programEnvironment(m_home.path());
    OwnSessionBus bus(environment);
    const std::optional<QString> address = bus.address();
    ASSERT_TRUE(address) << "the session bus did not start";
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, *address);
    // The client asks the server for a window and waits there until cat ends.
    ApplicationUnderTest client(u"gnome-terminal"_s, QStringList{u"--wait"_s, u"--"_s} + catInto(file), environment);
    // The window is the server's, which the bus started.
    ASSERT_TRUE(targetFrontWindowAmong(bus.daemon(), 30000))
        << "GNOME Terminal's window did not come forward: " << client.errorLines().join('\n').left(4000).toStdString();
    pasteIntoCat(file, client, rows);
}

// xfce4-terminal reads the text twice at the paste, in the same millisecond: the dictation must still be there at the
// second read, also when the terminal gets to the key only after it has been stopped a while.
TEST_F(NativeTargetsFixture, Xfce4TerminalRunningCatGetsTheDictationOnce)
{
    const TerminalRow rows[] = {
        {"stopped 1 s, a copied password", copiedPassword, 1000},
        {"stopped 1.5 s, a copied password", copiedPassword, 1500},
        {"stopped 2 s, a copied password", copiedPassword, 2000},
        {"quick", ordinary, std::nullopt},
    };
    const QString file = m_home.filePath(u"xfce4-terminal.txt"_s);
    QProcessEnvironment environment = programEnvironment(m_home.path());
    OwnSessionBus bus(environment);
    const std::optional<QString> address = bus.address();
    ASSERT_TRUE(address) << "the session bus did not start";
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, *address);
    ApplicationUnderTest terminal(u"xfce4-terminal"_s, QStringList{u"--disable-server"_s, u"-x"_s} + catInto(file),
                                  environment);
    ASSERT_TRUE(targetFrontWindowOf(terminal, 30000)) << "xfce4-terminal's window did not come forward: "
                                                      << terminal.errorLines().join('\n').left(4000).toStdString();
    pasteIntoCat(file, terminal, rows);
}

// Writer on its X11 backend (a plain install of it) reads the text from a window of a connection of its own that
// says nothing of its process, with no time: its reading must still count as the target's, and the earlier
// clipboard come back after it. The text is read from the plain text file Writer saves it to, after it quit.
TEST_F(NativeTargetsFixture, WriterOnItsX11BackendGetsTheDictationAndTheEarlierClipboardComesBack)
{
    const QString file = m_home.filePath(u"writer.txt"_s);
    QFile created(file);
    ASSERT_TRUE(created.open(QIODevice::WriteOnly));
    created.close();
    // A profile of its own, that neither shows tips nor asks whether to keep the plain text format on saving.
    const QString profile = m_home.filePath(u"writer-profile"_s);
    ASSERT_TRUE(QDir().mkpath(profile + u"/user"_s));
    QFile settings(profile + u"/user/registrymodifications.xcu"_s);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Save/Document"><prop oor:name="WarnAlienFormat" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)");
    settings.close();

    QProcessEnvironment environment = programEnvironment(m_home.path());
    environment.insert(u"SAL_USE_VCLPLUGIN"_s, u"gen"_s);
    OwnSessionBus bus(environment);
    const std::optional<QString> address = bus.address();
    ASSERT_TRUE(address) << "the session bus did not start";
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, *address);
    // soffice.bin, whose windows these are, is a child of the launcher.
    ApplicationUnderTest writer(u"soffice"_s,
                                {u"-env:UserInstallation="_s + QUrl::fromLocalFile(profile).toString(),
                                 u"--norestore"_s, u"--nologo"_s, u"--nofirststartwizard"_s, file},
                                environment);
    ASSERT_TRUE(targetFrontWindowAmong(
        writer, 60000, [](const QString& title) { return title == u"writer.txt - LibreOffice Writer"_s; }))
        << "Writer's window did not come forward: " << writer.errorLines().join('\n').left(4000).toStdString();
    // Plain text only: on a loaded machine Writer's clipboard thread may not yet know of the dictation at the key and
    // ask for a format of the earlier clipboard, which the dictation lacks (a known limit: it shows "Requested
    // clipboard format is not available" and pastes nothing). Asked for text, the dictation answers.
    const Formats earlierText{{u"text/plain"_s, ordinary.value(u"text/plain"_s)}};
    ASSERT_TRUE(ownerCopies(earlierText));

    const QString dictation = u"文档里的口述 dictation"_s;
    const TimedPaste paste = injectTimed(dictation);
    // Its paste can't be seen before the end: the keystroke comes by the take-in limit.
    ASSERT_TRUE(waitUntil([&] { return paste.outcome->finished; },
                          ms(TextInjector::takeInLimit + TextInjector::restoreLimit + loadedMachineRoom)));
    EXPECT_FALSE(paste.outcome->error) << failureText(*paste.outcome);
    // Its read carries no time: as a browser window's, it is not taken for the paste's own, and the earlier contents
    // come back at the limit after the keystroke.
    expectBackWithin(earlierText, *paste.sinceKeystroke, TextInjector::restoreLimit + loadedMachineRoom);

    // A paste that failed leaves a message box in front ("Requested clipboard format is not available").
    const std::optional<RunningApplication> front = m_frontApplication.frontmostApplication();
    ASSERT_TRUE(front && front->windowID == m_injector->targetApplication()->windowID)
        << "in front: " << (front ? windowTitle(front->windowID).toStdString() : "nothing");
    // Writer saves on Ctrl+S whether the document changed or not; it quits only once that is done.
    xdotool({u"key"_s, u"ctrl+s"_s});
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(file).size() > 0 || !writer.running(); }, 30000)) << "not saved";
    xdotool({u"key"_s, u"ctrl+q"_s});
    ASSERT_TRUE(waitUntil([&] { return !writer.running(); }, 30000)) << "Writer did not quit";
    EXPECT_TRUE(writer.exitedNormally());
    // Saved as UTF-8 with a byte order mark, each paragraph ending in a line end.
    QString saved = QString::fromUtf8(contentsOf(file));
    if (saved.startsWith(QChar(0xFEFF)))
        saved.remove(0, 1);
    EXPECT_EQ(saved, dictation + u'\n');
}
