/*
 * Publishes content snapshots and keeps a search index built from them. Snapshots from the cache,
 * from checks and from the user's synchronisation all pass through apply(), which publishes the
 * accepted ones and has an index built on a thread pool. knowledge() answers from the last
 * finished index, so a search doesn't wait for a build. Coroutines hold guarded pointers and test
 * them after each wait, because the controller may be gone by then; m_stopped makes late results
 * harmless after shutdown().
 */
#include "app/library/SystemContentController.h"

#include "domain/core/CancellationError.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

using namespace Qt::Literals::StringLiterals;

SystemContentController::SystemContentController(std::unique_ptr<SystemContentRepository> owned,
                                                 SystemRoleSnapshot package, QObject* parent)
    : QObject(parent), m_repository(std::move(owned)), m_preparationPool(QThreadPool::globalInstance())
{
    // Has to come before prepareKnowledge(), which indexes whatever snapshot() returns at that
    // moment.
    m_snapshot.initialize(std::move(package));
    prepareKnowledge();
    const QPointer<SystemContentController> self(this);
    const QPointer<SystemContentRepository> repository(m_repository.get());
    m_worker = AsyncTask::startDeferred(this, [self, repository](CancellationToken token) -> QCoro::Task<> {
        Q_EMIT self->checkStarted(Reason::use);
        const SystemRoleSnapshot loaded = co_await repository->load();
        if (!self || token.isCancelled())
            co_return;
        // The cached content is applied before the check is awaited, so it is in use while the
        // check is still running.
        self->apply(loaded);
        const SystemContentCheck checked = co_await repository->check(Reason::use);
        if (self && !token.isCancelled())
            self->apply(checked.snapshot);
    });
}

SystemContentController::~SystemContentController()
{
    // The build works on its own copies and its own stop token, so it may outlive the controller;
    // the request only lets it end early.
    m_preparationStop.request_stop();
}

void SystemContentController::apply(const SystemRoleSnapshot& snapshot)
{
    // A late answer never takes the content back to an older revision, and an equal one notifies
    // nobody.
    if (m_stopped || snapshot.revision < this->snapshot().revision || snapshot == this->snapshot())
        return;
    m_snapshot.set(snapshot);
    // Meanwhile the forms served are those of the earlier snapshot: preparing them here would hold the window up.
    prepareKnowledge();
}

void SystemContentController::prepareKnowledge()
{
    m_preparationStop.request_stop();
    // A stop source can't be rearmed once stopped, so the next build needs a new one; the earlier
    // build still holds a token of the old one.
    m_preparationStop = std::stop_source();
    const quint64 generation = ++m_knowledgeGeneration;
    m_preparing = QLocale();
    using Prepared = std::shared_ptr<const SystemKnowledgeIndex>;
    auto* watcher = new QFutureWatcher<Prepared>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // If build 1 finishes after build 2 was started, 1 differs from 2 and its result is
        // dropped. m_preparing stays set, since it then describes build 2.
        if (generation != m_knowledgeGeneration || m_stopped)
            return;
        m_preparing.reset();
        // Null means the build was cancelled; the earlier index then stays in service.
        if (Prepared prepared = watcher->result()) {
            m_knowledge = std::move(prepared);
            Q_EMIT knowledgeChanged();
        }
    });
    // Set after the connection, so that finished can't be missed. The snapshot, locale and token
    // are copied here, on the calling thread, so the pool thread touches no member.
    watcher->setFuture(QtConcurrent::run(
        m_preparationPool,
        [snapshot = snapshot(), locale = *m_preparing, stop = m_preparationStop.get_token()]() -> Prepared {
            try {
                return std::make_shared<const SystemKnowledgeIndex>(snapshot, locale, stop);
            } catch (const CancellationError&) {
                return nullptr;
            }
        }));
}

QList<SystemRoleDocument> SystemContentController::knowledge(const QString& base, const QString& search)
{
    // The locale decides letter case: a change of it takes a new preparation.
    if (!m_stopped && m_knowledge && m_knowledge->locale() != QLocale() && m_preparing != QLocale())
        prepareKnowledge();
    return m_knowledge ? m_knowledge->knowledge(base, search) : QList<SystemRoleDocument>();
}

void SystemContentController::request(Reason reason)
{
    if (m_stopped)
        return;
    Q_EMIT checkStarted(reason);
    const QPointer<SystemContentController> self(this);
    const QPointer<SystemContentRepository> repository(m_repository.get());
    AsyncTask::start([self, repository, reason](CancellationToken) -> QCoro::Task<> {
        if (!self)
            co_return;
        const SystemContentCheck checked = co_await repository->check(reason);
        if (self)
            self->apply(checked.snapshot);
    });
}

void SystemContentController::windowOpened()
{
    if (m_mainWindowOpen)
        return;
    m_mainWindowOpen = true;
    // Opening, closing and opening again asks with use, then reopen; a second opening without a
    // close returns above.
    if (!m_stopped)
        request(m_hasOpenedWindow ? Reason::reopen : Reason::use);
    m_hasOpenedWindow = true;
}

QCoro::Task<> SystemContentController::syncNow()
{
    if (m_stopped || isSyncing())
        co_return;
    const QPointer<SystemContentController> self(this);
    Q_EMIT checkStarted(Reason::manual);
    // Set before the first suspension, so a second call made during the wait returns at once.
    m_isSyncing.set(true);
    // The outcome travels with the result: another check ending meanwhile changes the shared word.
    const SystemContentCheck checked = co_await m_repository->check(Reason::manual);
    if (!self)
        co_return;
    apply(checked.snapshot);
    const QString revision = QString::number(checked.snapshot.revision);
    if (checked.diagnostic == u"updated")
        m_syncMessage.set(u"资料同步成功（第"_s + revision + u"批）。"_s);
    else if (checked.diagnostic == u"unchanged")
        m_syncMessage.set(u"资料已是最新（第"_s + revision + u"批）。"_s);
    else
        m_syncMessage.set(u"资料同步失败，已保留原有资料，请稍后重试。"_s);
    m_isSyncing.set(false);
}

void SystemContentController::shutdown()
{
    // Set first, so that an answer arriving from here on is refused by apply().
    m_stopped = true;
    if (m_worker)
        m_worker->cancel();
    // The application's exit waits for the pool's threads.
    m_preparationStop.request_stop();
}
