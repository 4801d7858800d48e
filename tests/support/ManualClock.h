#pragma once

#include "domain/core/Clock.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <vector>

// A clock that moves only when the test advances it. Timers fire inside advance(), in the order of
// their due time (then of scheduling), each with the clock set to its due time; after each one the
// posted events are processed, so the coroutines it wakes (QCoro resumes them queued) run on and a
// timer they schedule fires in the same advance() when it falls due within it. Main thread.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime wallOrigin = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC))
        : m_wallOrigin(std::move(wallOrigin))
    {}

    std::chrono::nanoseconds monotonicNow() const override { return m_now; }
    QDateTime wallNow() const override
    {
        return m_wallOrigin.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_now).count());
    }
    void singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> callback) override
    {
        m_timers.push_back(
            {m_now + std::max(delay, std::chrono::milliseconds::zero()), m_sequence++, context, std::move(callback)});
    }

    void advance(std::chrono::nanoseconds by)
    {
        const std::chrono::nanoseconds target = m_now + by;
        while (true) {
            const auto next = std::min_element(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (next == m_timers.end() || next->due > target)
                break;
            Timer timer = std::move(*next);
            m_timers.erase(next);
            m_now = std::max(m_now, timer.due);
            if (timer.context)
                timer.callback();
            QCoreApplication::processEvents();
        }
        m_now = target;
        QCoreApplication::processEvents();
    }

    // Timers still waiting whose context is alive.
    int pendingTimers() const
    {
        return int(std::count_if(m_timers.begin(), m_timers.end(), [](const Timer& t) { return !t.context.isNull(); }));
    }

private:
    struct Timer
    {
        std::chrono::nanoseconds due;
        quint64 sequence;
        QPointer<QObject> context;
        std::function<void()> callback;
    };

    QDateTime m_wallOrigin;
    std::chrono::nanoseconds m_now{0};
    quint64 m_sequence = 0;
    std::vector<Timer> m_timers;
};
