#pragma once

#include <coroutine>
#include <vector>

// A place where coroutines wait for "something changed". wakeAll() resumes every waiter on a later
// turn of the event loop, never inside the caller. Main thread.
//
// QCoro's signal awaiter is not used for this: it delivers through a queued connection, and a
// signal emitted twice before the first delivery resumes a coroutine that has already moved on.
class AsyncWakeup
{
public:
    struct Awaiter
    {
        AsyncWakeup& wakeup;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { wakeup.m_waiters.push_back(waiting); }
        void await_resume() const noexcept {}
    };

    AsyncWakeup() = default;
    AsyncWakeup(const AsyncWakeup&) = delete;
    AsyncWakeup& operator=(const AsyncWakeup&) = delete;

    Awaiter wait() { return Awaiter{*this}; }
    void wakeAll();

private:
    std::vector<std::coroutine_handle<>> m_waiters;
};
