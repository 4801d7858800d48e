#include "domain/core/Cancellation.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

CancellationToken::CancellationToken() : m_state(std::make_shared<detail::CancellationState>()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::CancellationState> state) : m_state(std::move(state)) {}

CancellationSource::CancellationSource() : m_state(std::make_shared<detail::CancellationState>()) {}

void CancellationSource::cancel()
{
    if (m_state->cancelled.exchange(true))
        return;
    Q_EMIT m_state->cancelRequested();
}

namespace {
// Finishes once, on whichever comes first: the timer or the cancellation.
class SleepRace : public QObject
{
    Q_OBJECT
public:
    explicit SleepRace(std::chrono::milliseconds duration, const CancellationToken& token)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { finish(true); });
        token.onCancelled(this, [this] { finish(false); });
        m_timer.start(duration);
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
        m_timer.stop();
        Q_EMIT finished();
    }
    QTimer m_timer;
};
} // namespace

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    if (token.isCancelled())
        co_return false;
    // Deleted later: the coroutine resumes inside the race's own signal.
    const std::unique_ptr<SleepRace, decltype([](QObject* o) { o->deleteLater(); })> race(
        new SleepRace(duration, token));
    if (!race->done)
        co_await qCoro(race.get(), &SleepRace::finished);
    co_return race->elapsed;
}

#include "Cancellation.moc"
