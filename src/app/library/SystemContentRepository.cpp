/*
 * Holds a validated snapshot of system content, restored once from a cache file and replaced when
 * a fetch brings an acceptable batch. check() first awaits load(), then answers from memory when
 * throttled, joins the running Flight, or starts runCheck(), whose performCheck() fetches,
 * validates and stores. The cache file is written before the members change, so a failed write
 * leaves the held snapshot in use. Detached coroutines carry a QPointer and test gone() after a
 * wait before touching members again. recordCheck() saves the times that throttled() later reads.
 */
#include "app/library/SystemContentRepository.h"

#include "api/content/SystemContentTransport.h"
#include "domain/core/CancellationError.h"
#include "domain/core/Logging.h"
#include "domain/library/LibraryFailure.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/BoundedFile.h"
#include "platform/storage/StorageError.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QtConcurrent>

#include <cmath>
#include <cxxabi.h>
#include <sys/stat.h>
#include <typeinfo>
#include <variant>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The schedule's dates count seconds from 2001-01-01T00:00:00Z, as the file has always stored them.
constexpr double kReferenceDateOffset = 978307200;
// A schedule is a few dozen bytes; anything near this is no schedule.
constexpr qint64 kMaximumScheduleSize = 64 * 1024;

// Milliseconds survive as the fraction: 2001-01-01T00:00:01.500Z becomes 1.5.
double referenceSeconds(const QDateTime& date)
{
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

// An absent key is a legitimate "never happened" and gives nothing, while a present value that is
// no finite number throws. For example, 1.5 becomes (1.5 + 978307200) * 1000 = 978307201500 ms.
std::optional<QDateTime> dateFromReferenceSeconds(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        throw std::invalid_argument("schedule date");
    const double milliseconds = (value.toDouble() + kReferenceDateOffset) * 1000.0;
    // Bounds the value before the integer conversion: 1e16 lies well within qint64, whose limit is
    // about 9.2e18.
    if (std::abs(milliseconds) > 1e16)
        throw std::invalid_argument("schedule date");
    // Rounds instead of truncating, so a sum that lands a hair below a whole millisecond doesn't
    // lose that millisecond.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(milliseconds)), Qt::UTC);
}

// The failure's own type name: all the diagnostic says of it.
QString typeName(std::exception_ptr failure)
{
    try {
        // Rethrowing is how the object behind an exception_ptr is reached; typeid on the caught
        // reference then gives its dynamic type, not std::exception.
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
        const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(error).name());
        // __cxa_demangle allocates with malloc, so the buffer is released with free, after the
        // name has been copied out. A null pointer is harmless here.
        std::free(demangled);
        return name;
    } catch (...) {
        return u"unknown"_s;
    }
}

} // namespace

// What the first load finds on disk, read off the main thread.
struct SystemContentRepository::Stored
{
    // Empty both without a cache file and with a rejected one; cacheInvalid tells the two apart.
    std::optional<SystemRoleSnapshot> snapshot;
    // Meaningful only when snapshot is set.
    QString activeHash;
    bool cacheInvalid = false;
    std::optional<Schedule> schedule;
};

// One load or check in progress: later callers wait for its result instead of starting another.
class SystemContentRepository::Flight : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    SystemContentCheck result;

    // The result is in place and done is set before the signal, so both resumed waiters and later
    // callers read a finished result.
    void finish(SystemContentCheck value)
    {
        result = std::move(value);
        done = true;
        Q_EMIT finished();
    }
    QCoro::Task<SystemContentCheck> wait()
    {
        // A finished flight doesn't signal again, so waiting for the signal then would never end.
        if (!done)
            co_await qCoro(this, &Flight::finished);
        // A copy: QCoro's return_value moves from any non-const lvalue, which would empty the
        // result for the next waiter.
        co_return SystemContentCheck(result);
    }

Q_SIGNALS:
    void finished();
};

SystemContentRepository::SystemContentRepository(QString root, SystemRoleSnapshot package, Fetch fetch, Now now,
                                                 Uptime uptime, Write write, QObject* parent)
    : QObject(parent), m_root(std::move(root)), m_fetch(std::move(fetch)), m_now(std::move(now)),
      m_uptime(std::move(uptime)), m_write(std::move(write)), m_snapshot(std::move(package))
{}

SystemContentRepository::~SystemContentRepository()
{
    // A check waiting on the network ends now instead of at the transport's time-out.
    m_closing = true;
    // Must follow m_closing: work resumed inside cancel() still sees a non-null QPointer, which is
    // cleared only in ~QObject, so the flag is what makes gone() true.
    m_cancellation.cancel();
}

namespace {

QCoro::Task<std::optional<SystemContentBatch>>
fetchThroughTransport(APIConfiguration service, std::optional<qint64> prior, CancellationToken cancellation)
{
    // One transport, and so one session, per check. Destroying it ends its requests at once.
    auto transport = std::make_unique<SystemContentTransport>(std::move(service));
    // The handler resets the pointer in this coroutine's frame; after a cancellation it is null
    // and must not be used.
    cancellation.onCancelled(transport.get(), [&transport] { transport.reset(); });
    std::optional<SystemContentBatch> batch = co_await transport->fetch(prior);
    co_return batch;
}

} // namespace

SystemContentRepository::Fetch SystemContentRepository::transportFetch(const APIConfiguration& service)
{
    // Captures the configuration by value, so the returned function may outlive the caller's
    // reference. Each call hands the coroutine its own copy, which lasts across its wait.
    return [service](std::optional<qint64> prior, CancellationToken cancellation) {
        return fetchThroughTransport(service, prior, std::move(cancellation));
    };
}

std::optional<QString> SystemContentRepository::writeAtomically(const QByteArray& bytes, const QString& path)
{
    return writeFileAtomically(path, bytes);
}

// Runs on the thread pool, so it is static and works from the root path alone. The cache and the
// schedule are judged separately: a rejected cache doesn't discard the schedule.
SystemContentRepository::Stored SystemContentRepository::readStored(const QString& root)
{
    Stored stored;
    const QDir folder(root);
    const BoundedFile cache = BoundedFile::read(folder.filePath(kCacheFile), kMaximumCacheSize);
    // A missing file is no error. Too large, unreadable and undecodable ones all end in the one
    // handler below, which sets cacheInvalid.
    if (cache.status != BoundedFile::Status::missing) {
        try {
            if (cache.status == BoundedFile::Status::tooLarge)
                throw LibraryFailure::invalid(u"系统缓存过大。"_s);
            if (cache.status != BoundedFile::Status::ok)
                throw StorageError(u"read"_s, folder.filePath(kCacheFile), u"not a readable regular file"_s);
            const SystemContentBatch batch = SystemContentBatch::decode(cache.bytes);
            // Nothing is held yet, so there is no revision to compare with. The hash is lowercased
            // here and in performCheck(), so the two compare regardless of letter case.
            stored.snapshot = batch.validated(std::nullopt);
            stored.activeHash = batch.manifest.sha256.toLower();
        } catch (const std::exception& error) {
            qCInfo(lcSystemContent, "system-content.cache-invalid error=%s", error.what());
            stored.cacheInvalid = true;
        }
    }
    const BoundedFile schedule = BoundedFile::read(folder.filePath(kScheduleFile), kMaximumScheduleSize);
    // Without a usable schedule the field stays empty, and throttled() then has no date to hold a
    // check back with.
    if (schedule.status == BoundedFile::Status::ok) {
        const QJsonDocument document = QJsonDocument::fromJson(schedule.bytes);
        if (document.isObject()) {
            try {
                // One bad date drops both, because the throw comes before the assignment.
                stored.schedule = Schedule{dateFromReferenceSeconds(document.object(), u"lastSuccess"_s),
                                           dateFromReferenceSeconds(document.object(), u"lastFailure"_s)};
            } catch (const std::invalid_argument&) {
            }
        }
    }
    return stored;
}

QByteArray SystemContentRepository::encodeSchedule(const Schedule& schedule)
{
    // An unset date leaves its key out, which reads back as unset. A lone success one minute after
    // the reference date is stored as {"lastSuccess":60}.
    QJsonObject object;
    if (schedule.lastSuccess)
        object.insert(u"lastSuccess"_s, referenceSeconds(*schedule.lastSuccess));
    if (schedule.lastFailure)
        object.insert(u"lastFailure"_s, referenceSeconds(*schedule.lastFailure));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QCoro::Task<SystemRoleSnapshot> SystemContentRepository::load()
{
    if (m_loaded)
        co_return SystemRoleSnapshot(m_snapshot); // a copy, as in Flight::wait()
    // The local shared_ptr keeps the flight alive for this caller, since runLoad() drops the
    // member before finishing.
    std::shared_ptr<Flight> flight = m_loadFlight;
    if (!flight) {
        flight = m_loadFlight = std::make_shared<Flight>();
        // Not awaited: a QCoro task starts at once and runs on after its Task object is dropped.
        // The flight is stored first, so another caller joins it.
        runLoad(QPointer(this), flight);
    }
    const SystemContentCheck loaded = co_await flight->wait();
    co_return loaded.snapshot;
}

QCoro::Task<> SystemContentRepository::runLoad(QPointer<SystemContentRepository> self, std::shared_ptr<Flight> flight)
{
    // Copied before the wait, to have an answer for the waiters if the repository goes while the
    // files are read.
    const SystemRoleSnapshot package = self->m_snapshot;
    // Named futures throughout: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<Stored> reading = QtConcurrent::run(readStored, self->m_root);
    const Stored stored = co_await reading;
    if (gone(self)) {
        flight->finish({package, u"package"_s});
        co_return;
    }
    // With neither branch taken the diagnostic stays "package". An invalid cache changes only the
    // word; the package remains the snapshot.
    if (stored.snapshot) {
        self->m_snapshot = *stored.snapshot;
        self->m_activeHash = stored.activeHash;
        self->m_diagnostic = u"cache"_s;
    } else if (stored.cacheInvalid) {
        self->m_diagnostic = u"cache-invalid"_s;
    }
    if (stored.schedule) {
        // A date ahead of the clock would hold back checks for as long as the clock is behind.
        const QDateTime now = self->m_now();
        const auto clamp = [&](std::optional<QDateTime> date) {
            return date && *date > now ? std::optional(now) : date;
        };
        // A lastFailure one hour ahead becomes now, so its window is counted from this load and
        // not from an hour later.
        self->m_schedule = {clamp(stored.schedule->lastSuccess), clamp(stored.schedule->lastFailure)};
    }
    // State is complete before the flight finishes, so a resumed caller that calls load() again is
    // answered at once.
    self->m_loaded = true;
    self->m_loadFlight.reset();
    flight->finish({self->m_snapshot, self->m_diagnostic});
}

bool SystemContentRepository::throttled() const
{
    double window = 0;
    std::optional<double> tick;
    std::optional<QDateTime> last;
    // A recorded failure decides even when a success is recorded too. With a success 1 hour ago
    // and a failure 400 s ago, the 300 s window applies and has passed, so a check may run,
    // although the success alone would still block it.
    if (m_schedule.lastFailure) {
        window = kFailureWindowSeconds;
        // Set only by recordCheck() in this process; a date restored from disk has no tick and is
        // measured by the wall clock.
        tick = m_failureTick;
        last = m_schedule.lastFailure;
    } else if (m_schedule.lastSuccess) {
        window = kSuccessWindowSeconds;
        tick = m_successTick;
        last = m_schedule.lastSuccess;
    } else {
        return false;
    }
    // Within this process the monotonic clock decides: changing the wall clock neither opens nor
    // prolongs a window. A negative or undefined span (a clock set back) never throttles.
    const double elapsed = tick ? m_uptime() - *tick : static_cast<double>(last->msecsTo(m_now())) / 1000.0;
    return elapsed >= 0 && elapsed < window;
}

QCoro::Task<SystemContentCheck> SystemContentRepository::check(Reason reason)
{
    QPointer<SystemContentRepository> self(this);
    // The cache must be restored first, so the fetch offers the cached revision and not the
    // package's.
    co_await load();
    if (gone(self))
        throw CancellationError();
    std::shared_ptr<Flight> flight = m_flight;
    if (!flight) {
        // A running check is joined before throttling is considered. Only Reason::use can be held
        // back, and not before the first check of this object has started.
        if (!m_firstCheck && reason == Reason::use && throttled())
            co_return SystemContentCheck{m_snapshot, m_diagnostic};
        m_firstCheck = false;
        flight = m_flight = std::make_shared<Flight>();
        runCheck(self, flight);
    }
    SystemContentCheck result = co_await flight->wait();
    co_return result;
}

QCoro::Task<> SystemContentRepository::runCheck(QPointer<SystemContentRepository> self, std::shared_ptr<Flight> flight)
{
    SystemContentCheck result = co_await performCheck(self);
    // Dropped before finish(), so a caller resumed by it that checks again starts a new check.
    // finish() runs even when the repository is gone, so the waiters still end.
    if (!gone(self))
        self->m_flight.reset();
    flight->finish(std::move(result));
}

std::optional<QString> SystemContentRepository::createRoot() const
{
    // Each folder made here is the owner's only; one that exists keeps what it has.
    QStringList missing;
    QFileInfo folder(m_root);
    // Walks up to the nearest existing folder, collecting outermost first: for /a/b/c with only /a
    // present, the list is /a/b, /a/b/c. A dangling link counts as not existing, so the link test
    // stops the walk there.
    while (!folder.exists() && !folder.isSymLink()) {
        missing.prepend(folder.absoluteFilePath());
        const QFileInfo parent(folder.absolutePath());
        // The root folder is its own parent; without this stop the walk could go on forever.
        if (parent.absoluteFilePath() == folder.absoluteFilePath())
            break;
        folder = parent;
    }
    for (const QString& path : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            return qt_error_string(errno);
        ::chmod(QFile::encodeName(path).constData(), 0700);
    }
    // Catches a plain file or a dangling link standing where the folder belongs.
    if (!QFileInfo(m_root).isDir())
        return u"not a folder"_s;
    return std::nullopt;
}

QCoro::Task<SystemContentCheck> SystemContentRepository::performCheck(QPointer<SystemContentRepository> self)
{
    // The answer for each outcome but an update, copied so it can be returned even after the
    // repository is gone.
    const SystemRoleSnapshot held = self->m_snapshot;
    const std::optional<QString> activeHash = self->m_activeHash;
    const CancellationToken cancellation = self->m_cancellation.token();
    // Carried out of the handler because C++ forbids co_await inside a catch block, and
    // recordCheck() has to be awaited.
    std::exception_ptr failure;
    try {
        if (const std::optional<QString> reason = self->createRoot())
            throw StorageError(u"create"_s, self->m_root, *reason);
        // The package (revision 0) is never offered to the service as a known revision.
        const std::optional<qint64> prior = held.revision >= 1 ? std::optional(held.revision) : std::nullopt;
        const std::optional<SystemContentBatch> batch = co_await self->m_fetch(prior, cancellation);
        if (gone(self))
            co_return SystemContentCheck{held, u"retained:CancellationError"_s};
        // "Unchanged" needs a held revision to refer to. With the package at revision 0 no prior
        // was sent, so an empty answer counts as a failure.
        if (!batch) {
            if (held.revision <= 0)
                throw LibraryFailure::invalid(u"无有效缓存。"_s);
            self->m_diagnostic = u"unchanged"_s;
            co_await self->recordCheck(true);
            co_return SystemContentCheck{held, u"unchanged"_s};
        }
        // Validation, hashing, encoding and the write, on a copy, away from the main thread.
        const QString cachePath = QDir(self->m_root).filePath(kCacheFile);
        const Write write = self->m_write;
        // Captures copies only, since it runs on a pool thread and the repository may be destroyed
        // meanwhile.
        const auto adopt = [batch = *batch, held, activeHash, cachePath, write, cancellation]() {
            const SystemRoleSnapshot fresh = batch.validated(held.revision);
            const QString hash = batch.manifest.sha256.toLower();
            // A revision number stands for one fixed content: if revision 7 is held, another batch
            // 7 with a different hash is refused. Without a known hash, an equal revision is
            // refused too.
            if (fresh.revision == held.revision && (!activeHash || *activeHash != hash))
                throw LibraryFailure::invalid(u"已发布批次不可变。"_s);
            SystemRoleSnapshot adopted = fresh.retainingSemantics(held);
            adopted.validate();
            // Last chance to stop before the disk changes; a cancellation after this point doesn't
            // prevent the write.
            if (cancellation.isCancelled())
                throw CancellationError();
            SystemContentBatch stored = batch;
            // The cache keeps the adopted names, not the batch's own, so a restart restores what
            // was in use.
            stored.originalNames = adopted.originalNames;
            if (const std::optional<QString> reason = write(stored.encode(), cachePath))
                throw StorageError(u"write"_s, cachePath, *reason);
            return std::pair(std::move(adopted), hash);
        };
        using Adopted = std::pair<SystemRoleSnapshot, QString>;
        // The exception travels as a value, so it is rethrown below with its own type, which the
        // diagnostic names.
        QFuture<std::variant<Adopted, std::exception_ptr>> adopting =
            QtConcurrent::run([adopt]() -> std::variant<Adopted, std::exception_ptr> {
                try {
                    return adopt();
                } catch (...) {
                    return std::current_exception();
                }
            });
        const std::variant<Adopted, std::exception_ptr> outcome = co_await adopting;
        if (gone(self))
            co_return SystemContentCheck{held, u"retained:CancellationError"_s};
        if (const auto* error = std::get_if<std::exception_ptr>(&outcome))
            std::rethrow_exception(*error);
        const Adopted& adopted = std::get<Adopted>(outcome);
        // Snapshot and hash change with no wait between them, so main-thread code doesn't meet a
        // mismatched pair.
        self->m_snapshot = adopted.first;
        self->m_activeHash = adopted.second;
        self->m_diagnostic = u"updated"_s;
        co_await self->recordCheck(true);
        co_return SystemContentCheck{adopted.first, u"updated"_s};
    } catch (...) {
        failure = std::current_exception();
    }
    const QString diagnostic = u"retained:"_s + typeName(failure);
    if (gone(self))
        co_return SystemContentCheck{held, diagnostic};
    qCInfo(lcSystemContent, "system-content.check-failed diagnostic=%s", qUtf8Printable(diagnostic));
    self->m_diagnostic = diagnostic;
    co_await self->recordCheck(false);
    co_return SystemContentCheck{held, diagnostic};
}

QCoro::Task<> SystemContentRepository::recordCheck(bool success)
{
    const QDateTime now = m_now();
    if (success) {
        // A success clears any earlier failure, which moves throttled() to the long window. A
        // failure leaves lastSuccess as it was.
        m_schedule = {now, std::nullopt};
        m_successTick = m_uptime();
        m_failureTick.reset();
    } else {
        m_schedule.lastFailure = now;
        m_failureTick = m_uptime();
    }
    // Awaited, so one check's schedule is on disk before the next check can write its own.
    QFuture<void> writing = QtConcurrent::run([write = m_write, bytes = encodeSchedule(m_schedule),
                                               path = QDir(m_root).filePath(kScheduleFile)] { write(bytes, path); });
    // The repository may be destroyed during this wait, so no member may be used after it.
    co_await writing;
}

#include "SystemContentRepository.moc"
