/*
 * Turns menu choices into calls on the store. The recording commands each queue a coroutine and
 * return before it has run, while showAbout() sets its message directly.
 */
#include "app/entry/AppCommands.h"

#include "app/store/AppStore.h"
#include "domain/core/AsyncTask.h"
#include "domain/core/BuildSettings.h"
#include "domain/desktop/DesktopWording.h"
#include "domain/recognition/RecordingState.h"

namespace AppCommands {

void toggleRecording(AppStore& store)
{
    // The choice is made inside the task, so a state that changes between the click and the task's
    // turn is the one that counts.
    AsyncTask::startDeferred(&store, [&store](CancellationToken) -> QCoro::Task<> {
        if (store.recordingState().kind() == RecordingState::Kind::recording)
            co_await store.stopRecording(false);
        else
            co_await store.startRecording(false, std::nullopt, std::nullopt);
    });
}

void startRecording(AppStore& store)
{
    // Unlike toggleRecording(), this reads no state first: a call made during a recording is left
    // for the store to handle.
    AsyncTask::startDeferred(&store, [&store](CancellationToken) -> QCoro::Task<> {
        co_await store.startRecording(false, std::nullopt, std::nullopt);
    });
}

void stopRecording(AppStore& store)
{
    AsyncTask::startDeferred(&store,
                             [&store](CancellationToken) -> QCoro::Task<> { co_await store.stopRecording(false); });
}

void showAbout(AppStore& store)
{
    store.setTransientMessage(DesktopWording::shown(QStringLiteral("声笺 macOS ") +
                                                    QString::fromUtf8(BuildSettings::clientVersion) +
                                                    QStringLiteral("\n原生 Apple Silicon 第一版")));
}

} // namespace AppCommands
