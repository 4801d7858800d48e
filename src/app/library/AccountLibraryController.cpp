#include "app/library/AccountLibraryController.h"

#include "api/core/APIError.h"
#include "api/core/TransportError.h"
#include "domain/core/AppError.h"
#include "domain/core/CancellationError.h"
#include "domain/core/Clock.h"
#include "domain/library/LibraryFailure.h"
#include "domain/library/LibraryResources.h"
#include "domain/library/LibraryRules.h"

#include <QPointer>

namespace {

const QString kSignedOut = QStringLiteral("登录后恢复账号资料");
const QString kRestoring = QStringLiteral("正在恢复账号资料…");
const QString kCacheRead = QStringLiteral("已读取本机账号缓存，等待同步");
const QString kSyncing = QStringLiteral("正在同步账号资料…");
const QString kConflict = QStringLiteral("有资料同步冲突，请在对应资料内处理");
const QString kPending = QStringLiteral("已保存到本机，等待同步");
const QString kSynced = QStringLiteral("账号资料已同步");
const QString kIncomplete = QStringLiteral("同步未完成，本机修改已保留：");

bool isCancellation(const std::exception& error)
{
    if (dynamic_cast<const CancellationError*>(&error))
        return true;
    const auto* transport = dynamic_cast<const TransportError*>(&error);
    return transport && transport->kind() == TransportError::Kind::cancelled;
}

bool isConflict(const std::exception& error)
{
    const auto* api = dynamic_cast<const APIError*>(&error);
    return api && api->kind() == APIError::Kind::server && api->status() == 409;
}

QString firstPiece(const QString& key)
{
    const QStringList pieces = key.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first();
}

} // namespace

AccountLibraryController::AccountLibraryController(Load load, Persist persist, Clock& clock, QObject* parent)
    : QObject(parent), m_load(std::move(load)), m_persist(std::move(persist)), m_clock(clock),
      m_templateProvider([](const QString& base, const QString& document) {
          return LibraryJSON::fromJson(LibraryResources::templateFor(base, document));
      }),
      m_sleep([&clock](std::chrono::milliseconds duration, CancellationToken token) {
          return sleepFor(clock, duration, std::move(token));
      })
{}

AccountLibraryController::AccountLibraryController(AccountLibraryCache cache, Clock& clock, QObject* parent)
    : AccountLibraryController([cache](const QString& owner) { return cache.load(owner); },
                               [cache](const LibraryState& state) mutable { cache.save(state); }, clock, parent)
{}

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
    for (std::optional<AsyncTask>* task : {&m_loop, &m_worker}) {
        if (*task)
            (*task)->cancel();
    }
}

void AccountLibraryController::activate(const std::optional<QString>& owner)
{
    if (owner == m_owner)
        return;
    handOverPendingInput();
    shutdown();
    m_worker.reset();
    m_loop.reset();
    m_syncing.set(false);
    m_rerun = false;
    m_generation.set(QUuid::createUuid());
    m_owner = owner;
    m_state.set(std::nullopt);
    m_blocked = false;
    if (!owner) {
        setMessage(kSignedOut);
        return;
    }
    try {
        m_state.set(m_load(*owner));
    } catch (const std::exception& error) {
        m_blocked = true;
        setMessage(describeError(error));
        return;
    }
    setMessage(ready() ? kCacheRead : kRestoring);
    requestSync();
    QPointer<AccountLibraryController> self(this);
    m_loop = AsyncTask::startDeferred(this, [self](CancellationToken token) -> QCoro::Task<> {
        if (self)
            co_await self->runLoop(std::move(token));
    });
}

void AccountLibraryController::requestSync()
{
    Q_EMIT syncRequested();
    if (!m_owner || m_blocked)
        return;
    if (syncing()) {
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
        if (!slept || !self || cancellation.isCancelled())
            co_return;
        if (!m_owner || m_blocked)
            continue;
        if (syncing())
            m_rerun = true;
        else
            startPass();
    }
}

void AccountLibraryController::persistOrBlock(const LibraryState& state)
{
    try {
        m_persist(state);
    } catch (...) {
        m_blocked = true;
        throw;
    }
}

QCoro::Task<> AccountLibraryController::syncNow(CancellationToken cancellation)
{
    if (!m_owner || m_blocked || syncing() || !m_fetch || !m_put)
        co_return;
    const QString owner = *m_owner;
    const QUuid generation = this->generation();
    QPointer<AccountLibraryController> self(this);
    const auto isCurrent = [&] { return self && self->m_owner == owner && self->generation() == generation; };
    const auto recheck = [&] {
        if (cancellation.isCancelled() || !self)
            throw CancellationError();
        if (!isCurrent())
            throw LibraryFailure::accountChanged();
    };
    m_syncing.set(true);
    setMessage(kSyncing);

    try {
        const LibrarySnapshot snapshot = co_await m_fetch(owner, generation, cancellation);
        recheck();
        LibraryState merged = state().value_or(LibraryState{1, owner, false, {}});
        merged.merge(snapshot);
        persistOrBlock(merged);
        m_state.set(merged);

        const QStringList keys = state() ? state()->pending() : QStringList();
        for (const QString& key : keys) {
            recheck();
            const LibraryState& current = *state();
            const auto index = current.entries.constFind(QStringLiteral("roles"));
            const QList<LibraryRole> listed = roles();
            if (key != u"roles") {
                if (index != current.entries.cend() && index->remote)
                    continue;
            } else {
                bool documentWaiting = false;
                for (auto it = current.entries.cbegin(); it != current.entries.cend() && !documentWaiting; ++it) {
                    if (it.key() == u"roles" || !it->dirty)
                        continue;
                    for (const LibraryRole& role : listed)
                        documentWaiting = documentWaiting || it.key().startsWith(role.id + u'/');
                }
                if (documentWaiting)
                    continue;
            }
            const auto found = current.entries.constFind(key);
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
                LibraryState acknowledged = editableState(owner, generation);
                acknowledged.acknowledge(answer, sent);
                persistOrBlock(acknowledged);
                m_state.set(acknowledged);
            } catch (const std::exception& error) {
                if (!isConflict(error))
                    throw;
                conflicted = true;
            }
            if (!conflicted)
                continue;
            const LibrarySnapshot fresh = co_await m_fetch(owner, generation, cancellation);
            recheck();
            LibraryState remerged = editableState(owner, generation);
            remerged.merge(fresh);
            persistOrBlock(remerged);
            m_state.set(remerged);
            const auto after = state()->entries.constFind(key);
            if (after != state()->entries.cend() && !after->remote && after->dirty)
                m_rerun = true;
        }
        recheck();
        bool conflict = false;
        bool waiting = false;
        if (state()) {
            for (const LibraryLocalEntry& entry : state()->entries)
                conflict = conflict || entry.remote.has_value();
            // Only what a pass can upload: documents of a role deleted before their upload wait for nothing.
            waiting = state()->pendingCount() > 0;
        }
        setMessage(conflict ? kConflict : waiting ? kPending : kSynced);
    } catch (const std::exception& error) {
        if (!isCancellation(error) && isCurrent())
            setMessage(kIncomplete + describeError(error));
    }
    if (!isCurrent())
        co_return;
    m_syncing.set(false);
    m_worker.reset();
    if (m_rerun) {
        m_rerun = false;
        requestSync();
    }
}
