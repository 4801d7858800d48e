#include "domain/core/AsyncTask.h"

#include "domain/core/Logging.h"

#include <QPointer>
#include <QTimer>

#include <exception>

AsyncTask::AsyncTask() : m_state(std::make_shared<State>()) {}

AsyncTask AsyncTask::start(Body body)
{
    AsyncTask task;
    run(task.m_state, std::move(body));
    return task;
}

AsyncTask AsyncTask::startDeferred(QObject* context, Body body)
{
    AsyncTask task;
    QTimer::singleShot(0, context, [state = task.m_state, body = std::move(body)]() mutable {
        if (state->source.isCancelled()) {
            state->finished = true;
            return;
        }
        run(state, std::move(body));
    });
    return task;
}

QCoro::Task<> AsyncTask::run(std::shared_ptr<State> state, Body body)
{
    // `body` lives in this frame, so a lambda's captures outlive every suspension of its coroutine.
    try {
        co_await body(state->source.token());
    } catch (const std::exception& error) {
        // Our errors' what() is their user-facing description, which never holds a secret.
        qCWarning(lcTasks, "task.failed error=%s", error.what());
    } catch (...) {
        qCWarning(lcTasks, "task.failed error=unknown");
    }
    state->finished = true;
}
