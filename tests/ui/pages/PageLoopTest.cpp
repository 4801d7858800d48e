// The page loop: a pass at once when its page shows, then one an interval after each pass ends, on the clock
// it is given, until the page hides or goes; never two passes at once.

#include "ui/pages/PageLoop.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <memory>

#include <qcoro/qcorosignal.h>

using namespace std::chrono_literals;

namespace {

// Tells a waiting pass to end.
class Gate : public QObject
{
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

} // namespace

TEST(PageLoop, RunsFromShowToHideOnItsClock)
{
    ManualClock clock;
    QWidget window;
    auto* page = new QWidget(&window);
    int passes = 0;
    int starts = 0;
    auto* loop = new PageLoop(*page, clock, 15s, [&passes](CancellationToken) -> QCoro::Task<> {
        ++passes;
        co_return;
    });
    QObject::connect(loop, &PageLoop::started, [&starts] { ++starts; });

    clock.advance(1min);
    EXPECT_EQ(passes, 0);
    window.show();
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(starts, 1);
    clock.advance(14s);
    EXPECT_EQ(passes, 1);
    clock.advance(1s);
    EXPECT_EQ(passes, 2);
    clock.advance(30s);
    EXPECT_EQ(passes, 4);

    page->hide();
    EXPECT_FALSE(loop->isRunning());
    clock.advance(1min);
    EXPECT_EQ(passes, 4);
    page->show();
    EXPECT_EQ(passes, 5);
    EXPECT_EQ(starts, 2);

    delete page;
    clock.advance(1min);
    EXPECT_EQ(passes, 5);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(PageLoop, TheNextIntervalStartsWhenAPassEnds)
{
    ManualClock clock;
    QWidget page;
    Gate gate;
    int begun = 0;
    int ended = 0;
    PageLoop loop(page, clock, 15s, [&](CancellationToken) -> QCoro::Task<> {
        ++begun;
        co_await qCoro(&gate, &Gate::opened);
        ++ended;
    });
    page.show();
    EXPECT_EQ(begun, 1);
    clock.advance(1min);
    EXPECT_EQ(begun, 1) << "no second pass while the first waits";

    gate.open();
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, 1);
    clock.advance(14s);
    EXPECT_EQ(begun, 1);
    clock.advance(1s);
    EXPECT_EQ(begun, 2);
    gate.open();
    QCoreApplication::processEvents();
}

TEST(PageLoop, HidingEndsTheRunningPassThroughItsToken)
{
    ManualClock clock;
    QWidget page;
    Gate gate;
    std::vector<CancellationToken> tokens;
    PageLoop loop(page, clock, 15s, [&](CancellationToken token) -> QCoro::Task<> {
        tokens.push_back(token);
        co_await qCoro(&gate, &Gate::opened);
    });
    page.show();
    ASSERT_EQ(tokens.size(), 1u);
    page.hide();
    EXPECT_TRUE(tokens.front().isCancelled());

    // Shown again while the cancelled pass still waits: a new pass at once, and the old one ends without
    // another after it.
    page.show();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_FALSE(tokens.back().isCancelled());
    gate.open();
    QCoreApplication::processEvents();
    clock.advance(15s);
    EXPECT_EQ(tokens.size(), 3u);
    gate.open();
    QCoreApplication::processEvents();
}

#include "PageLoopTest.moc"
