#pragma once

#include "app/store/Published.h"
#include "domain/core/AsyncTask.h"
#include "domain/library/LibraryChange.h"
#include "domain/library/LibraryJSON.h"
#include "domain/library/LibraryRemoteEntry.h"
#include "domain/library/LibrarySnapshot.h"
#include "domain/library/LibraryState.h"
#include "platform/library/AccountLibraryCache.h"

#include <QObject>
#include <QSet>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class Clock;
class QThreadPool;

// The signed-in account's library while the application runs: its encrypted cache loaded at every account
// change, the state and a status line published, and passes that fetch the service's snapshot, merge it, and
// upload every pending document one at a time, on request and every 30 s. Work that began under another owner
// or generation never touches the state. Main thread; the cache is read on a thread of its own and written on
// another, one write at a time in the order asked.
class AccountLibraryController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountLibraryController)
public:
    using Load = std::function<LibraryState(const QString& owner)>;
    using Persist = std::function<void(const LibraryState&)>;
    using Fetch = std::function<QCoro::Task<LibrarySnapshot>(QString owner, QUuid generation, CancellationToken)>;
    using Put = std::function<QCoro::Task<LibraryRemoteEntry>(LibraryChange change, QString owner, QUuid generation,
                                                              CancellationToken)>;
    using TemplateProvider = std::function<LibraryJSON(const QString& base, const QString& document)>;
    // Waits the duration (false when cancelled first); the loop's pace.
    using Sleep = std::function<QCoro::Task<bool>(std::chrono::milliseconds, CancellationToken)>;
    // Runs `read` (the cache's load, after the writes asked for before it) and gives back what it read or threw.
    using LoadRunner = std::function<QCoro::Task<LibraryState>(std::function<LibraryState()> read)>;

    static constexpr std::chrono::seconds loopInterval{30};
    // The waits before the library key is asked for again after the keyring failed to give it: doubling from the
    // first to the longest.
    static constexpr std::chrono::seconds firstKeyRetry{30};
    static constexpr std::chrono::seconds longestKeyRetry{600};

    AccountLibraryController(Load load, Persist persist, Clock& clock, QObject* parent = nullptr);
    AccountLibraryController(AccountLibraryCache cache, Clock& clock, QObject* parent = nullptr);
    ~AccountLibraryController() override;

    const std::optional<LibraryState>& state() const { return m_state.get(); }
    void setState(const std::optional<LibraryState>& state) { m_state.set(state); }
    const QString& message() const { return m_message.get(); }
    void setMessage(const QString& message) { m_message.set(message); }
    bool syncing() const { return m_syncing.get(); }
    const QUuid& generation() const { return m_generation.get(); }
    const std::optional<QString>& owner() const { return m_owner; }
    bool blocked() const { return m_blocked; }
    void setBlocked(bool blocked) { m_blocked = blocked; }

    // Not blocked, an owner, and a state merged with the service at least once.
    bool ready() const;
    // The roles of the index, afresh on every read; none without a state.
    QList<LibraryRole> roles() const;
    // The state work begun under this owner and generation may edit. Throws accountChanged or notReady.
    LibraryState editableState(const QString& owner, const QUuid& generation) const;
    // The base role of the account's current role; nothing without a state or a current role.
    std::optional<QString> currentRoleBase() const;

    // The signed-in user's library (none when signed out). Nothing happens for the same owner. The cache is read
    // through the load runner: until it is, there is no state, so nothing can be edited, and no pass runs.
    void activate(const std::optional<QString>& owner);
    // The activation's (or a retry's) read of the cache is under way.
    bool loading() const { return m_loading; }
    // Asks for a pass: nothing without an owner or while blocked; during a pass, one more after it.
    void requestSync();

    // The structural edits of the library. Each one checks its inputs against the published state, changes a copy,
    // writes it to the cache and only then publishes it and asks for a pass. A failure leaves the state as it was;
    // a failed cache write also blocks the library until the owner changes. Throw LibraryFailure (or the cache's).
    void selectRole(const QString& id);
    // Adds a role with its default documents seeded from the template provider and makes it current.
    void createRole(const QString& name, const QString& base);
    void renameRole(const QString& id, const QString& name);
    // Only the index forgets the role: its documents stay, and can no longer be changed.
    void deleteRole(const QString& id);
    // An empty user document of the role; gives its key.
    QString createContent(const QString& role, const QString& title, const QString& kind);
    // Deletes the document only while it still holds `expected` and the library is still the one of the owner and
    // generation under which the caller opened it.
    void deleteContent(const QString& key, const LibraryJSON& expected, const QString& owner, const QUuid& generation);

    const Load& load() const { return m_load; }
    const Persist& persist() const { return m_persist; }
    // Writes the state after the writes already asked for and waits for it: what an edit does before it is
    // published. A failure blocks the library until the owner changes and is rethrown.
    void persistNow(const LibraryState& state);
    // Applies `change` (on the writer thread) to the state of this owner and generation and writes it there, without
    // holding up the event loop; publishes the result once it is written, building on an edit published meanwhile
    // and writing again. Throws what `change` throws, the write's failure (which blocks the library), notReady, or
    // accountChanged once the activation moved on.
    QCoro::Task<> persistInBackground(QString owner, QUuid generation, std::function<void(LibraryState&)> change);
    void setFetch(Fetch fetch) { m_fetch = std::move(fetch); }
    void setPut(Put put) { m_put = std::move(put); }
    void setTemplateProvider(TemplateProvider provider) { m_templateProvider = std::move(provider); }
    const TemplateProvider& templateProvider() const { return m_templateProvider; }
    void setSleep(Sleep sleep) { m_sleep = std::move(sleep); }
    // A thread of the controller's own unless a test reads on the caller's thread.
    void setLoadRunner(LoadRunner runner) { m_loadRunner = std::move(runner); }

    // Installed by the editor workspace: hands the editor's pending input over before a switch.
    void setBeforeAccountSwitch(std::function<void()> handOver) { m_beforeAccountSwitch = std::move(handOver); }
    // Runs what setBeforeAccountSwitch() installed, if anything.
    void handOverPendingInput();
    // Cancels the loop and the pass; the library stays as it is.
    void shutdown();

Q_SIGNALS:
    void stateChanged();
    void messageChanged();
    void syncingChanged();
    void generationChanged();
    // Every request, answered or not.
    void syncRequested();

private:
    QCoro::Task<> syncNow(CancellationToken cancellation);
    QCoro::Task<> runLoop(CancellationToken cancellation);
    void startLoop();
    // Reads the owner's cache through the load runner, then finishLoad(), unless the activation changed meanwhile.
    void loadCache(const QString& owner);
    // Publishes what was read and asks for a pass, or blocks and says why (a want of the key alone sets the next
    // try); then starts the loop unless it runs.
    void finishLoad(std::optional<LibraryState> loaded, const std::exception_ptr& failure);
    // Stops every later write; a key the keyring did not give is asked for again by the loop, with growing waits.
    void block(const std::exception& error);
    void startPass();
    // Takes `base()` (the published state, or what the pass builds on), applies `change` to it and writes the result
    // on the writer without holding up the event loop, and only then publishes it. An edit published meanwhile is
    // built on in turn and written again, so neither is lost. A failed write blocks the library while the activation
    // is the same; `recheck` throws once the pass must stop.
    QCoro::Task<> persistAndPublish(std::function<LibraryState()> base, std::function<void(LibraryState&)> change,
                                    std::function<void()> recheck);
    // Asks the folder to fold the journal, unless a fold is already asked for.
    void startFold();
    // The state an edit of the current activation may change.
    LibraryState editable() const;
    // Persists the edited copy, then publishes it and asks for a pass.
    void commit(const LibraryState& edited);
    // The trimmed name, unless it is blank, too long, holds a path character or equals a name in `roles` apart from
    // letter case.
    static QString checkedName(const QString& name, const QList<LibraryRole>& roles);

    // One thread, so writes land in the order they were asked for; a load waits for the writes before it.
    std::shared_ptr<QThreadPool> m_writer;
    // Reads the cache, one load at a time, so a stale load ends before the next begins.
    std::shared_ptr<QThreadPool> m_loader;
    // Folds the journal into the file beside the writer, one fold at a time (`m_folding` while one runs), again while
    // writes came since the last began (`m_foldWanted`).
    std::shared_ptr<QThreadPool> m_folder;
    std::shared_ptr<std::atomic<bool>> m_folding = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_foldWanted = std::make_shared<std::atomic<bool>>(false);
    Load m_load;
    Persist m_persist;
    // Folds what the cache appended into its file; run after every write, on the folder.
    std::function<void()> m_tidy;
    Clock& m_clock;
    // Rises with every publication of the state: a write that took a while tells whether it still holds the latest.
    quint64 m_stateSerial = 0;
    Published<std::optional<LibraryState>> m_state{std::nullopt, [this] {
                                                       ++m_stateSerial;
                                                       Q_EMIT stateChanged();
                                                   }};
    Published<QString> m_message{QStringLiteral("登录后恢复账号资料"), [this] { Q_EMIT messageChanged(); }};
    Published<bool> m_syncing{false, [this] { Q_EMIT syncingChanged(); }};
    Published<QUuid> m_generation{QUuid::createUuid(), [this] { Q_EMIT generationChanged(); }};
    std::optional<QString> m_owner;
    bool m_blocked = false;
    bool m_loading = false;
    bool m_rerun = false;
    // While the load waits for the library key: when the loop may ask again, and the wait before that.
    std::optional<std::chrono::nanoseconds> m_keyRetryAt;
    std::chrono::seconds m_keyRetryWait{0};
    // The (key, revision) pairs a conflict has already rerun a pass for, this activation.
    QSet<std::pair<QString, qint64>> m_conflictReruns;
    std::optional<AsyncTask> m_loop;
    std::optional<AsyncTask> m_worker;
    std::optional<AsyncTask> m_reading;
    Fetch m_fetch;
    Put m_put;
    TemplateProvider m_templateProvider;
    Sleep m_sleep;
    LoadRunner m_loadRunner;
    std::function<void()> m_beforeAccountSwitch;
};
