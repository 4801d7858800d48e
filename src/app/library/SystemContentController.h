#pragma once

#include "app/library/SystemContentRepository.h"
#include "app/store/Published.h"
#include "domain/core/AsyncTask.h"
#include "domain/library/LibraryJSON.h"
#include "domain/library/SystemKnowledgeIndex.h"
#include "domain/library/SystemRoleSnapshot.h"

#include <QObject>

#include <memory>
#include <optional>

// The observable owner of the system content the application uses: the packaged content at first,
// then the cache, then whatever newer revision a check brings. Turns the moments at which the content
// matters into checks and runs the user's synchronisation. Main thread.
class SystemContentController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SystemContentController)
public:
    using Reason = SystemContentRepository::Reason;

    // Publishes `package` and starts the worker that loads the cache and checks the service once.
    SystemContentController(std::unique_ptr<SystemContentRepository> repository, SystemRoleSnapshot package,
                            QObject* parent = nullptr);
    ~SystemContentController() override;

    const SystemRoleSnapshot& snapshot() const { return m_snapshot.get(); }
    // A synchronisation the user asked for is running.
    bool isSyncing() const { return m_isSyncing.get(); }
    // The result of the user's last synchronisation; empty before the first.
    const QString& syncMessage() const { return m_syncMessage.get(); }

    std::optional<QString> read(const QString& base, const QString& name) const { return snapshot().read(base, name); }
    LibraryJSON templateFor(const QString& base, const QString& document) const
    {
        return snapshot().templateFor(base, document);
    }
    // snapshot().knowledge(base, search), from forms prepared once per snapshot: a keystroke only matches.
    QList<SystemRoleDocument> knowledge(const QString& base, const QString& search) const;

    // Asks for a check and publishes what it brings; fire and forget.
    void request(Reason reason);
    // The main window appeared: checks with `reopen` if a window was open before, else `use`.
    void windowOpened();
    // The main window closed: its next appearance counts as a reopening.
    void windowClosed() { m_mainWindowOpen = false; }
    bool isMainWindowOpen() const { return m_mainWindowOpen; }

    // The user's synchronisation: never throttled, one at a time; sets the result message.
    QCoro::Task<> syncNow();

    // Stops for good: the worker is cancelled, no further check starts, nothing more is published.
    void shutdown();
    bool isStopped() const { return m_stopped; }

Q_SIGNALS:
    void snapshotChanged();
    void isSyncingChanged();
    void syncMessageChanged();
    // Observability: a check was asked for with this reason.
    void checkStarted(SystemContentController::Reason reason);

private:
    // Publishes a snapshot unless stopped, older than the published one, or equal to it.
    void apply(const SystemRoleSnapshot& snapshot);
    // Prepares the published snapshot's knowledge for searching on the thread pool; a search asked for before
    // that is done prepares it there and then.
    void prepareKnowledge();

    Published<SystemRoleSnapshot> m_snapshot{{}, [this] { Q_EMIT snapshotChanged(); }};
    Published<bool> m_isSyncing{false, [this] { Q_EMIT isSyncingChanged(); }};
    Published<QString> m_syncMessage{QString(), [this] { Q_EMIT syncMessageChanged(); }};
    std::unique_ptr<SystemContentRepository> m_repository;
    std::optional<AsyncTask> m_worker;
    bool m_stopped = false;
    bool m_hasOpenedWindow = false;
    bool m_mainWindowOpen = false;
    mutable std::shared_ptr<const SystemKnowledgeIndex> m_knowledge;
    // Counts the published snapshots: a preparation for an earlier one is dropped.
    quint64 m_knowledgeGeneration = 0;
};
