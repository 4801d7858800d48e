#pragma once

#include "domain/core/Cancellation.h"

#include <QObject>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

// A started asynchronous operation that its owner can cancel, like a task handle kept in an
// optional field. The body receives the token and checks it where it may stop; its own errors
// must be turned into state inside the body (anything escaping is logged and dropped).
// Main thread only.
class AsyncTask
{
public:
    using Body = std::function<QCoro::Task<>(CancellationToken)>;

    // Runs the body now, up to its first suspension.
    static AsyncTask start(Body body);
    // Runs the body on a later turn of the event loop, after the caller has returned (coroutines
    // otherwise start eagerly). Nothing runs when `context` is gone by then or the task was
    // cancelled first.
    static AsyncTask startDeferred(QObject* context, Body body);

    void cancel() { m_state->source.cancel(); }
    bool isCancelled() const { return m_state->source.isCancelled(); }
    bool isFinished() const { return m_state->finished; }
    CancellationToken token() const { return m_state->source.token(); }

private:
    struct State
    {
        CancellationSource source;
        bool finished = false;
    };
    AsyncTask();
    static QCoro::Task<> run(std::shared_ptr<State> state, Body body);

    std::shared_ptr<State> m_state;
};
