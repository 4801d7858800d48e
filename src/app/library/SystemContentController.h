#pragma once

#include "app/library/SystemContentRepository.h"
#include "app/store/Published.h"
#include "domain/core/AsyncTask.h"
#include "domain/library/LibraryJSON.h"
#include "domain/library/SystemKnowledgeIndex.h"
#include "domain/library/SystemRoleSnapshot.h"

#include <QLocale>
#include <QObject>

#include <memory>
#include <optional>
#include <stop_token>

class QThreadPool;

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
    // snapshot().knowledge(base, search), from forms prepared once per snapshot on the thread pool, so that a keystroke
    // only matches. Until the published snapshot's forms are ready (or those of a new locale), the earlier ones are
    // searched, and nothing before the first are: knowledgeChanged() tells when they are replaced. Never prepares
    // anything here.
    QList<SystemRoleDocument> knowledge(const QString& base, const QString& search);
    // The pool the knowledge is prepared on: the global one unless set.
    void setPreparationPool(QThreadPool* pool) { m_preparationPool = pool; }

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
    // What knowledge() searches was replaced by the forms of the published snapshot.
    void knowledgeChanged();
    // Observability: a check was asked for with this reason.
    void checkStarted(SystemContentController::Reason reason);

private:
    // Publishes a snapshot unless stopped, older than the published one, or equal to it.
    void apply(const SystemRoleSnapshot& snapshot);
    // Prepares the published snapshot's knowledge for searching in the current locale on the preparation pool, in
    // place of any preparation still running; what is prepared replaces the served forms when it is done.
    void prepareKnowledge();

    Published<SystemRoleSnapshot> m_snapshot{{}, [this] { Q_EMIT snapshotChanged(); }};
    Published<bool> m_isSyncing{false, [this] { Q_EMIT isSyncingChanged(); }};
    Published<QString> m_syncMessage{QString(), [this] { Q_EMIT syncMessageChanged(); }};
    std::unique_ptr<SystemContentRepository> m_repository;
    std::optional<AsyncTask> m_worker;
    bool m_stopped = false;
    bool m_hasOpenedWindow = false;
    bool m_mainWindowOpen = false;
    // The forms searched: those of the published snapshot, or of an earlier one while they are prepared.
    std::shared_ptr<const SystemKnowledgeIndex> m_knowledge;
    // Counts the preparations: one that another followed is dropped.
    quint64 m_knowledgeGeneration = 0;
    // The locale of the running preparation; none while nothing is prepared.
    std::optional<QLocale> m_preparing;
    // Stops the running preparation: it was followed by another, or everything stops.
    std::stop_source m_preparationStop;
    QThreadPool* m_preparationPool = nullptr;
};
