#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <utility>

// Holds every thread of a pool (the global one unless told) until released, so that work queued there (a file read)
// waits.
class HeldPool
{
public:
    explicit HeldPool(QThreadPool& pool = *QThreadPool::globalInstance())
        : m_pool(pool), m_threads(m_pool.maxThreadCount())
    {
        m_pool.setMaxThreadCount(1);
        m_pool.start([this] { m_release.acquire(); });
    }
    ~HeldPool()
    {
        release();
        m_pool.waitForDone();
        m_pool.setMaxThreadCount(m_threads);
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    void release()
    {
        if (!std::exchange(m_released, true))
            m_release.release();
    }

private:
    QThreadPool& m_pool;
    int m_threads;
    QSemaphore m_release;
    bool m_released = false;
};
