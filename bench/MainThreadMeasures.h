#pragma once

// What the benchmarks that run an operation on the event loop share: waiting for it while the loop
// turns, keeping a coroutine's outcome, the longest stall of the main thread, and percentiles.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace MainThreadMeasures {

// Turns the event loop until `done` or the limit; false at the limit.
template<typename Predicate>
bool spinUntil(Predicate done, int limitMs)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

template<typename T>
struct TaskOutcome
{
    std::optional<T> value;
    bool ended = false;
};

template<typename T>
QCoro::Task<> keepOutcome(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
    }
    outcome->ended = true;
}

// The task's value once it has ended; nothing when it threw (said on standard error) or outlasted
// the limit.
template<typename T>
std::optional<T> finished(QCoro::Task<T> task, int limitMs)
{
    // Shared: a task that outlasts the limit still writes into live memory.
    auto outcome = std::make_shared<TaskOutcome<T>>();
    keepOutcome(std::move(task), outcome);
    spinUntil([&] { return outcome->ended; }, limitMs);
    return outcome->value;
}

// The longest gap between ticks of a 1 ms timer on the main thread, less that period.
class StallWatch
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_last = 0;
        m_gaps.clear();
        m_lapStart = 0;
        m_clock.start();
        m_timer.start();
    }
    // The longest stall and the 99th percentile of the gaps since the last lap (or the start), in ms less the period.
    struct Stalls
    {
        double longest = 0;
        double p99 = 0;
    };
    Stalls lap()
    {
        tick();
        const std::vector<double> gaps(m_gaps.begin() + std::ptrdiff_t(m_lapStart), m_gaps.end());
        m_lapStart = m_gaps.size();
        return summary(gaps);
    }
    // The same over the whole watch.
    Stalls overall() const { return summary(m_gaps); }
    double stop()
    {
        tick();
        m_timer.stop();
        return std::max(0.0, double(m_longest) / 1e6 - 1.0);
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_gaps.push_back(std::max(0.0, double(now - m_last) / 1e6 - 1.0));
        m_last = now;
    }
    static Stalls summary(const std::vector<double>& gaps);

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    std::vector<double> m_gaps;
    std::size_t m_lapStart = 0;
};

// The nearest-rank value at `fraction` (0.5 the median, 1 the largest); 0 for no values.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index =
        std::size_t(std::clamp(fraction * double(values.size() - 1) + 0.5, 0.0, double(values.size() - 1)));
    return values[index];
}

inline StallWatch::Stalls StallWatch::summary(const std::vector<double>& gaps)
{
    if (gaps.empty())
        return {};
    return {*std::max_element(gaps.begin(), gaps.end()), percentile(gaps, 0.99)};
}

} // namespace MainThreadMeasures
