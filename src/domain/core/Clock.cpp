#include "domain/core/Clock.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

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

#include "Clock.moc"
