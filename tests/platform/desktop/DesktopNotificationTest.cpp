// A desktop notification sent from a child process, by a program that does it first thing as a start of the
// application does: taken by the notification service on the session bus, never waited for by the caller, and the
// child gone at the limit whatever the bus does (not there, without a notification service, never answering).
#include "support/FakeNotificationService.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

struct ProgramRun
{
    bool finished = false;
    int exitCode = -1;
    // How long the call took, and until its child had ended.
    int returnedMs = -1;
    int endedMs = -1;
};

// The program, with the session bus at `address`; waits with the event loop turning, so that a service of ours
// answers meanwhile.
ProgramRun notify(const QString& address, int limitMs)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(ZV_NOTIFICATION_PROGRAM), {QString::number(limitMs)});
    ProgramRun run;
    run.finished =
        program.waitForStarted(10000) && waitUntil([&] { return program.state() == QProcess::NotRunning; }, 60000);
    if (!run.finished) {
        program.kill();
        program.waitForFinished(5000);
        return run;
    }
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    for (const QByteArray& line : program.readAllStandardOutput().split('\n')) {
        if (line.startsWith("returned "))
            run.returnedMs = line.mid(9).toInt();
        else if (line.startsWith("ended "))
            run.endedMs = line.mid(6).toInt();
    }
    return run;
}

TEST(DesktopNotification, TheNotificationServiceShowsTheMessage)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    const FakeNotificationService service(bus.connectionFor(u"service"_s)());
    ASSERT_TRUE(service.registered());

    // A limit for a hang only: the child starts, connects and calls on a loaded machine.
    const ProgramRun run = notify(bus.address(), 30000);

    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(service.shown().size(), 1);
    const FakeNotificationService::Shown shown = service.shown().first();
    EXPECT_EQ(shown.application, u"声笺"_s);
    EXPECT_EQ(shown.summary, u"声笺"_s);
    EXPECT_EQ(shown.body, u"正在安装更新，完成后声笺会自动启动。"_s);
    EXPECT_EQ(shown.hints.value(u"desktop-entry"_s).toString(), u"org.example.Zovevide"_s);
}

TEST(DesktopNotification, WithoutAServiceThatAnswersTheChildEndsByItsLimit)
{
    PrivateBus withoutService;
    ASSERT_FALSE(withoutService.address().isEmpty());
    // A socket that takes connections (the kernel's backlog) and never answers: a bus whose daemon is stopped.
    QTemporaryDir folder;
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(folder.filePath(u"bus"_s)));

    struct Row
    {
        const char* name;
        QString address;
        // Told at once, or the limit's signal.
        std::vector<int> exitCodes;
    };
    const Row rows[] = {
        {"no session bus", u"disabled:"_s, {1}},
        {"a bus without a notification service", withoutService.address(), {1, 3}},
        {"a bus that never answers", u"unix:path="_s + silent.fullServerName(), {3}},
    };
    constexpr int limitMs = 300;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProgramRun run = notify(row.address, limitMs);
        ASSERT_TRUE(run.finished);
        EXPECT_THAT(row.exitCodes, ::testing::Contains(run.exitCode));
        // The caller isn't held: waiting would take the whole limit where the bus never answers.
        EXPECT_GE(run.returnedMs, 0);
        EXPECT_LT(run.returnedMs, limitMs);
        // The limit, then the child's end, on a loaded machine.
        EXPECT_GE(run.endedMs, 0);
        EXPECT_LT(run.endedMs, limitMs + 1000);
    }
}

} // namespace
