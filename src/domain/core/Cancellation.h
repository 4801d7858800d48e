#pragma once

#include <QObject>

#include <atomic>
#include <memory>

#include <qcoro/qcorotask.h>

namespace detail {
// Shared between a source and its tokens. Thread affinity: the thread that made the source; the
// flag may be read from any thread.
class CancellationState : public QObject
{
    Q_OBJECT
public:
    std::atomic_bool cancelled{false};
Q_SIGNALS:
    void cancelRequested();
};
} // namespace detail

// The reading side of a cancellation: a flag that work checks where it may stop, plus a signal that
// lets a pending wait end early. A default-made token is never cancelled.
class CancellationToken
{
public:
    CancellationToken();

    bool isCancelled() const { return m_state->cancelled.load(); }

    // Runs `callback` in `context`'s thread once the token is cancelled (at once, queued, when it
    // already is). The connection dies with `context`.
    template<typename Callback>
    QMetaObject::Connection onCancelled(QObject* context, Callback callback) const
    {
        if (isCancelled()) {
            QMetaObject::invokeMethod(context, std::move(callback), Qt::QueuedConnection);
            return {};
        }
        return QObject::connect(m_state.get(), &detail::CancellationState::cancelRequested, context,
                                std::move(callback), Qt::SingleShotConnection);
    }

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state);
    std::shared_ptr<detail::CancellationState> m_state;
};

// The owning side: cancel() sets the flag once and wakes everything waiting on a token.
class CancellationSource
{
public:
    CancellationSource();

    void cancel();
    bool isCancelled() const { return m_state->cancelled.load(); }
    CancellationToken token() const { return CancellationToken(m_state); }

private:
    std::shared_ptr<detail::CancellationState> m_state;
};
