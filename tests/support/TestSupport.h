#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << "QByteArray(" << b.toStdString() << ')';
}
inline void PrintTo(const QJsonValue& v, std::ostream* os)
{
    *os << QJsonDocument::fromVariant(v.toVariant()).toJson(QJsonDocument::Compact).toStdString();
}
QT_END_NAMESPACE

// Sanitised code runs several times slower, and on a busy machine its start alone (TLS, fonts) can take seconds:
// a wait that is there to catch a hang gives it that time, as the test's own time-out does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int waitScale = 3;
#else
inline constexpr int waitScale = 1;
#endif

// The bound of a wait on work over megabytes of input (an import of a list at its size limit): there to catch a hang,
// not a slow machine, it is met by a sanitizer build beside a busy loop on every core.
inline constexpr int heavyWorkLimitMs = 120000;

// Processes events until the predicate holds or the time is up; returns the predicate's last value.
template<typename Predicate>
bool waitUntil(Predicate&& predicate, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(qint64(timeoutMs) * waitScale);
    while (!predicate()) {
        if (deadline.hasExpired())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The outcome of a coroutine run to its end by runTask().
template<typename T>
struct TaskOutcome
{
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
};
template<>
struct TaskOutcome<void>
{
    std::exception_ptr error;
    bool finished = false;
};

namespace detail {
template<typename T>
QCoro::Task<> captureOutcome(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}
} // namespace detail

// Starts a coroutine and returns at its first suspension; the outcome fills in when it ends (for
// coroutines that wait on a manual clock the test then advances).
template<typename T>
std::shared_ptr<TaskOutcome<T>> startTask(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    detail::captureOutcome(std::move(task), outcome);
    return outcome;
}

// Runs a coroutine in a bounded event loop (QCoro::waitFor hangs when the task throws).
template<typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    // Shared, so a task that outlives a timed-out wait still writes into live memory.
    auto outcome = std::make_shared<TaskOutcome<T>>();
    detail::captureOutcome(std::move(task), outcome);
    waitUntil([&] { return outcome->finished; }, timeoutMs);
    return *outcome;
}

// The error a finished coroutine ended with, as the given type; fails the test for any other outcome.
template<typename Error, typename T>
std::optional<Error> errorOf(const TaskOutcome<T>& outcome)
{
    EXPECT_TRUE(outcome.finished);
    if (!outcome.error) {
        ADD_FAILURE() << "the call succeeded";
        return std::nullopt;
    }
    try {
        std::rethrow_exception(outcome.error);
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
    return std::nullopt;
}
