#pragma once

#include "domain/core/Cancellation.h"

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

// The one source of time for everything that measures or waits: durations on the monotonic clock,
// stored and exchanged dates on the wall clock, and single-shot timers. Tests pass a manual clock
// and advance it instead of waiting. Timers run on the thread of their context object.
class Clock
{
public:
    virtual ~Clock() = default;

    // Time since an arbitrary origin; never goes back.
    virtual std::chrono::nanoseconds monotonicNow() const = 0;
    // The current date and time, in UTC.
    virtual QDateTime wallNow() const = 0;
    // Calls `callback` once, after `delay`, on `context`'s thread; never when `context` is gone by then.
    virtual void singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> callback) = 0;
    // Like singleShot, but the time the computer spends suspended counts towards the delay, which it does not for
    // Qt's timers. By default the same as singleShot: a clock that is never suspended.
    virtual void singleShotCountingSuspend(std::chrono::milliseconds delay, QObject* context,
                                           std::function<void()> callback)
    {
        singleShot(delay, context, std::move(callback));
    }

    // The computer's own clocks, for the whole process.
    static Clock& system();
};

// Waits for the duration on `clock`, or less when the token is cancelled first. True when the full
// time passed, false when the wait was cancelled.
QCoro::Task<bool> sleepFor(Clock& clock, std::chrono::milliseconds duration, CancellationToken token);

// Like sleepFor, but the time the computer spends suspended counts too (the clock's
// singleShotCountingSuspend), so a wait that spans a suspend ends when its time is up after waking.
QCoro::Task<bool> sleepCountingSuspend(Clock& clock, std::chrono::milliseconds duration, CancellationToken token);
