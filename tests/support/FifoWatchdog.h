#pragma once

#include <QFile>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

// Frees a test that hangs on reading a FIFO: past the deadline it opens each FIFO for writing now and then and closes
// it again, which ends an open or a read blocked on it (the reader then sees the end of the file). fired() tells the
// test that something had waited that long.
class FifoWatchdog
{
public:
    FifoWatchdog(QStringList fifos, std::chrono::milliseconds deadline)
        : m_thread([this, fifos = std::move(fifos), deadline](std::stop_token stop) { watch(stop, fifos, deadline); })
    {}
    ~FifoWatchdog() { stop(); }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    bool fired() const { return m_fired; }
    void stop()
    {
        m_thread.request_stop();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void watch(const std::stop_token& stop, const QStringList& fifos, std::chrono::milliseconds deadline)
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, stop, deadline, [] { return false; }) || stop.stop_requested())
            return;
        m_fired = true;
        while (!stop.stop_requested()) {
            for (const QString& fifo : fifos) {
                // Without a reader the open fails at once (ENXIO) rather than waiting for one.
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
            m_wake.wait_for(lock, stop, std::chrono::milliseconds(50), [] { return false; });
        }
    }

    std::atomic<bool> m_fired = false;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    // Last, so that it starts once the members it uses exist.
    std::jthread m_thread;
};
