// gedit with its terminal plugin on as the injector's target, for the tests and the benchmark of editors with a
// terminal panel.
#pragma once

#include "platform/desktop/ProcessFiles.h"

#include "RealTargetsFixture.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace realtargets {

class TerminalPanelsFixture : public RealTargetsFixture
{
protected:
    // Starts gedit with `arguments`, its terminal plugin on and its bottom panel, where the plugin's terminal is,
    // shown; and makes its window the injector's target. Nothing is shared with the user's desktop: its settings are
    // in a key file under the test's home (GSettings' keyfile backend, not the user's dconf). Where it is `accessible`,
    // it runs on the test's session bus (its own, which ends with it), where its start brings up the accessibility bus
    // it registers on; else on a session bus of its own, with its accessibility off, so that it is the one gedit there
    // and what the bus starts ends with it.
    void startGedit(const QStringList& arguments, bool accessible)
    {
        QProcessEnvironment environment = programEnvironment(m_home.path());
        environment.insert(u"GSETTINGS_BACKEND"_s, u"keyfile"_s);
        if (accessible)
            environment.remove(u"NO_AT_BRIDGE"_s);
        const QString settings = environment.value(u"XDG_CONFIG_HOME"_s) + u"/glib-2.0/settings"_s;
        ASSERT_TRUE(QDir().mkpath(settings));
        QFile keyfile(settings + u"/keyfile"_s);
        ASSERT_TRUE(keyfile.open(QIODevice::WriteOnly));
        keyfile.write("[org/gnome/gedit/plugins]\n"
                      "active-plugins=['terminal']\n"
                      "[org/gnome/gedit/preferences/ui]\n"
                      "bottom-panel-visible=true\n");
        keyfile.close();
        m_gedit = accessible ? std::make_unique<ApplicationUnderTest>(u"gedit"_s, arguments, environment)
                             : std::make_unique<ApplicationUnderTest>(
                                   u"dbus-run-session"_s, QStringList{u"--"_s, u"gedit"_s} + arguments, environment);
        ASSERT_TRUE(targetFrontWindowAmong(*m_gedit, 30000))
            << "gedit's window did not come forward: " << m_gedit->errorLines().join('\n').left(4000).toStdString();
        m_window = m_injector->targetApplication()->windowID;
        // The plugin opens the terminal's pseudo-terminal before the window shows.
        EXPECT_TRUE(ProcessFiles::holdsPseudoTerminalMaster(m_injector->targetApplication()->processID))
            << "gedit holds no pseudo-terminal: its terminal plugin is off";
    }

    // gedit with `lines` in a file of the test's, loaded, the cursor at its start; the file's path.
    QString startGeditWith(const QByteArray& lines, bool accessible)
    {
        const QString file = m_home.filePath(u"gedit.txt"_s);
        QFile created(file);
        EXPECT_TRUE(created.open(QIODevice::WriteOnly) && created.write(lines) == lines.size());
        created.close();
        startGedit({file}, accessible);
        if (HasFatalFailure())
            return {};
        // "gedit.txt (folder) - gedit" once the file is loaded.
        EXPECT_TRUE(waitUntil([&] { return windowTitle(m_window).startsWith(u"gedit.txt ("_s); }, 30000))
            << windowTitle(m_window).toStdString();
        return file;
    }

    // gedit's file once its own Ctrl+S has saved what it holds.
    QByteArray savedAs(const QString& file, const QByteArray& expected)
    {
        EXPECT_TRUE(bringWindowToFront(m_frontApplication, m_window));
        xdotool({u"key"_s, u"ctrl+s"_s});
        waitUntil([&] { return contentsOf(file) == expected; }, 15000);
        return contentsOf(file);
    }

    std::unique_ptr<ApplicationUnderTest> m_gedit;
    quint32 m_window = 0;
};

} // namespace realtargets
