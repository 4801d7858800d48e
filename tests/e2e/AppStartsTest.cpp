#include "bench/MappedLibraries.h"
#include "bench/SpawnedProcess.h"
#include "bench/WindowWatcher.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>

#include <signal.h>

using namespace std::chrono_literals;

namespace {
class AppStarts : public StandinFixture
{
};
} // namespace

// The application is started with the test's private XDG folders (set in this process's environment for
// every test case) and the stand-in as its service, and shows its main window without a window manager.
TEST_F(AppStarts, ShowsItsMainWindowAndQuitsOnSigterm)
{
    const QString title = QStringLiteral("声笺");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    WindowWatcher watcher;
    SpawnedProcess app(QStringLiteral(ZV_APP_EXECUTABLE), environment);
    const auto shown =
        watcher.waitForMappedWindow(title, WindowWatcher::Clock::now() + 30s, [&app] { return app.isRunning(); });
    ASSERT_TRUE(shown) << "no window titled " << title.toStdString() << " was shown; the application "
                       << app.exitDescription().toStdString();

    const auto size = watcher.windowSize(shown->window);
    ASSERT_TRUE(size) << "the main window vanished right after it was shown";
    EXPECT_GE(size->width(), 1000);
    EXPECT_GE(size->height(), 680);
    EXPECT_FALSE(app.waitForExit(500ms)) << "the application " << app.exitDescription().toStdString()
                                         << " right after showing its main window";
    // The update check runs at start; the stand-in answers in this thread.
    EXPECT_TRUE(
        waitUntil([&] { return !server().requestsTo(QStringLiteral("api/client/version-policy")).isEmpty(); }, 10000));

    app.sendSignal(SIGTERM);
    ASSERT_TRUE(app.waitForExit(5s)) << "the application was still running 5 s after SIGTERM";
    // A clean quit from the event loop, or the default action of the signal: either way it ended.
    EXPECT_TRUE(app.exitCode() == 0 || app.exitSignal() == SIGTERM) << app.exitDescription().toStdString();
}

// The application lives in the tray all day: what it maps at start it holds all day. Neither a GL driver nor the
// web engine (the sign-in page's, which runs in a program of its own) belongs in it, on a machine that has
// Mesa's drivers as every desktop does.
TEST_F(AppStarts, MapsNoGlDriverAndNoWebEngine)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    WindowWatcher watcher;
    SpawnedProcess app(QStringLiteral(ZV_APP_EXECUTABLE), environment);
    const auto shown = watcher.waitForMappedWindow(QStringLiteral("声笺"), WindowWatcher::Clock::now() + 30s,
                                                   [&app] { return app.isRunning(); });
    ASSERT_TRUE(shown) << "the application " << app.exitDescription().toStdString();
    // Past the start: the update check has gone out and the window's first frames are drawn.
    EXPECT_TRUE(
        waitUntil([&] { return !server().requestsTo(QStringLiteral("api/client/version-policy")).isEmpty(); }, 10000));

    const MappedLibraries mapped = MappedLibraries::of(app.pid());
    EXPECT_TRUE(mapped.glDriver.isEmpty()) << mapped.glDriver.join(u' ').toStdString();
    EXPECT_TRUE(mapped.webEngine.isEmpty()) << mapped.webEngine.join(u' ').toStdString();
    app.terminate(5s);
}
