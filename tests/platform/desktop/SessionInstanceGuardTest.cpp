/*
 * Plays two starts of the application within one process: guards built on the same folder and name
 * compete for one lock, and the loser hands its request to the holder over D-Bus or a local
 * socket. The order is claim(), then serve() on the winner or handOver() on the loser. handOver()
 * blocks, so it runs on a second thread while the test's thread runs the event loop in which the
 * winner answers. Cases differ in which side has a bus and in when, or whether, the winner serves.
 */
#include "platform/desktop/SessionInstanceGuard.h"

#include "platform/desktop/FreedesktopApplicationObject.h"
#include "support/LockHoldingProcess.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// The same name serves as the bus name and as the stem of the lock and socket files, which tests
// build as kName plus ".lock" or ".socket".
const QString kName = u"org.example.ZovevideTest"_s;

// Gives a factory for a connection that never connects, which leaves the socket as the only route.
// Qt returns the existing connection when a name is used again, so each guard gets a copy name of
// its own.
std::function<QDBusConnection()> noBus(const QString& copy)
{
    return [copy] { return QDBusConnection::connectToBus(u"disabled:"_s, copy); };
}

// handOver() on a thread of its own: the running copy answers from this thread's event loop.
class HandOver
{
public:
    // The thread keeps a reference to the guard, so the guard must outlive this object; tests
    // declare it first.
    explicit HandOver(InstanceGuard& later) : m_thread(QThread::create([this, &later] { m_taken = later.handOver(); }))
    {
        // Connected before the start so that a quick finish is not missed. Without a context
        // object the lambda runs in the thread that emits the signal, hence the atomic flag.
        QObject::connect(m_thread.get(), &QThread::finished, [this] { m_finished = true; });
        m_thread->start();
    }
    // The thread writes to the members and a running QThread must not be destroyed, so destruction
    // blocks until handOver() has returned.
    ~HandOver() { m_thread->wait(); }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Whether the running copy took the request; nothing when the later start is still waiting after 10 s.
    std::optional<bool> outcome()
    {
        if (!waitUntil([&] { return m_finished.load(); }, 10000))
            return std::nullopt;
        // Final by now: m_taken is written before the thread finishes, and m_finished is set only
        // after that.
        return m_taken.load();
    }

private:
    std::atomic<bool> m_taken = false;
    std::atomic<bool> m_finished = false;
    std::unique_ptr<QThread> m_thread;
};

class SessionInstanceGuardTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    std::unique_ptr<SessionInstanceGuard> guard(std::function<QDBusConnection()> bus,
                                                std::chrono::milliseconds patience = 10s)
    {
        // Each guard of a test gets the same folder and name, which is what makes them rivals.
        return std::make_unique<SessionInstanceGuard>(m_folder.path(), kName, std::move(bus), patience);
    }

    QTemporaryDir m_folder;
};

TEST_F(SessionInstanceGuardTest, OneCopyHoldsTheLockUntilItEnds)
{
    auto first = guard(noBus(u"first"_s));
    ASSERT_TRUE(first->claim());
    EXPECT_FALSE(guard(noBus(u"second"_s))->claim());
    // The second guard is already destroyed here, so this also shows that a failed claim does not
    // free the holder's lock when it goes.
    EXPECT_FALSE(guard(noBus(u"third"_s))->claim());

    first.reset();
    EXPECT_TRUE(guard(noBus(u"fourth"_s))->claim());
}

// A start that must not claim (an installer works on the application) still finds a running copy, another process, by
// its claim; its own claim is no other's, and a free lock stays free.
TEST_F(SessionInstanceGuardTest, ClaimantsAreFoundWithoutClaiming)
{
    auto looking = guard(noBus(u"looking"_s));
    EXPECT_TRUE(looking->claimants().isEmpty());
    {
        const LockHoldingProcess running({.lockPath = m_folder.filePath(kName + u".lock"_s),
                                          .target = m_folder.path(),
                                          .program = u"ZovevideMac"_s});
        ASSERT_TRUE(running.holding()) << running.output().toStdString();
        EXPECT_EQ(looking->claimants(), QList<pid_t>{running.holder()});
    }
    EXPECT_TRUE(looking->claimants().isEmpty());
    // Had an earlier claimants() call kept the lock, the checks above could still pass; claiming
    // it now proves that it was free.
    ASSERT_TRUE(looking->claim()) << "looking took the lock";
    EXPECT_TRUE(looking->claimants().isEmpty()) << "our own claim";
}

TEST_F(SessionInstanceGuardTest, ALaterStartReachesTheRunningCopy)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    struct Row
    {
        const char* name;
        std::function<QDBusConnection()> running;
        std::function<QDBusConnection()> later;
        // Whether kName is expected on the private bus, which depends on the running copy's
        // connection alone, not on the later start's.
        bool ownsName;
    };
    const Row rows[] = {
        {"session bus", bus.connectionFor(u"running 1"_s), bus.connectionFor(u"later 1"_s), true},
        {"no bus: the socket", noBus(u"running 2"_s), noBus(u"later 2"_s), false},
        {"the later start without the bus", bus.connectionFor(u"running 3"_s), noBus(u"later 3"_s), true},
        {"the running copy without the bus", noBus(u"running 4"_s), bus.connectionFor(u"later 4"_s), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto running = guard(row.running);
        ASSERT_TRUE(running->claim());
        running->serve();
        QSignalSpy activations(running.get(), &InstanceGuard::activationRequested);
        auto later = guard(row.later);
        ASSERT_FALSE(later->claim());

        HandOver handOver(*later);

        // The result is an optional, so a refusal and a wait that ran out both fail this
        // comparison.
        EXPECT_EQ(handOver.outcome(), true);
        // Exactly one: a request must not arrive over both the bus and the socket.
        EXPECT_EQ(activations.size(), 1);
        QDBusConnection observer = bus.connectionFor(u"observer"_s)();
        EXPECT_EQ(observer.interface()->isServiceRegistered(kName).value(), row.ownsName);
        // Destroying the guard must give up the bus name too, or later starts would address a copy
        // that is gone.
        running.reset();
        EXPECT_FALSE(observer.interface()->isServiceRegistered(kName).value()) << "the name outlived its copy";
    }
}

// Two starts at once: the later one finds the lock taken before the running copy can answer.
TEST_F(SessionInstanceGuardTest, ALaterStartWaitsForACopyStillStarting)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    struct Row
    {
        const char* name;
        std::function<QDBusConnection()> running;
        std::function<QDBusConnection()> later;
    };
    const Row rows[] = {
        {"session bus", bus.connectionFor(u"running a"_s), bus.connectionFor(u"later a"_s)},
        {"no bus", noBus(u"running b"_s), noBus(u"later b"_s)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto running = guard(row.running);
        ASSERT_TRUE(running->claim());
        QSignalSpy activations(running.get(), &InstanceGuard::activationRequested);
        auto later = guard(row.later);
        ASSERT_FALSE(later->claim());

        HandOver handOver(*later);
        // The timer fires only once outcome() runs the event loop, so handOver() begins with
        // nobody answering and must keep trying. The 300 ms delay lies well within the default
        // patience of 10 s.
        QTimer::singleShot(300ms, running.get(), [&running] { running->serve(); });

        EXPECT_EQ(handOver.outcome(), true);
        EXPECT_EQ(activations.size(), 1);
    }
}

TEST_F(SessionInstanceGuardTest, ACopyThatNeverAnswersEndsTheWait)
{
    auto running = guard(noBus(u"running"_s));
    ASSERT_TRUE(running->claim());
    // The running copy never calls serve(), so only this patience can end the wait. At 300 ms it
    // runs out long before the 10 s limit in outcome(), whose empty result would not equal false.
    auto later = guard(noBus(u"later"_s), 300ms);
    ASSERT_FALSE(later->claim());

    HandOver handOver(*later);

    EXPECT_EQ(handOver.outcome(), false);
}

// A copy that was killed leaves its socket file behind; the next one serves in its place.
TEST_F(SessionInstanceGuardTest, ADeadCopysSocketIsReplaced)
{
    QFile left(m_folder.filePath(kName + u".socket"_s));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    // Closing leaves the file in place, so the path is taken when serve() wants to listen there.
    // With no bus on either side, a successful hand-over proves that the socket works.
    left.close();
    auto running = guard(noBus(u"running"_s));
    ASSERT_TRUE(running->claim());
    running->serve();
    QSignalSpy activations(running.get(), &InstanceGuard::activationRequested);
    auto later = guard(noBus(u"later"_s));
    ASSERT_FALSE(later->claim());

    HandOver handOver(*later);

    EXPECT_EQ(handOver.outcome(), true);
    EXPECT_EQ(activations.size(), 1);
}

TEST(FreedesktopApplicationObject, PathFollowsTheName)
{
    EXPECT_EQ(FreedesktopApplicationObject::pathFor(u"vorereve.ZovevideMac"_s), u"/vorereve/ZovevideMac"_s);
    // D-Bus object paths allow only letters, digits and underscores between slashes, so the hyphen
    // in "my-app" becomes an underscore while each dot becomes a slash.
    EXPECT_EQ(FreedesktopApplicationObject::pathFor(u"org.example.my-app"_s), u"/org/example/my_app"_s);
}

} // namespace
