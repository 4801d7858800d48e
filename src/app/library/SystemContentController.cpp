#include "app/library/SystemContentController.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent>

using namespace Qt::Literals::StringLiterals;

SystemContentController::SystemContentController(std::unique_ptr<SystemContentRepository> owned,
                                                 SystemRoleSnapshot package, QObject* parent)
    : QObject(parent), m_repository(std::move(owned))
{
    m_snapshot.initialize(std::move(package));
    prepareKnowledge();
    const QPointer<SystemContentController> self(this);
    const QPointer<SystemContentRepository> repository(m_repository.get());
    m_worker = AsyncTask::startDeferred(this, [self, repository](CancellationToken token) -> QCoro::Task<> {
        Q_EMIT self->checkStarted(Reason::use);
        const SystemRoleSnapshot loaded = co_await repository->load();
        if (!self || token.isCancelled())
            co_return;
        self->apply(loaded);
        const SystemContentCheck checked = co_await repository->check(Reason::use);
        if (self && !token.isCancelled())
            self->apply(checked.snapshot);
    });
}

SystemContentController::~SystemContentController() = default;

void SystemContentController::apply(const SystemRoleSnapshot& snapshot)
{
    // A late answer never takes the content back to an older revision, and an equal one notifies
    // nobody.
    if (m_stopped || snapshot.revision < this->snapshot().revision || snapshot == this->snapshot())
        return;
    // Before observers hear of the new content and search it.
    m_knowledge.reset();
    ++m_knowledgeGeneration;
    m_snapshot.set(snapshot);
    prepareKnowledge();
}

void SystemContentController::prepareKnowledge()
{
    const quint64 generation = ++m_knowledgeGeneration;
    using Prepared = std::shared_ptr<const SystemKnowledgeIndex>;
    auto* watcher = new QFutureWatcher<Prepared>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        if (generation == m_knowledgeGeneration && !m_knowledge)
            m_knowledge = watcher->result();
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([snapshot = snapshot(), locale = QLocale()]() -> Prepared {
        return std::make_shared<const SystemKnowledgeIndex>(snapshot, locale);
    }));
}

QList<SystemRoleDocument> SystemContentController::knowledge(const QString& base, const QString& search) const
{
    // The locale decides letter case: a change of it takes a new preparation.
    if (!m_knowledge || m_knowledge->locale() != QLocale())
        m_knowledge = std::make_shared<const SystemKnowledgeIndex>(snapshot(), QLocale());
    return m_knowledge->knowledge(base, search);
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
    m_stopped = true;
    if (m_worker)
        m_worker->cancel();
}
