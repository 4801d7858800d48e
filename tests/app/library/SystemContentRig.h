#pragma once

#include "app/library/SystemContentRepository.h"
#include "domain/library/SystemContentFixtures.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>

#include <deque>
#include <variant>

#include <qcoro/qcorosignal.h>

// The system content repository over a temporary folder, with a scripted service and clocks the
// test moves.
namespace SystemContentRig {

using namespace Qt::Literals::StringLiterals;
using SystemContentFixtures::batchFor;
using SystemContentFixtures::validSnapshot;
using Reason = SystemContentRepository::Reason;

// Opens when the test says so: a fetch waiting on it stays in flight.
class Gate : public QObject
{
    Q_OBJECT
public:
    bool open = false;
    void release()
    {
        open = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

// One scripted answer of the service: a batch, "unchanged" (nothing) or a failure.
using Answer = std::variant<std::optional<SystemContentBatch>, std::exception_ptr>;

inline SystemRoleSnapshot package()
{
    return validSnapshot(0, u"1970-01-01T00:00:00Z"_s);
}

inline SystemContentBatch release(qint64 revision)
{
    return batchFor(validSnapshot(revision, u"2026-03-01T08:00:00Z"_s));
}

// The repository over a temporary folder, with a scripted service, clocks the test moves and a writer
// that can be told to refuse the cache file.
struct Rig
{
    QTemporaryDir dir;
    QString root = dir.filePath(u"support/Zovevide/role-content-v1"_s);
    QDateTime wall = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    double uptime = 5000;
    std::deque<Answer> answers;
    QList<std::optional<qint64>> asked;
    std::shared_ptr<Gate> gate;
    bool cancelled = false;
    bool refuseCache = false;

    static QCoro::Task<std::optional<SystemContentBatch>> fetch(Rig* rig, std::optional<qint64> prior,
                                                                CancellationToken cancellation)
    {
        rig->asked.append(prior);
        if (const std::shared_ptr<Gate> gate = rig->gate; gate && !gate->open) {
            Gate* raw = gate.get();
            cancellation.onCancelled(raw, [raw] { raw->release(); });
            co_await qCoro(raw, &Gate::opened);
            if (cancellation.isCancelled()) {
                rig->cancelled = true;
                throw std::runtime_error("cancelled");
            }
        }
        if (rig->answers.empty())
            throw std::runtime_error("no answer scripted");
        const Answer answer = rig->answers.front();
        rig->answers.pop_front();
        if (const auto* failure = std::get_if<std::exception_ptr>(&answer))
            std::rethrow_exception(*failure);
        co_return std::get<std::optional<SystemContentBatch>>(answer);
    }

    std::unique_ptr<SystemContentRepository> make()
    {
        return std::make_unique<SystemContentRepository>(
            root, package(),
            [this](std::optional<qint64> prior, CancellationToken cancellation) {
                return fetch(this, prior, std::move(cancellation));
            },
            [this] { return wall; }, [this] { return uptime; },
            [this](const QByteArray& bytes, const QString& path) -> std::optional<QString> {
                if (refuseCache && path.endsWith(u"current.json"))
                    return u"refused"_s;
                return SystemContentRepository::writeAtomically(bytes, path);
            });
    }

    QString path(const QString& name) const { return QDir(root).filePath(name); }
    QByteArray contents(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void store(const QString& name, const QByteArray& bytes) const
    {
        QDir().mkpath(root);
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QJsonObject schedule() const { return QJsonDocument::fromJson(contents(u"schedule.json"_s)).object(); }
    QStringList files() const { return QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System); }
};

// Lets every check in progress run to its end: the thread pool's work, then what it wakes here.
inline void settle()
{
    for (int round = 0; round < 5; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
}

inline SystemContentCheck check(SystemContentRepository& repository, Reason reason)
{
    const auto outcome = runTask(repository.check(reason));
    EXPECT_TRUE(outcome.finished && !outcome.error);
    return outcome.value.value_or(SystemContentCheck{});
}

inline SystemRoleSnapshot load(SystemContentRepository& repository)
{
    const auto outcome = runTask(repository.load());
    EXPECT_TRUE(outcome.finished && !outcome.error);
    return outcome.value.value_or(SystemRoleSnapshot{});
}

} // namespace SystemContentRig
