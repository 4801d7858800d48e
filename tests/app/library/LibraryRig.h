#pragma once

#include "app/library/AccountLibraryController.h"
#include "app/library/LoadOnCaller.h"

#include "../../domain/library/LibraryFixtures.h"
#include "support/ManualClock.h"

#include "api/core/APIError.h"
#include "domain/library/LibraryFailure.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The account whose library the rig holds.
inline const QString kLibraryOwner = QStringLiteral("u1");

// The controller over an in-memory cache and a scripted service.
struct LibraryRig
{
    ManualClock clock;
    QMap<QString, LibraryState> cache;
    std::optional<QString> loadFailure;
    // When set, each load waits for one of its permits (for a few seconds at most).
    std::shared_ptr<QSemaphore> loadGate;
    // The thread of the last load.
    std::atomic<QThread*> loadThread = nullptr;
    std::optional<QString> persistFailure;
    // Persists that succeed before persistFailure applies.
    int persistFailureAfter = 0;
    // Writes run on the library's writer thread: what they touch is shared with it.
    std::atomic<int> persists = 0;
    // When set, each persist waits for one of its permits (for a few seconds at most) while `persisting` is up.
    std::shared_ptr<QSemaphore> persistGate;
    std::atomic<bool> persisting = false;

    // The service: its entries by key; each fetch answers them; each accepted put is stored.
    QList<LibraryRemoteEntry> remote = {
        LibraryFixtures::entry(QStringLiteral("roles"), 1, LibraryFixtures::index(LibraryFixtures::builtinRoles()))};
    int fetches = 0;
    QList<LibraryChange> puts;
    // A put's outcome by key: nothing = accept (revision + 1); a status = that HTTP error.
    QMap<QString, int> putStatus;
    // Written to the service just as a put meets its 409, as another device would have.
    std::optional<LibraryRemoteEntry> writtenElsewhere;
    bool holdFetch = false;
    bool releaseFetch = false;

    AccountLibraryController controller{[this](const QString& owner) {
                                            loadThread = QThread::currentThread();
                                            if (loadGate)
                                                loadGate->tryAcquire(1, 3000);
                                            if (loadFailure)
                                                throw LibraryFailure::cache(*loadFailure);
                                            LibraryState state;
                                            state.owner = owner;
                                            return cache.value(owner, state);
                                        },
                                        [this](const LibraryState& state) {
                                            persisting = true;
                                            if (persistGate)
                                                persistGate->tryAcquire(1, 3000);
                                            persisting = false;
                                            if (persistFailure && persists >= persistFailureAfter)
                                                throw LibraryFailure::cache(*persistFailure);
                                            ++persists;
                                            cache.insert(state.owner, state);
                                        },
                                        clock};

    // Unless `offTheCaller`, an activation has read the cache when it returns.
    explicit LibraryRig(bool offTheCaller = false)
    {
        if (!offTheCaller)
            controller.setLoadRunner(loadOnCaller);
        controller.setFetch([this](QString owner, QUuid, CancellationToken token) -> QCoro::Task<LibrarySnapshot> {
            ++fetches;
            while (holdFetch && !releaseFetch && !token.isCancelled())
                co_await sleepFor(clock, std::chrono::milliseconds(10), token);
            co_return LibrarySnapshot{1, owner, remote};
        });
        controller.setPut(
            [this](LibraryChange change, QString, QUuid, CancellationToken) -> QCoro::Task<LibraryRemoteEntry> {
                puts.append(change);
                if (putStatus.contains(change.key)) {
                    if (writtenElsewhere)
                        remote.append(*std::exchange(writtenElsewhere, std::nullopt));
                    throw APIError::server(putStatus.value(change.key), QStringLiteral("冲突"));
                }
                const auto stored = std::find_if(remote.begin(), remote.end(),
                                                 [&](const LibraryRemoteEntry& e) { return e.key == change.key; });
                LibraryRemoteEntry answer{change.key, change.expectedRevision + 1, change.deleted, change.value};
                if (stored != remote.end())
                    *stored = answer;
                else
                    remote.append(answer);
                co_return answer;
            });
    }

    // A cache already merged with the service, with these local edits.
    void seedReadyCache(const std::function<void(LibraryState&)>& edit = {})
    {
        LibraryState state;
        state.owner = kLibraryOwner;
        state.merge(LibrarySnapshot{1, kLibraryOwner, remote});
        if (edit)
            edit(state);
        cache.insert(kLibraryOwner, state);
    }

    bool settle()
    {
        return QTest::qWaitFor([&] { return !controller.syncing(); }) && (QTest::qWait(20), true);
    }
};
