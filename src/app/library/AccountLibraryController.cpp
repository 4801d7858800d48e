/*
 * Keeps one account's library in memory and on disk and brings it in line with a service through
 * injected fetch and put calls. A new activation clears the per-account fields and loads the
 * cache; finishLoad() then publishes the state, asks for a pass and starts the loop. User edits
 * change a copy and go through commit(), which waits for the writer, while passes go through
 * persistAndPublish(), which does not. Both use the same single writer thread, and the publication
 * serial shows a background write whether an edit overtook it. After a wait, owner and generation
 * are compared before the result is used.
 */
#include "app/library/AccountLibraryController.h"

#include "domain/library/SystemRoleSnapshot.h"

#include "api/core/APIError.h"
#include "api/core/TransportError.h"
#include "domain/core/AppError.h"
#include "domain/core/CancellationError.h"
#include "domain/core/Clock.h"
#include "domain/core/Logging.h"
#include "domain/core/TextCharacters.h"
#include "domain/library/LibraryFailure.h"
#include "domain/library/LibraryRules.h"

#include <QFuture>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <exception>
#include <future>

#include <qcoro/qcorofuture.h>

namespace {

const QString kSignedOut = QStringLiteral("登录后恢复账号资料");
const QString kRestoring = QStringLiteral("正在恢复账号资料…");
const QString kCacheRead = QStringLiteral("已读取本机账号缓存，等待同步");
const QString kSyncing = QStringLiteral("正在同步账号资料…");
const QString kConflict = QStringLiteral("有资料同步冲突，请在对应资料内处理");
const QString kPending = QStringLiteral("已保存到本机，等待同步");
const QString kSynced = QStringLiteral("账号资料已同步");
const QString kIncomplete = QStringLiteral("同步未完成，本机修改已保留：");

// Only a server answer with status 409 counts. syncNow() rethrows the rest and ends the pass, so a
// wider test here would turn plain failures into refetches.
bool isConflict(const std::exception& error)
{
    const auto* api = dynamic_cast<const APIError*>(&error);
    return api && api->kind() == APIError::Kind::server && api->status() == 409;
}

const QString kIndexConflict = QStringLiteral("请先处理角色列表同步冲突。");
const QString kUnknownRole = QStringLiteral("角色不存在。");
const QString kBadName = QStringLiteral("角色名需1至60字，不能重名或含路径字符。");
const QString kBadBase = QStringLiteral("角色基础无效。");
const QString kNoRename = QStringLiteral("内置角色不能改名。");
const QString kNoDelete = QStringLiteral("内置角色不能删除。");
const QString kBadContent = QStringLiteral("请输入1至60字标题并选择话术或规则。");
const QString kFallbackRole = QStringLiteral("retail-sales");
// Holds for role names and document titles alike, counted by TextCharacters after trimming.
constexpr qsizetype kMaximumNameLength = 60;

// Empty pieces are skipped, so "a/b.md" and "/a/b.md" both give "a". An empty key gives an empty
// string, which syncNow() takes to mean that the key belongs to no role.
QString firstPiece(const QString& key)
{
    const QStringList pieces = key.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first();
}

// 32 lowercase hexadecimal digits of a fresh random UUID.
QString freshHex()
{
    return QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::Id128));
}

bool isBuiltinRole(const QString& id)
{
    return std::find(LibraryRules::builtinIDs.begin(), LibraryRules::builtinIDs.end(), id) !=
           LibraryRules::builtinIDs.end();
}

// An unresolved conflict of the index: role edits would build on a list the service has already changed.
void refuseOpenIndexConflict(const LibraryState& state)
{
    // An index with no entry at all passes; the edits refuse that case themselves when they find
    // no index value.
    const auto index = state.entries.constFind(LibraryRules::rolesKey.toString());
    if (index != state.entries.cend() && index->remote)
        throw LibraryFailure::invalid(kIndexConflict);
}

std::optional<LibraryJSON> indexOf(const LibraryState& state)
{
    return state.value(LibraryRules::rolesKey.toString());
}

QList<LibraryRole> rolesOf(const std::optional<LibraryJSON>& index)
{
    return LibraryRules::roles(index.value_or(LibraryJSON()));
}

// A user-defined role of the index; unknown and built-in ids fail with `refusal`.
void requireUserRole(const std::optional<LibraryJSON>& index, const QString& id, const QString& refusal)
{
    const QList<LibraryRole> listed = rolesOf(index);
    const bool found =
        std::any_of(listed.cbegin(), listed.cend(), [&](const LibraryRole& role) { return role.id == id; });
    // A built-in id is refused even though the index may list it, so rename and delete share this
    // one test and differ only in the message.
    if (!index || !found || isBuiltinRole(id))
        throw LibraryFailure::invalid(refusal);
}

// An element without a string id matches nothing, so rename and delete leave it in the list as it
// is.
bool isRoleObject(const LibraryJSON& element, const QString& id)
{
    const auto member = element[QStringLiteral("id")];
    return element.isObject() && member && member->isString() && member->stringValue() == id;
}

// Gives the raw elements and not parsed roles, so members that LibraryRole does not know survive
// when an edit writes the list back.
LibraryJSON::Array roleElements(const LibraryJSON& index)
{
    const auto member = index[QStringLiteral("roles")];
    return member ? member->arrayValue() : LibraryJSON::Array();
}

// What the writer hands back: the state it changed and wrote, or the failure and whether writing failed.
struct Written
{
    // Holds the changed and written state only when `failure` is null.
    LibraryState state;
    std::exception_ptr failure;
    // Tells a failed write, which blocks the library, from a `change` that threw before anything
    // was written, which does not.
    bool writeFailed = false;
};

std::shared_ptr<QThreadPool> makeSerialPool()
{
    // One thread runs the jobs one after another in the order they were started. The pointer is
    // shared because the load function also holds the writer and the folder, to wait for them.
    auto pool = std::make_shared<QThreadPool>();
    pool->setMaxThreadCount(1);
    return pool;
}

// What the loader hands back: a QFuture carries only QException's kind of error.
struct Loaded
{
    std::optional<LibraryState> state;
    std::exception_ptr failure;
};

// Reads on `pool`: opening, decrypting and decoding a library of thousands of documents takes a quarter of a second,
// which the window would otherwise stand still for at every start and account switch.
QCoro::Task<LibraryState> loadOn(QThreadPool* pool, std::function<LibraryState()> read)
{
    // Named: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<Loaded> reading = QtConcurrent::run(pool, [read = std::move(read)] {
        Loaded loaded;
        try {
            loaded.state = read();
        } catch (...) {
            loaded.failure = std::current_exception();
        }
        return loaded;
    });
    Loaded loaded = co_await reading;
    // Rethrown on the awaiting side, so the caller catches the original type, which block() needs
    // for its cast. With no failure the state is set, hence the plain dereference below.
    if (loaded.failure)
        std::rethrow_exception(loaded.failure);
    co_return std::move(*loaded.state);
}

} // namespace

AccountLibraryController::AccountLibraryController(Load load, Persist persist, Clock& clock, QObject* parent)
    : QObject(parent), m_writer(makeSerialPool()), m_loader(makeSerialPool()), m_folder(makeSerialPool()),
      m_load([writer = m_writer, folder = m_folder, load = std::move(load)](const QString& owner) {
          // A write still under way may be this owner's newest state; a fold would only replace the files.
          writer->waitForDone();
          // With the default runner these waits happen on the loader thread, so the window goes on
          // while they last.
          folder->waitForDone();
          return load(owner);
      }),
      m_persist(std::move(persist)), m_clock(clock),
      m_templateProvider([](const QString& base, const QString& document) {
          return SystemRoleSnapshot::packaged().templateFor(base, document);
      }),
      m_sleep([&clock](std::chrono::milliseconds duration, CancellationToken token) {
          // The same clock paces the loop and sets the deadline in m_keyRetryAt, so the two can be
          // compared.
          return sleepFor(clock, duration, std::move(token));
      }),
      // The pool is joined when the controller goes, before the writer the load may be waiting for.
      m_loadRunner(
          [loader = m_loader.get()](std::function<LibraryState()> read) { return loadOn(loader, std::move(read)); })
{}

AccountLibraryController::AccountLibraryController(AccountLibraryCache cache, Clock& clock, QObject* parent)
    : AccountLibraryController([cache](const QString& owner) { return cache.load(owner); },
                               [cache](const LibraryState& state) mutable { cache.save(state); }, clock, parent)
{
    // Set by this constructor alone. A controller built from plain load and persist functions has
    // no tidy, and startFold() returns at once.
    m_tidy = [cache]() mutable { cache.tidy(); };
}

AccountLibraryController::~AccountLibraryController()
{
    shutdown();
}

bool AccountLibraryController::ready() const
{
    return !m_blocked && m_owner && state() && state()->ready;
}

QList<LibraryRole> AccountLibraryController::roles() const
{
    if (!state())
        return {};
    return LibraryRules::roles(state()->value(QStringLiteral("roles")).value_or(LibraryJSON()));
}

std::optional<QString> AccountLibraryController::currentRoleBase() const
{
    if (!state())
        return std::nullopt;
    const std::optional<LibraryRole> role = state()->currentRole();
    return role ? std::optional<QString>(role->baseId) : std::nullopt;
}

// The account is checked before readiness, so work left over from an earlier activation hears
// accountChanged even while the new account is still loading. The result is a copy, and changing
// it does not touch the published state.
LibraryState AccountLibraryController::editableState(const QString& owner, const QUuid& generation) const
{
    if (!m_owner || *m_owner != owner || this->generation() != generation)
        throw LibraryFailure::accountChanged();
    if (!ready())
        throw LibraryFailure::notReady();
    return *state();
}

void AccountLibraryController::handOverPendingInput()
{
    if (m_beforeAccountSwitch)
        m_beforeAccountSwitch();
}

void AccountLibraryController::shutdown()
{
    // Cancelling leaves the handles set; activate() resets them. That matters to finishLoad(),
    // which starts a loop only when m_loop is empty.
    for (std::optional<AsyncTask>* task : {&m_loop, &m_worker, &m_reading}) {
        if (*task)
            (*task)->cancel();
    }
}

void AccountLibraryController::activate(const std::optional<QString>& owner)
{
    if (owner == m_owner)
        return;
    // Must come before the reset: the old owner and generation are still in force, so an edit
    // saved here passes editableState(), and its write is queued ahead of the next load, which
    // waits for the writer.
    handOverPendingInput();
    shutdown();
    m_worker.reset();
    m_loop.reset();
    m_reading.reset();
    m_loading = false;
    // A pass that finds itself outdated returns without clearing this flag, so it has to be
    // cleared here or the new account could not start a pass.
    m_syncing.set(false);
    m_rerun = false;
    m_conflictReruns.clear();
    m_keyRetryAt.reset();
    m_keyRetryWait = std::chrono::seconds(0);
    // The owner alone cannot tell old work from new: after switching from A to B and back to A, a
    // fetch begun in the first stay would match again. The new generation sets it apart.
    m_generation.set(QUuid::createUuid());
    m_owner = owner;
    m_state.set(std::nullopt);
    m_blocked = false;
    if (!owner) {
        setMessage(kSignedOut);
        return;
    }
    setMessage(kRestoring);
    loadCache(*owner);
}

void AccountLibraryController::loadCache(const QString& owner)
{
    // The deadline goes, so the loop does not ask again for the same one while this read runs. The
    // last wait stays, so another failure doubles it.
    m_keyRetryAt.reset();
    m_loading = true;
    const QUuid generation = this->generation();
    QPointer<AccountLibraryController> self(this);
    // Holds copies of the load function and the owner, so the loader thread reads no member of the
    // controller.
    std::function<LibraryState()> read = [load = m_load, owner] { return load(owner); };
    m_reading = AsyncTask::start([self, owner, generation, runner = m_loadRunner,
                                  read = std::move(read)](CancellationToken cancellation) -> QCoro::Task<> {
        std::optional<LibraryState> loaded;
        std::exception_ptr failure;
        try {
            QCoro::Task<LibraryState> reading = runner(read);
            loaded = co_await std::move(reading);
        } catch (...) {
            failure = std::current_exception();
        }
        // A switch meanwhile started another read: this one is some other activation's.
        if (!self || cancellation.isCancelled() || self->m_owner != owner || self->generation() != generation)
            co_return;
        // Not reached after a switch, so m_loading is left alone, as it then speaks for the newer
        // activation.
        self->finishLoad(std::move(loaded), failure);
    });
}

void AccountLibraryController::finishLoad(std::optional<LibraryState> loaded, const std::exception_ptr& failure)
{
    // Cleared before anything else, since requestSync() below ignores requests while a load is
    // marked as running.
    m_loading = false;
    if (loaded) {
        m_state.set(std::move(*loaded));
        // After a retry for the key the block is still on. Unless it is lifted here, requestSync()
        // would return without starting a pass.
        m_blocked = false;
        setMessage(ready() ? kCacheRead : kRestoring);
        requestSync();
    } else {
        try {
            // Rethrown only to get at the error's type and text; nothing leaves this function.
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            block(error);
            setMessage(describeError(error));
        } catch (...) {
            m_blocked = true;
        }
    }
    // A keyring that has not answered yet is worth asking again: the loop does, between its passes.
    if (!m_loop && (loaded || m_keyRetryAt))
        startLoop();
}

void AccountLibraryController::block(const std::exception& error)
{
    m_blocked = true;
    // The key alone was missing, so nothing was read or written: the loop reads the cache again later. A first save
    // on this computer asks for the key too.
    const auto* failure = dynamic_cast<const LibraryFailure*>(&error);
    if (failure && failure->isKeyUnavailable()) {
        // From a wait of 0 s the clamp gives 30 s, then come 60, 120, 240 and 480 s, and 960 s is
        // cut to 600 s. The loop looks at the deadline only between its sleeps, so the actual
        // retry can come somewhat later.
        m_keyRetryWait = std::clamp(2 * m_keyRetryWait, firstKeyRetry, longestKeyRetry);
        m_keyRetryAt = m_clock.monotonicNow() + m_keyRetryWait;
    }
}

void AccountLibraryController::startLoop()
{
    QPointer<AccountLibraryController> self(this);
    m_loop = AsyncTask::startDeferred(this, [self](CancellationToken token) -> QCoro::Task<> {
        if (self)
            co_await self->runLoop(std::move(token));
    });
}

void AccountLibraryController::requestSync()
{
    Q_EMIT syncRequested();
    // The end of a load asks for its own pass.
    if (!m_owner || m_blocked || m_loading)
        return;
    if (syncing()) {
        // A flag and not a count: three requests during one pass lead to a single further pass,
        // which syncNow() asks for at its end.
        m_rerun = true;
        return;
    }
    startPass();
}

void AccountLibraryController::startPass()
{
    // Deferred: requests made before the task runs are covered by its one pass.
    QPointer<AccountLibraryController> self(this);
    m_worker = AsyncTask::startDeferred(this, [self](CancellationToken token) -> QCoro::Task<> {
        if (self)
            co_await self->syncNow(std::move(token));
    });
}

QCoro::Task<> AccountLibraryController::runLoop(CancellationToken cancellation)
{
    QPointer<AccountLibraryController> self(this);
    while (!cancellation.isCancelled()) {
        const bool slept = co_await m_sleep(loopInterval, cancellation);
        // The controller may have gone during the sleep, so `self` is tested before any member is
        // read.
        if (!slept || !self || cancellation.isCancelled())
            co_return;
        // Has to stand before the test of m_blocked: a missing key leaves the library blocked, and
        // behind that test the retry would never be reached.
        if (m_owner && m_keyRetryAt && m_clock.monotonicNow() >= *m_keyRetryAt) {
            loadCache(*m_owner);
            // No pass from here, because finishLoad() asks for one when the read succeeds.
            continue;
        }
        if (!m_owner || m_blocked || m_loading)
            continue;
        if (syncing())
            m_rerun = true;
        else
            startPass();
    }
}

void AccountLibraryController::persistNow(const LibraryState& state)
{
    // Shared: the writer may still be leaving set_value() when the wait returns.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> written = done->get_future();
    // The job owns copies of the state and the persist function, so it needs nothing from the main
    // thread, which stands still until the job is done.
    m_writer->start([done, state, persist = m_persist] {
        try {
            persist(state);
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    try {
        // Waits for the writes queued earlier as well as this one, and rethrows what the write
        // threw.
        written.get();
    } catch (const std::exception& error) {
        // Blocks before rethrowing, so the caller publishes nothing and later passes and edits are
        // refused too.
        block(error);
        throw;
    } catch (...) {
        m_blocked = true;
        throw;
    }
    startFold();
}

QCoro::Task<> AccountLibraryController::persistInBackground(QString owner, QUuid generation,
                                                            std::function<void(LibraryState&)> change)
{
    QPointer<AccountLibraryController> self(this);
    // Runs after each write, before publication. A vanished controller ends the work as cancelled,
    // a switch as accountChanged, even though the old account's file has been written by then.
    const auto recheck = [self, owner, generation] {
        if (!self)
            throw CancellationError();
        if (self->m_owner != owner || self->generation() != generation)
            throw LibraryFailure::accountChanged();
    };
    QCoro::Task<> writing = persistAndPublish(
        [self, owner, generation] {
            // Asked again for every attempt, since persistAndPublish() calls this once more when
            // an edit overtook the write.
            if (!self)
                throw CancellationError();
            return self->editableState(owner, generation);
        },
        std::move(change), recheck);
    co_await std::move(writing);
}

void AccountLibraryController::startFold()
{
    // Beside the writer, so that no write waits for it: the cache lets a fold give way to a save that comes meanwhile,
    // and the fold runs again while writes keep coming, until it has taken in the last. A failure leaves the file and
    // the journal as they were.
    if (!m_tidy)
        return;
    // Raised before looking at m_folding. In the other order a fold could finish between the two
    // steps and miss this request.
    m_foldWanted->store(true);
    if (m_folding->exchange(true))
        return;
    m_folder->start([tidy = m_tidy, wanted = m_foldWanted, folding = m_folding] {
        for (;;) {
            // The request is taken before tidying, so a write that arrives during tidy() raises
            // the flag again and causes another round.
            while (wanted->exchange(false)) {
                try {
                    tidy();
                } catch (const std::exception& error) {
                    qCWarning(lcLibrary) << "the library cache was not tidied:" << describeError(error);
                }
            }
            folding->store(false);
            // A write between the last look and now found a fold under way and left it to this one.
            if (!wanted->load() || folding->exchange(true))
                return;
        }
    });
}

QCoro::Task<> AccountLibraryController::persistAndPublish(std::function<LibraryState()> base,
                                                          std::function<void(LibraryState&)> change,
                                                          std::function<void()> recheck)
{
    // Kept as locals because the account may change during the wait; they tell below whose write
    // failed.
    const std::optional<QString> owner = m_owner;
    const QUuid generation = this->generation();
    QPointer<AccountLibraryController> self(this);
    for (;;) {
        // A failed write elsewhere stops every later one: the file is left as it is.
        if (m_blocked)
            throw LibraryFailure::notReady();
        // Read in the same turn as base(), with no wait between them, so it names exactly the
        // publication this attempt builds on.
        const quint64 based = m_stateSerial;
        // Named: GCC 12 mishandles temporaries that live across a co_await.
        QFuture<Written> writing =
            QtConcurrent::run(m_writer.get(), [state = base(), change, persist = m_persist]() mutable -> Written {
                Written written;
                try {
                    change(state);
                } catch (...) {
                    written.failure = std::current_exception();
                    return written;
                }
                try {
                    persist(state);
                } catch (...) {
                    written.failure = std::current_exception();
                    written.writeFailed = true;
                    return written;
                }
                written.state = std::move(state);
                return written;
            });
        Written written = co_await writing;
        // Stands before the checks below, so a write that landed is folded even when the account
        // has changed and its result is not published.
        if (self && !written.writeFailed)
            self->startFold();
        // A failed write of the previous account must not block the one that is active now.
        if (written.writeFailed && self && self->m_owner == owner && self->generation() == generation) {
            try {
                std::rethrow_exception(written.failure);
            } catch (const std::exception& error) {
                self->block(error);
            } catch (...) {
                self->m_blocked = true;
            }
        }
        if (written.failure)
            std::rethrow_exception(written.failure);
        // Throws when the controller is gone, so it has to come before the member reads that
        // follow.
        recheck();
        // An edit's own write may have failed while this one was waiting; publishing now would go
        // past that block.
        if (m_blocked)
            throw LibraryFailure::notReady();
        // Say the serial was 7 and a user edit published 8 meanwhile: the result lacks that edit,
        // so the round repeats from state 8 and writes again. `change` can therefore run several
        // times and must give a proper result on each new base.
        if (m_stateSerial == based) {
            m_state.set(std::move(written.state));
            co_return;
        }
    }
}

QCoro::Task<> AccountLibraryController::syncNow(CancellationToken cancellation)
{
    if (!m_owner || m_blocked || m_loading || syncing() || !m_fetch || !m_put)
        co_return;
    const QString owner = *m_owner;
    const QUuid generation = this->generation();
    QPointer<AccountLibraryController> self(this);
    // The captured references point into this coroutine's frame, so these lambdas must not be kept
    // beyond the pass.
    const auto isCurrent = [&] { return self && self->m_owner == owner && self->generation() == generation; };
    const auto recheck = [&] {
        if (cancellation.isCancelled() || !self)
            throw CancellationError();
        if (!isCurrent())
            throw LibraryFailure::accountChanged();
    };
    // Set before the first wait, so from here on a request marks a rerun and does not start a
    // second pass.
    m_syncing.set(true);
    setMessage(kSyncing);

    try {
        const LibrarySnapshot snapshot = co_await m_fetch(owner, generation, cancellation);
        recheck();
        QCoro::Task<> merging = persistAndPublish(
            [&] {
                // With no published state the merge starts from a fresh one made for this owner.
                return state().value_or(LibraryState{1, owner, false, {}});
            },
            [snapshot](LibraryState& merged) { merged.merge(snapshot); }, recheck);
        co_await std::move(merging);

        // A list taken once, while edits go on during the uploads. Each key is therefore looked up
        // again below before it is sent.
        const QStringList keys = state() ? state()->pending() : QStringList();
        for (const QString& key : keys) {
            recheck();
            // Refers to the published state, which any wait may replace, so it is not used after
            // the upload begins; `sent` is a copy for that reason.
            const LibraryState& current = *state();
            const auto index = current.entries.constFind(QStringLiteral("roles"));
            const QList<LibraryRole> listed = roles();
            if (key != u"roles") {
                // While the index itself is in conflict no document is sent, and the documents
                // stay pending.
                if (index != current.entries.cend() && index->remote)
                    continue;
            } else {
                // The index goes up only when no listed role has a dirty document left, so it does
                // not run ahead of them. A document in conflict is still dirty and holds it back
                // too. Documents of unlisted roles do not.
                bool documentWaiting = false;
                for (auto it = current.entries.cbegin(); it != current.entries.cend() && !documentWaiting; ++it) {
                    if (it.key() == u"roles" || !it->dirty)
                        continue;
                    // The slash keeps ids apart that begin alike: "role-1/" does not match
                    // "role-12/a.md".
                    for (const LibraryRole& role : listed)
                        documentWaiting = documentWaiting || it.key().startsWith(role.id + u'/');
                }
                if (documentWaiting)
                    continue;
            }
            const auto found = current.entries.constFind(key);
            // Since the list was taken the entry may have gone, been settled by an earlier merge,
            // or run into a conflict that the user has to resolve first.
            if (found == current.entries.cend() || !found->dirty || found->remote)
                continue;
            if (key != u"roles") {
                const QString piece = firstPiece(key);
                const bool listedRole =
                    piece.isEmpty() || std::any_of(listed.cbegin(), listed.cend(),
                                                   [&](const LibraryRole& role) { return role.id == piece; });
                if (!listedRole)
                    continue;
            }
            const LibraryLocalEntry sent = *found;
            const LibraryChange change{key, sent.entry.revision, sent.entry.deleted, sent.entry.value};
            // A conflict is no failure of the pass: one more fetch and merge instead of an overwrite.
            bool conflicted = false;
            try {
                const LibraryRemoteEntry answer = co_await m_put(change, owner, generation, cancellation);
                recheck();
                // On disk before the next upload starts.
                QCoro::Task<> acknowledging = persistAndPublish(
                    [&] { return editableState(owner, generation); },
                    [answer, sent](LibraryState& acknowledged) { acknowledged.acknowledge(answer, sent); }, recheck);
                co_await std::move(acknowledging);
            } catch (const std::exception& error) {
                // Another error ends the whole pass, and the keys not yet sent wait for a later
                // one.
                if (!isConflict(error))
                    throw;
                // Only noted here, since C++ allows no co_await inside a catch handler; the
                // refetch follows after it.
                conflicted = true;
            }
            if (!conflicted)
                continue;
            const LibrarySnapshot fresh = co_await m_fetch(owner, generation, cancellation);
            recheck();
            QCoro::Task<> remerging =
                persistAndPublish([&] { return editableState(owner, generation); },
                                  [fresh](LibraryState& remerged) { remerged.merge(fresh); }, recheck);
            co_await std::move(remerging);
            const auto after = state()->entries.constFind(key);
            // Still dirty without a remote copy means that the merge left something to upload and
            // no conflict for the user, so another pass is worth trying.
            if (after != state()->entries.cend() && !after->remote && after->dirty) {
                // A service whose snapshot still shows the revision it refused would start pass after pass:
                // one immediate rerun per key and revision, then the loop's pace.
                const auto attempt = std::make_pair(key, after->entry.revision);
                // If the merge leaves the key at revision 5, the first refusal stores (key, 5) and
                // asks for a rerun. A second refusal that again ends at 5 finds the pair and waits
                // for the loop.
                if (!m_conflictReruns.contains(attempt)) {
                    m_conflictReruns.insert(attempt);
                    m_rerun = true;
                }
            }
        }
        recheck();
        bool conflict = false;
        bool waiting = false;
        if (state()) {
            for (const LibraryLocalEntry& entry : state()->entries)
                conflict = conflict || entry.remote.has_value();
            // Documents of a role deleted before their upload are never sent, and they are not synchronised either:
            // their edits wait, and saying otherwise would tell the user an unsent edit is safe.
            waiting = !state()->pending().isEmpty();
        }
        // Conflict comes first because it needs the user, while pending edits are tried again by
        // later passes.
        setMessage(conflict ? kConflict : waiting ? kPending : kSynced);
    } catch (const std::exception& error) {
        // A cancelled or outdated pass stays silent, so it cannot write over the status line of
        // the account that is active now.
        if (!isCancellation(error) && isCurrent())
            setMessage(kIncomplete + describeError(error));
    }
    // After a switch activate() has already reset the flag, and m_worker may hold the new
    // account's pass, which the lines below would drop.
    if (!isCurrent())
        co_return;
    // Must be down before requestSync(), which would otherwise only set m_rerun again and start
    // nothing.
    m_syncing.set(false);
    m_worker.reset();
    if (m_rerun) {
        m_rerun = false;
        requestSync();
    }
}

LibraryState AccountLibraryController::editable() const
{
    if (!m_owner)
        throw LibraryFailure::notReady();
    return editableState(*m_owner, generation());
}

void AccountLibraryController::commit(const LibraryState& edited)
{
    persistNow(edited);
    // The edit has not returned to the event loop since editable(), so it still builds on the
    // latest state. Publishing raises the serial, which makes a background write under way repeat
    // itself on top of this edit.
    m_state.set(edited);
    requestSync();
}

QString AccountLibraryController::checkedName(const QString& name, const QList<LibraryRole>& roles)
{
    static constexpr std::array<char16_t, 11> refused{u'/', u'\\', u':', u'*',  u'?', u'"',
                                                      u'<', u'>',  u'|', u'\n', u'\r'};
    // Length, characters and duplicates are all judged on the trimmed text, so "  ab " counts as 2
    // and a name of blanks as 0, which is refused. A line break inside the name survives trimming
    // and is refused by the list above.
    const QString trimmed = name.trimmed();
    const qsizetype length = TextCharacters::count(trimmed);
    const bool pathCharacter =
        std::any_of(refused.begin(), refused.end(), [&](char16_t c) { return trimmed.contains(QChar(c)); });
    const bool taken = std::any_of(roles.cbegin(), roles.cend(), [&](const LibraryRole& role) {
        return TextCharacters::equivalentIgnoringCase(role.name, trimmed);
    });
    if (length < 1 || length > kMaximumNameLength || pathCharacter || taken)
        throw LibraryFailure::invalid(kBadName);
    return trimmed;
}

void AccountLibraryController::selectRole(const QString& id)
{
    LibraryState edited = editable();
    refuseOpenIndexConflict(edited);
    const std::optional<LibraryJSON> index = indexOf(edited);
    const QList<LibraryRole> listed = rolesOf(index);
    if (!index || std::none_of(listed.cbegin(), listed.cend(), [&](const LibraryRole& role) { return role.id == id; }))
        throw LibraryFailure::invalid(kUnknownRole);
    // A copy of all members of the index, so everything but the selection is written back
    // unchanged.
    LibraryJSON::Object members = index->objectValue();
    members.insert(QStringLiteral("currentRoleId"), LibraryJSON::string(id));
    // Selecting the current role again still writes and synchronises.
    edited.set(LibraryRules::rolesKey.toString(), LibraryJSON::object(members), false);
    commit(edited);
}

void AccountLibraryController::createRole(const QString& name, const QString& base)
{
    LibraryState edited = editable();
    refuseOpenIndexConflict(edited);
    const std::optional<LibraryJSON> index = indexOf(edited);
    const QString checked = checkedName(name, rolesOf(index));
    // A base is a built-in role or the value for none; a user's own role cannot serve as one.
    if (!index || (!isBuiltinRole(base) && base != LibraryRules::noBase))
        throw LibraryFailure::invalid(kBadBase);

    // Made from random digits and not from the name, so a rename leaves the keys of the role's
    // documents alone.
    const QString id = QStringLiteral("role-") + freshHex();
    LibraryJSON::Array elements = roleElements(*index);
    // The size is read before the element is added, so with three roles listed the new one gets
    // order 3.
    elements.append(
        LibraryJSON::object({{QStringLiteral("id"), LibraryJSON::string(id)},
                             {QStringLiteral("name"), LibraryJSON::string(checked)},
                             {QStringLiteral("baseId"), LibraryJSON::string(base)},
                             {QStringLiteral("order"), LibraryJSON::number(static_cast<double>(elements.size()))}}));
    LibraryJSON::Object members = index->objectValue();
    members.insert(QStringLiteral("roles"), LibraryJSON::array(elements));
    members.insert(QStringLiteral("currentRoleId"), LibraryJSON::string(id));
    // The index first: the state accepts documents only of roles the index lists.
    edited.set(LibraryRules::rolesKey.toString(), LibraryJSON::object(members), false);
    // The seeds go into the same copy as the index, so one commit stores the role with its
    // documents. If the provider throws, nothing has been written.
    for (const QStringView document : LibraryRules::defaults)
        edited.set(id + u'/' + document, m_templateProvider(base, document.toString()), false);
    commit(edited);
}

void AccountLibraryController::renameRole(const QString& id, const QString& name)
{
    LibraryState edited = editable();
    refuseOpenIndexConflict(edited);
    const std::optional<LibraryJSON> index = indexOf(edited);
    requireUserRole(index, id, kNoRename);
    // The role's own name is left out of the comparison, so changing only its letter case, or
    // keeping the name, is not refused as a duplicate.
    QList<LibraryRole> others = rolesOf(index);
    others.removeIf([&](const LibraryRole& role) { return role.id == id; });
    const QString checked = checkedName(name, others);

    LibraryJSON::Array elements = roleElements(*index);
    for (LibraryJSON& element : elements) {
        if (!isRoleObject(element, id))
            continue;
        LibraryJSON::Object renamed = element.objectValue();
        renamed.insert(QStringLiteral("name"), LibraryJSON::string(checked));
        element = LibraryJSON::object(renamed);
    }
    LibraryJSON::Object members = index->objectValue();
    members.insert(QStringLiteral("roles"), LibraryJSON::array(elements));
    edited.set(LibraryRules::rolesKey.toString(), LibraryJSON::object(members), false);
    commit(edited);
}

void AccountLibraryController::deleteRole(const QString& id)
{
    LibraryState edited = editable();
    refuseOpenIndexConflict(edited);
    const std::optional<LibraryJSON> index = indexOf(edited);
    requireUserRole(index, id, kNoDelete);

    LibraryJSON::Array elements = roleElements(*index);
    elements.removeIf([&](const LibraryJSON& element) { return isRoleObject(element, id); });
    LibraryJSON::Object members = index->objectValue();
    members.insert(QStringLiteral("roles"), LibraryJSON::array(elements));
    const auto current = (*index)[QStringLiteral("currentRoleId")];
    // Read from the index as it was before the removal. The selection moves only when the deleted
    // role was the current one.
    if (current && current->isString() && current->stringValue() == id)
        members.insert(QStringLiteral("currentRoleId"), LibraryJSON::string(kFallbackRole));
    edited.set(LibraryRules::rolesKey.toString(), LibraryJSON::object(members), false);
    commit(edited);
}

QString AccountLibraryController::createContent(const QString& role, const QString& title, const QString& kind)
{
    LibraryState edited = editable();
    const QString trimmed = title.trimmed();
    const qsizetype length = TextCharacters::count(trimmed);
    // The kind must match one of the two words exactly, including letter case.
    if (length < 1 || length > kMaximumNameLength || (kind != u"phrases" && kind != u"rules"))
        throw LibraryFailure::invalid(kBadContent);
    // The role is not checked here: the state refuses a role the index does not list.
    const QString key = role + u"/user-" + freshHex() + u".md";
    edited.set(key,
               LibraryJSON::object({{QStringLiteral("title"), LibraryJSON::string(trimmed)},
                                    {QStringLiteral("kind"), LibraryJSON::string(kind)},
                                    {QStringLiteral("content"), LibraryJSON::string(QString())}}),
               false);
    commit(edited);
    return key;
}

void AccountLibraryController::deleteContent(const QString& key, const LibraryJSON& expected, const QString& owner,
                                             const QUuid& generation)
{
    // Uses the owner and generation the caller kept from opening the document, so a request that
    // outlived an account switch fails and does not reach the new account.
    LibraryState edited = editableState(owner, generation);
    const auto entry = edited.entries.constFind(key);
    if (entry != edited.entries.cend() && entry->remote)
        throw LibraryFailure::editorChanged();
    const std::optional<LibraryJSON> current = edited.value(key);
    // Compares the whole value, so a change merged or saved since the caller opened the document
    // stops the deletion, as does a document that no longer has a value.
    if (!current || *current != expected)
        throw LibraryFailure::editorChanged();
    // The last argument, false in the other edits here, marks a deletion; the pass sends that mark
    // on to the service.
    edited.set(key, LibraryJSON(), true);
    commit(edited);
}
