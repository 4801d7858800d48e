#pragma once

#include <QByteArray>

#include <functional>
#include <mutex>

// Where the recorder's PCM chunks go, switchable while the capture thread delivers: the recorder is
// given the relay once, and the dictation connects and disconnects the streaming session behind it.
class PcmRelay
{
public:
    void connect(std::function<void(const QByteArray&)> sink)
    {
        const std::lock_guard lock(m_mutex);
        m_sink = std::move(sink);
    }
    void disconnect() { connect({}); }

    // Capture thread.
    void deliver(const QByteArray& chunk)
    {
        const std::lock_guard lock(m_mutex);
        if (m_sink)
            m_sink(chunk);
    }

private:
    std::mutex m_mutex;
    std::function<void(const QByteArray&)> m_sink;
};
