// The text injector against GNUstep's Terminal (Terminal.app) under openbox. A GNUstep program reads the clipboard
// through GNUstep's pasteboard server, gpbs, a process of its own that the first paste starts: every request comes
// from a window of gpbs, none from the program's, whose windows carry no _NET_WM_PID. That reading is Terminal's: the
// paste counts, and the earlier clipboard comes back. Terminal runs `cat` into a file at UTF-8 (its default, Latin-1,
// drops every character Latin-1 lacks). Its defaults, its services and GNUstep's message ports (and so its gpbs and
// gdnc) are the test's own, under the test's home. The earlier clipboard is another program's (a paste_target).
#include "platform/keyboard/TextInjector.h"

#include "platform/desktop/ProcessFiles.h"
#include "platform/x11/X11SelectionRequests.h"
#include "support/ProcessTree.h"
#include "support/TestSupport.h"

#include "RealTargetsFixture.h"
#include "platform/x11/X11TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <optional>

#include <sys/types.h>

using namespace Qt::Literals::StringLiterals;

using namespace realtargets;

namespace {

const Formats earlier{{u"text/plain"_s, "用户原来复制的 earlier"_ba},
                      {u"text/html"_s, "<i>用户原来复制的 earlier</i>"_ba}};

class RealGnustepFixture : public RealTargetsFixture
{
protected:
    // GNUstep takes its user folders from its configuration file, never from HOME (it asks the password database for
    // the home): the system's file with every user folder under `root`. Its message ports go to TEMP, where
    // programs find gpbs by name: a folder of the test's own gives Terminal a gpbs of its own.
    static QProcessEnvironment gnustepEnvironment(const QString& root, const QString& shell)
    {
        QByteArray configuration;
        const QList<QByteArray> systemLines = contentsOf(u"/etc/GNUstep/GNUstep.conf"_s).split('\n');
        for (const QByteArray& line : systemLines) {
            if (!line.trimmed().startsWith("GNUSTEP_USER_"))
                configuration += line + '\n';
        }
        const QByteArray user = root.toUtf8() + "/GNUstep";
        // No file of the user's own (~/.GNUstep.conf) overrides it.
        configuration += "GNUSTEP_USER_CONFIG_FILE=" + user + "/none.conf\n";
        configuration += "GNUSTEP_USER_DEFAULTS_DIR=" + user + "/Defaults\n";
        const char* const folders[][2] = {{"APPS", "/Applications"},
                                          {"ADMIN_APPS", "/Applications/Admin"},
                                          {"WEB_APPS", "/WebApplications"},
                                          {"TOOLS", "/Tools"},
                                          {"ADMIN_TOOLS", "/Tools/Admin"},
                                          {"LIBRARY", "/Library"},
                                          {"HEADERS", "/Library/Headers"},
                                          {"LIBRARIES", "/Library/Libraries"},
                                          {"DOC", "/Library/Documentation"},
                                          {"DOC_MAN", "/Library/Documentation/man"},
                                          {"DOC_INFO", "/Library/Documentation/info"}};
        for (const auto& folder : folders)
            configuration += "GNUSTEP_USER_DIR_" + QByteArray(folder[0]) + '=' + user + folder[1] + '\n';
        QFile file(root + u"/GNUstep.conf"_s);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(configuration) == configuration.size());
        // GNUstep trusts only a folder that its user alone may enter.
        const QString temporary = root + u"/gnustep-tmp"_s;
        EXPECT_TRUE(QDir().mkpath(temporary));
        EXPECT_TRUE(
            QFile::setPermissions(temporary, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        QProcessEnvironment environment = programEnvironment(root);
        environment.insert(u"GNUSTEP_CONFIG_FILE"_s, root + u"/GNUstep.conf"_s);
        environment.insert(u"TEMP"_s, temporary);
        // What Terminal runs in its window.
        environment.insert(u"SHELL"_s, shell);
        return environment;
    }

    // `defaults write` in that environment, to its end.
    static bool writeDefault(const QProcessEnvironment& environment, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(u"defaults"_s, QStringList{u"write"_s} + arguments);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(1000);
            return false;
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // The shell script Terminal runs: `cat` into the file, without line editing, so that each byte Terminal writes
    // goes to the file at once (the dictation has no line end). The file is a temporary one of ours, with no quote
    // in its path.
    static bool writeCatScript(const QString& script, const QString& file)
    {
        QFile out(script);
        const QByteArray text = "#!/bin/sh\nstty -icanon\nexec cat >'" + file.toUtf8() + "'\n";
        return out.open(QIODevice::WriteOnly) && out.write(text) == text.size() &&
               out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The process of the application's with that executable (a child of `parent` where given); 0 for none.
    static pid_t processNamed(const ApplicationUnderTest& application, const QString& executable,
                              std::optional<pid_t> parent = std::nullopt)
    {
        const QHash<pid_t, pid_t> parents = ProcessTree::running();
        for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
            if ((!parent || it.value() == *parent) && application.includes(it.key()) &&
                ProcessFiles::executableName(it.key()) == executable)
                return it.key();
        }
        return 0;
    }

    // Terminal's window, its title the script it runs, comes to the front and becomes the injector's target. Its
    // windows carry no _NET_WM_PID: the X server's record of its client tells the process behind it.
    bool targetTerminalWindow(const ApplicationUnderTest& terminal, const QString& script, int timeoutMs)
    {
        std::optional<RunningApplication> found;
        const bool front = waitUntil(
            [&] {
                found = m_frontApplication.frontmostApplication();
                return (found && found->bundleIdentifier == u"GNUstep"_s && windowTitle(found->windowID) == script &&
                        m_frontApplication.programOf(*found).executable == u"Terminal"_s) ||
                       !terminal.running();
            },
            timeoutMs);
        if (!front || !terminal.running())
            return false;
        m_injector->setTargetApplication(found);
        return true;
    }
};

} // namespace

// Terminal pastes on Alt+V and `cat` gets the dictation whole, Chinese and ASCII; gpbs's reading is Terminal's, so the
// injection says it pasted, and the earlier clipboard comes back once that reading is over. A marker typed afterwards
// comes after the dictation and nothing else; Ctrl+C ends cat, and the file then holds the dots typed before, the
// dictation and the marker, in that order, and nothing else.
TEST_F(RealGnustepFixture, TerminalGetsTheDictationThroughGnustepsPasteboardServer)
{
    if (QStandardPaths::findExecutable(u"Terminal"_s).isEmpty() || QStandardPaths::findExecutable(u"gpbs"_s).isEmpty())
        GTEST_SKIP() << "GNUstep's Terminal (terminal.app) is not installed";
    const QString script = m_home.filePath(u"cat-into.sh"_s);
    const QString file = m_home.filePath(u"cat.txt"_s);
    ASSERT_TRUE(writeCatScript(script, file));
    const QProcessEnvironment environment = gnustepEnvironment(m_home.path(), script);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(writeDefault(environment, {u"Terminal"_s, u"Linux_CharacterSet"_s, u"utf-8"_s}));

    ApplicationUnderTest terminal(u"Terminal"_s, {}, environment);
    ASSERT_TRUE(targetTerminalWindow(terminal, script, 60000))
        << "Terminal's window did not come forward: " << terminal.errorLines().join('\n').left(4000).toStdString();
    const quint32 window = m_injector->targetApplication()->windowID;
    pid_t cat = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            cat = processNamed(terminal, u"cat"_s, pid_t(terminal.processID()));
            return cat != 0;
        },
        30000))
        << "cat did not start";
    ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
    // Beside busy loops, a paste key sent soon after Terminal's window came was lost in 2 of 52 runs (nothing read,
    // nothing written, and later keys arrived): Terminal gets a dot first, typed anew until cat has one.
    ASSERT_TRUE(waitUntil(
        [&, sinceTyped = QElapsedTimer()]() mutable {
            if (contentsOf(file).contains('.'))
                return true;
            if (!sinceTyped.isValid() || sinceTyped.elapsed() >= 3000) {
                xdotool({u"type"_s, u"."_s});
                sinceTyped.start();
            }
            return false;
        },
        60000))
        << "Terminal took no keys";
    ASSERT_TRUE(ownerCopies(earlier));

    // Who reads the dictation, until it shows: gpbs, not Terminal.
    QStringList readers;
    bool shown = false;
    X11SelectionRequests requests;
    QObject::connect(&requests, &X11SelectionRequests::requested, &requests,
                     [&](const X11SelectionRequests::Requestor& requestor) {
                         if (!shown)
                             readers.append(ProcessFiles::executableName(requestor.processID));
                     });
    const QString dictation = u"今天的会议改到三点 at 3pm"_s;
    const QByteArray pasted = dictation.toUtf8();
    const TimedPaste paste = injectTimed(dictation);
    EXPECT_TRUE(expectShownThenBack(
        paste, [&] { return shown = contentsOf(file).contains(pasted); }, earlier))
        << terminal.errorLines().join('\n').left(4000).toStdString();
    EXPECT_FALSE(readers.isEmpty()) << "nobody read the dictation";
    EXPECT_EQ(readers.count(u"gpbs"_s), readers.size()) << readers.join(u' ').toStdString();
    EXPECT_TRUE(processNamed(terminal, u"gpbs"_s)) << "no gpbs of Terminal's runs";
    // The restore limit ends the injection, whatever was read.
    ASSERT_TRUE(waitUntil([&] { return paste.outcome->finished; }, ms(TextInjector::restoreLimit + loadedMachineRoom)))
        << "the injection did not end";
    EXPECT_EQ(endingOf(*paste.outcome), "pasted");

    const QByteArray marker = "zv-marker";
    ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
    xdotool({u"type"_s, QString::fromLatin1(marker)});
    EXPECT_TRUE(waitUntil([&] { return contentsOf(file).endsWith(marker); }, 15000)) << "the marker did not arrive";
    ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
    xdotool({u"key"_s, u"ctrl+c"_s});
    ASSERT_TRUE(waitUntil([&] { return !ProcessTree::runs(cat); }, 15000)) << "cat did not end";
    // The dots typed before, every one of them ahead of the paste.
    const QByteArray whole = contentsOf(file);
    const qsizetype dots = whole.size() - QByteArray(whole).replace('.', "").size();
    EXPECT_EQ(whole.toStdString(), QByteArray(QByteArray(dots, '.') + pasted + marker).toStdString());
}
