#include "api/recognition/AudioChunkQueue.h"

#include <QCoreApplication>

// Suspends the reader until a chunk arrives or the queue is finished.
class AudioChunkQueue::Wait
{
public:
    explicit Wait(AudioChunkQueue& queue) : m_queue(queue) {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> reader)
    {
        const std::lock_guard lock(m_queue.m_mutex);
        if (!m_queue.m_chunks.empty() || m_queue.m_finished)
            return false;
        m_queue.m_reader = reader;
        return true;
    }
    void await_resume() const noexcept {}

private:
    AudioChunkQueue& m_queue;
};

AudioChunkQueue::AudioChunkQueue(std::size_t capacity) : m_capacity(capacity) {}

AudioChunkQueue::Offer AudioChunkQueue::offer(QByteArray chunk)
{
    const std::lock_guard lock(m_mutex);
    if (m_finished)
        return Offer::finished;
    if (m_chunks.size() >= m_capacity)
        return Offer::dropped;
    m_chunks.push_back(std::move(chunk));
    wakeReader();
    return Offer::queued;
}

void AudioChunkQueue::finish()
{
    const std::lock_guard lock(m_mutex);
    m_finished = true;
    wakeReader();
}

QCoro::Task<std::optional<QByteArray>> AudioChunkQueue::next()
{
    for (;;) {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_chunks.empty()) {
                QByteArray chunk = std::move(m_chunks.front());
                m_chunks.pop_front();
                co_return chunk;
            }
            if (m_finished)
                co_return std::nullopt;
        }
        co_await Wait(*this);
    }
}

void AudioChunkQueue::wakeReader()
{
    if (!m_reader)
        return;
    // The reader is a main-thread coroutine: resume it there, never on the audio thread, and never
    // inside the caller's stack (finish() may be called from within the session's own callbacks).
    const std::coroutine_handle<> reader = std::exchange(m_reader, nullptr);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reader] { reader.resume(); }, Qt::QueuedConnection);
}
