#pragma once

#include <functional>
#include <utility>

// One published value: stores it, then notifies, on every assignment (also of an equal value: the
// views and the observers expect a notification each time), then runs the value's save step when it
// has one. Observers read the new value from the owner's getter. Main thread.
template<typename T>
class Published
{
public:
    using Notify = std::function<void()>;
    using Save = std::function<void(const T&)>;

    Published(T initial, Notify notify, Save save = {})
        : m_value(std::move(initial)), m_notify(std::move(notify)), m_save(std::move(save))
    {}

    const T& get() const { return m_value; }

    void set(T value)
    {
        m_value = std::move(value);
        m_notify();
        if (m_save)
            m_save(m_value);
    }

    // Without notifying or saving: for values taken while the owner is being built.
    void initialize(T value) { m_value = std::move(value); }

private:
    T m_value;
    Notify m_notify;
    Save m_save;
};
