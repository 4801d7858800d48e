#include "domain/core/Clock.h"

#include <QTimer>

#include <algorithm>

#include <qcoro/qcorosignal.h>

#include <time.h>

namespace {

class SystemClock final : public Clock
{
public:
    std::chrono::nanoseconds monotonicNow() const override
    {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
    QDateTime wallNow() const override { return QDateTime::currentDateTimeUtc(); }
    void singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> callback) override
    {
        // Precise: Qt lets a coarse timer of 2 s or more fire up to 5 % early.
        QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(callback));
    }
};

// Finishes once, on whichever comes first: the clock's timer or the cancellation.
class SleepRace : public QObject
{
    Q_OBJECT
public:
    SleepRace(Clock& clock, std::chrono::milliseconds duration, const CancellationToken& token)
    {
        token.onCancelled(this, [this] { finish(false); });
        clock.singleShot(duration, this, [this] { finish(true); });
    }
    bool done = false;
    bool elapsed = false;
Q_SIGNALS:
    void finished();

private:
    void finish(bool fullTime)
    {
        if (done)
            return;
        done = true;
        elapsed = fullTime;
        Q_EMIT finished();
    }
};

std::chrono::nanoseconds since(clockid_t id)
{
    timespec now{};
    clock_gettime(id, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// How long the computer has been suspended since it booted: the boot clock counts suspended time,
// the monotonic clock does not.
std::chrono::nanoseconds timeAsleep()
{
    return since(CLOCK_BOOTTIME) - since(CLOCK_MONOTONIC);
}

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

QCoro::Task<bool> sleepFor(Clock& clock, std::chrono::milliseconds duration, CancellationToken token)
{
    if (token.isCancelled())
        co_return false;
    // Deleted later: the coroutine resumes inside the race's own signal. Its pending timer dies with it.
    const std::unique_ptr<SleepRace, decltype([](QObject* o) { o->deleteLater(); })> race(
        new SleepRace(clock, duration, token));
    if (!race->done)
        co_await qCoro(race.get(), &SleepRace::finished);
    co_return race->elapsed;
}

QCoro::Task<bool> sleepCountingSuspend(Clock& clock, std::chrono::milliseconds duration, CancellationToken token)
{
    using namespace std::chrono;
    const nanoseconds start = clock.monotonicNow();
    const nanoseconds asleepAtStart = timeAsleep();
    for (;;) {
        // In whole seconds: below that, the difference only moves with the gap between its two reads.
        const seconds asleep = floor<seconds>(std::max(nanoseconds::zero(), timeAsleep() - asleepAtStart));
        const milliseconds remaining = ceil<milliseconds>(duration - (clock.monotonicNow() - start) - asleep);
        if (remaining <= milliseconds::zero())
            co_return !token.isCancelled();
        if (!co_await sleepFor(clock, std::min<milliseconds>(remaining, seconds(1)), token))
            co_return false;
    }
}

#include "Clock.moc"
