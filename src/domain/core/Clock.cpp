#include "domain/core/Clock.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

#include <qcoro/qcorosignal.h>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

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
    void singleShotCountingSuspend(std::chrono::milliseconds delay, QObject* context,
                                   std::function<void()> callback) override;
};

// A timer on the boot clock, which goes on counting while the computer is suspended: it fires once, then
// goes. A child of its context, so it dies with it, its timer with it.
class BootClockTimer : public QObject
{
public:
    BootClockTimer(int fd, QObject* context, std::function<void()> callback)
        : QObject(context), m_fd(fd), m_callback(std::move(callback))
    {
        auto* notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
            notifier->setEnabled(false);
            const std::function<void()> fire = std::move(m_callback);
            deleteLater();
            fire();
        });
    }
    ~BootClockTimer() override { ::close(m_fd); }

private:
    int m_fd;
    std::function<void()> m_callback;
};

void SystemClock::singleShotCountingSuspend(std::chrono::milliseconds delay, QObject* context,
                                            std::function<void()> callback)
{
    using namespace std::chrono;
    const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        singleShot(delay, context, std::move(callback));
        return;
    }
    // A zero expiry would disarm the timer instead of firing it.
    const nanoseconds wait = std::max<nanoseconds>(delay, nanoseconds(1));
    itimerspec spec{};
    spec.it_value.tv_sec = duration_cast<seconds>(wait).count();
    spec.it_value.tv_nsec = (wait - duration_cast<seconds>(wait)).count();
    if (timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        ::close(fd);
        singleShot(delay, context, std::move(callback));
        return;
    }
    new BootClockTimer(fd, context, std::move(callback));
}

// Finishes once, on whichever comes first: the clock's timer or the cancellation.
class SleepRace : public QObject
{
    Q_OBJECT
public:
    SleepRace(Clock& clock, std::chrono::milliseconds duration, const CancellationToken& token, bool countingSuspend)
    {
        token.onCancelled(this, [this] { finish(false); });
        if (countingSuspend)
            clock.singleShotCountingSuspend(duration, this, [this] { finish(true); });
        else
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

namespace {

QCoro::Task<bool> sleep(Clock& clock, std::chrono::milliseconds duration, CancellationToken token, bool countingSuspend)
{
    if (token.isCancelled())
        co_return false;
    // Deleted later: the coroutine resumes inside the race's own signal. Its pending timer dies with it.
    const std::unique_ptr<SleepRace, decltype([](QObject* o) { o->deleteLater(); })> race(
        new SleepRace(clock, duration, token, countingSuspend));
    if (!race->done)
        co_await qCoro(race.get(), &SleepRace::finished);
    co_return race->elapsed;
}

} // namespace

QCoro::Task<bool> sleepFor(Clock& clock, std::chrono::milliseconds duration, CancellationToken token)
{
    return sleep(clock, duration, std::move(token), false);
}

QCoro::Task<bool> sleepCountingSuspend(Clock& clock, std::chrono::milliseconds duration, CancellationToken token)
{
    return sleep(clock, duration, std::move(token), true);
}

#include "Clock.moc"
