// The text injector against Wine's notepad under openbox. Wine 8 reads the clipboard for its programs from a window
// of its desktop process (explorer.exe /desktop, a process of its own in the same prefix), never from the program's,
// and its requests carry no time: that reading is notepad's, so the paste counts and ordinary earlier contents come
// back; a copied password does not, since a read without a time can't show that the keystroke's fetch is over. One
// Wine, in a prefix of the test's own, serves every row; notepad's text is read back by its own Ctrl+A, Ctrl+C. The
// earlier clipboard is another program's (a paste_target).
#include "platform/keyboard/TextInjector.h"

#include "support/TestSupport.h"

#include "RealTargetsFixture.h"
#include "platform/x11/X11TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

using namespace realtargets;

namespace {

// A Wine whose home, prefix and server folder lie under `root`, running notepad, and ended with every process it
// started. Wine's services leave the launcher's process group (wineserver, services.exe, winedevice.exe start
// sessions of their own) and outlive their parents: the test process is their subreaper meanwhile, so that each
// comes back to it and is reaped rather than left to init.
class WineNotepad
{
public:
    explicit WineNotepad(const QString& root)
        : m_root(root), m_environment(wineEnvironment(root)), m_subreaperBefore(becomeSubreaper()),
          m_application(u"wine"_s, {u"notepad"_s}, m_environment)
    {}
    ~WineNotepad() { end(); }
    WineNotepad(const WineNotepad&) = delete;
    WineNotepad& operator=(const WineNotepad&) = delete;

    ApplicationUnderTest& application() { return m_application; }

    // Ends Wine the way it asks to be: its programs' group is sent SIGTERM, then its server is told to end every
    // process of the prefix and waited for. Whatever is left ends as the launcher does (it carries its mark); all is
    // reaped, and the server's folder (under TMPDIR, named in the prefix) removed. The processes with the root in
    // their environment that outlived all that.
    QList<pid_t> end()
    {
        if (m_ended)
            return m_survivors;
        m_ended = true;
        ::kill(-pid_t(m_application.processID()), SIGTERM);
        runWine(u"wineserver"_s, {u"-k"_s});
        runWine(u"wineserver"_s, {u"-w"_s});
        m_application.end();
        waitUntil(
            [&] {
                reapWineOrphans();
                return carriersOfRoot().isEmpty() && wineOrphans().isEmpty();
            },
            15000);
        m_survivors = carriersOfRoot();
        // Read before the prefix goes with the test's folder.
        const QString serverFolder = QString::fromUtf8(contentsOf(m_root + u"/prefix/wineserver"_s)).trimmed();
        if (QRegularExpression(u"^wine-[A-Za-z0-9]+$"_s).match(serverFolder).hasMatch())
            QDir(m_environment.value(u"TMPDIR"_s) + u'/' + serverFolder).removeRecursively();
        ::prctl(PR_SET_CHILD_SUBREAPER, m_subreaperBefore);
        return m_survivors;
    }

private:
    static QProcessEnvironment wineEnvironment(const QString& root)
    {
        QProcessEnvironment environment = programEnvironment(root);
        environment.insert(u"WINEPREFIX"_s, root + u"/prefix"_s);
        // No prompt to install Mono or Gecko into the new prefix; no debug channels.
        environment.insert(u"WINEDLLOVERRIDES"_s, u"mscoree,mshtml="_s);
        environment.insert(u"WINEDEBUG"_s, u"-all"_s);
        // Debian's Wine keeps its server's socket in a folder under TMPDIR that it never removes.
        environment.insert(u"TMPDIR"_s, root + u"/tmp"_s);
        QDir().mkpath(root + u"/tmp"_s);
        return environment;
    }

    static int becomeSubreaper()
    {
        int before = 0;
        ::prctl(PR_GET_CHILD_SUBREAPER, &before);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        return before;
    }

    void runWine(const QString& program, const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(1000);
        }
    }

    // Running processes (not zombies) other than this one that have the root in their environment.
    QList<pid_t> carriersOfRoot() const
    {
        const QByteArray root = m_root.toUtf8();
        QList<pid_t> found;
        const QList<pid_t> pids = ProcessTree::running().keys();
        for (const pid_t pid : pids) {
            if (pid == ::getpid())
                continue;
            const QList<QByteArray> entries = contentsOf(u"/proc/%1/environ"_s.arg(pid)).split('\0');
            if (std::any_of(entries.cbegin(), entries.cend(),
                            [&](const QByteArray& entry) { return entry.contains(root); }))
                found.append(pid);
        }
        return found;
    }

    // Ended children of this process that came to it as orphans: outside its process group, and not the launcher,
    // which its QProcess reaps. The test's other children (the window manager, the clipboard's owner, the programs
    // it runs) stay in its group.
    QList<pid_t> wineOrphans() const
    {
        QList<pid_t> found;
        const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
        for (const QString& entry : entries) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (!number || pid == pid_t(m_application.processID()))
                continue;
            const QByteArray stat = contentsOf(u"/proc/%1/stat"_s.arg(pid));
            // "pid (comm) state ppid pgrp …"
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 2 && fields[0] == "Z" && pid_t(fields[1].toInt()) == ::getpid() &&
                pid_t(fields[2].toInt()) != ::getpgrp())
                found.append(pid);
        }
        return found;
    }

    void reapWineOrphans() const
    {
        for (const pid_t pid : wineOrphans()) {
            while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
            }
        }
    }

    const QString m_root;
    const QProcessEnvironment m_environment;
    const int m_subreaperBefore;
    ApplicationUnderTest m_application;
    bool m_ended = false;
    QList<pid_t> m_survivors;
};

const Formats ordinary{{u"text/plain"_s, "用户原来复制的 earlier"_ba},
                       {u"text/html"_s, "<i>用户原来复制的 earlier</i>"_ba}};

class RealWineFixture : public RealTargetsFixture
{
protected:
    // Notepad's whole text as its own Ctrl+A, Ctrl+C copies it: the clipboard first holds the test's marker, which
    // notepad's copy replaces. Nothing where it does not.
    std::optional<QByteArray> notepadText(quint32 window)
    {
        const Formats marker{{u"text/plain"_s, "zv-before-notepad-copies"_ba}};
        if (!ownerCopies(marker) || !bringWindowToFront(m_frontApplication, window))
            return std::nullopt;
        xdotool({u"key"_s, u"ctrl+a"_s, u"ctrl+c"_s});
        std::optional<QByteArray> text;
        waitUntil(
            [&] {
                const std::optional<Formats> seen = clipboardSeenFromElsewhere();
                if (!seen || *seen == marker)
                    return false;
                text = seen->value(u"text/plain"_s);
                return true;
            },
            15000);
        return text;
    }

    // Until notepad pastes what another program copied, by its own Ctrl+V: the first paste of a new prefix loads the
    // clipboard's code into notepad and Wine's desktop process, which a loaded machine (its disk and memory too) can
    // take longer over than a paste is given. True once it did.
    bool notepadPastesByHand(quint32 window)
    {
        const QByteArray marker = "zv-notepad-pastes";
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 60000) {
            if (!ownerCopies({{u"text/plain"_s, marker}}) || !bringWindowToFront(m_frontApplication, window))
                return false;
            xdotool({u"key"_s, u"ctrl+a"_s, u"ctrl+v"_s});
            if (notepadText(window) == marker)
                return true;
        }
        return false;
    }
};

} // namespace

// Notepad pastes on Ctrl+V and gets the dictation whole, Chinese and ASCII; the injection says so. The earlier
// clipboard comes back after Wine's reading, which carries no time; a password stays away, and the clipboard keeps
// the dictation. Each row's paste replaces notepad's whole text.
TEST_F(RealWineFixture, NotepadGetsTheDictationThroughWinesDesktopProcess)
{
    if (QStandardPaths::findExecutable(u"wine"_s).isEmpty())
        GTEST_SKIP() << "wine is not installed";
    struct Row
    {
        const char* name;
        Formats before;
        QString dictation;
    };
    const Row rows[] = {
        {"an ordinary earlier clipboard", ordinary, u"今天的会议改到三点 at 3pm"_s},
        {"a copied password", copiedPassword, u"密码之后的口述 after a password, 四点 4pm"_s},
    };
    WineNotepad wine(m_home.path());
    // A new prefix is made first: seconds, more on a loaded machine. Its set-up shows windows of its own.
    ASSERT_TRUE(targetFrontWindowAmong(wine.application(), 60000,
                                       [](const QString& title) { return title.endsWith(u"Notepad"_s); }))
        << "notepad's window did not come forward: "
        << wine.application().errorLines().join('\n').left(4000).toStdString();
    const quint32 window = m_injector->targetApplication()->windowID;
    ASSERT_TRUE(notepadPastesByHand(window)) << "notepad never pasted a copy by hand";

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool password = row.before.contains(u"x-kde-passwordManagerHint"_s);
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        // The paste replaces whatever the previous row left.
        xdotool({u"key"_s, u"ctrl+a"_s});
        ASSERT_TRUE(ownerCopies(row.before));

        const TimedPaste paste = injectTimed(row.dictation);
        ASSERT_TRUE(waitUntil([&] { return paste.outcome->finished; },
                              ms(TextInjector::takeInLimit + TextInjector::restoreLimit + loadedMachineRoom)))
            << "the injection did not end";
        EXPECT_FALSE(paste.outcome->error) << failureText(*paste.outcome);
        if (!password) {
            // Wine's one read carries no time, as a browser's first does, so it is no sign of the paste: the earlier
            // contents come back once notepad has got past the keystroke, at the restore limit.
            expectBackWithin(row.before, *paste.sinceKeystroke, TextInjector::restoreLimit + loadedMachineRoom);
        } else {
            // Past every time it could have come back at, looked at all along.
            QByteArray seen;
            waitUntil(
                [&] {
                    seen = clipboardSeenFromElsewhere().value_or(Formats()).value(u"text/plain"_s);
                    return seen == row.before.value(u"text/plain"_s) || !paste.sinceKeystroke->isValid() ||
                           paste.sinceKeystroke->elapsed() >=
                               ms(TextInjector::takeLimit + TextInjector::secretReadingQuiet + loadedMachineRoom);
                },
                60000);
            EXPECT_NE(seen, row.before.value(u"text/plain"_s)) << "the password came back";
            EXPECT_EQ(seen.toStdString(), row.dictation.toUtf8().toStdString());
        }

        const std::optional<QByteArray> text = notepadText(window);
        ASSERT_TRUE(text) << "notepad did not copy its text";
        EXPECT_EQ(text->toStdString(), row.dictation.toUtf8().toStdString());
        EXPECT_FALSE(text->contains("hunter2")) << "the password was pasted";
    }

    EXPECT_EQ(wine.end(), QList<pid_t>()) << "Wine's processes outlived it";
}
