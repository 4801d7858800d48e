#pragma once

#include <QByteArray>

#include <coroutine>
#include <deque>
#include <mutex>
#include <optional>

#include <qcoro/qcorotask.h>

// The bounded queue between the audio thread and the session's sender. Chunks stay in arrival
// order; when `capacity` chunks wait unread, a newly offered chunk is dropped and the queued ones
// stay. offer() and finish() may be called from any thread; next() only on the main thread, by
// one reader at a time.
class AudioChunkQueue
{
public:
    enum class Offer { queued, dropped, finished };

    explicit AudioChunkQueue(std::size_t capacity = 512);
    Q_DISABLE_COPY(AudioChunkQueue)

    Offer offer(QByteArray chunk);
    // No chunk is accepted afterwards; the reader still gets the queued ones.
    void finish();
    // The next chunk, waiting while the queue is empty; none once it is finished and empty.
    QCoro::Task<std::optional<QByteArray>> next();

    std::size_t capacity() const { return m_capacity; }

private:
    class Wait;
    // Hands the waiting reader, if any, back to the main thread's event loop. Called with the lock held.
    void wakeReader();

    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::deque<QByteArray> m_chunks;
    bool m_finished = false;
    std::coroutine_handle<> m_reader;
};
