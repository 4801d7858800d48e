#pragma once

#include "domain/core/Cancellation.h"
#include "domain/library/SystemContentBatch.h"
#include "domain/library/SystemRoleSnapshot.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

struct APIConfiguration;

// What one check ended with: the content to use and the word for how it went.
struct SystemContentCheck
{
    SystemRoleSnapshot snapshot;
    QString diagnostic;
};

// Owns the system content on this computer: the snapshot in use, the cache it is restored from at
// start, and the checks that ask the service for a newer revision. Main thread only; the heavy work
// (reading, decoding, hashing, validating, encoding, writing) runs on the thread pool on copies.
// A check never fails towards its caller; its outcome is a diagnostic word and the schedule that
// throttles checks asked for by mere use.
class SystemContentRepository : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SystemContentRepository)
public:
    // Why a check is asked for.
    enum class Reason {
        use,    // the content is about to be used, or the first opening of the main window
        reopen, // the main window was opened again
        manual, // the user asked
    };

    // Asks the service for content newer than the held revision; nothing = unchanged. Cancelled when the
    // repository goes.
    using Fetch = std::function<QCoro::Task<std::optional<SystemContentBatch>>(std::optional<qint64> prior,
                                                                               CancellationToken cancellation)>;
    using Now = std::function<QDateTime()>;
    // Seconds of a monotonic clock that stops while the computer sleeps.
    using Uptime = std::function<double()>;
    // Replaces the file atomically; the reason of a failure, nothing on success. Runs on the thread pool.
    using Write = std::function<std::optional<QString>(const QByteArray& bytes, const QString& path)>;

    static inline const QString kCacheFile = QStringLiteral("current.json");
    static inline const QString kScheduleFile = QStringLiteral("schedule.json");
    // A larger cache file is not read.
    static constexpr qint64 kMaximumCacheSize = 24 * 1024 * 1024;
    static constexpr double kFailureWindowSeconds = 300;
    static constexpr double kSuccessWindowSeconds = 86400;

    SystemContentRepository(QString root, SystemRoleSnapshot package, Fetch fetch, Now now, Uptime uptime,
                            Write write = writeAtomically, QObject* parent = nullptr);
    ~SystemContentRepository() override;

    // The service's content through its own transport on `service`.
    static Fetch transportFetch(const APIConfiguration& service);
    static std::optional<QString> writeAtomically(const QByteArray& bytes, const QString& path);

    // Restores the cache and the schedule at the first call; every call gives the content held then.
    // Callers during the first read wait for it.
    QCoro::Task<SystemRoleSnapshot> load();
    // The content to use after a check for `reason`, with that check's outcome. Joins a running check.
    QCoro::Task<SystemContentCheck> check(Reason reason);

    // "package", "cache", "cache-invalid", "updated", "unchanged" or "retained:<failure type>": the outcome
    // of the latest load or check.
    const QString& diagnostic() const { return m_diagnostic; }
    const SystemRoleSnapshot& snapshot() const { return m_snapshot; }

private:
    struct Schedule
    {
        std::optional<QDateTime> lastSuccess;
        std::optional<QDateTime> lastFailure;
    };
    struct Stored;
    class Flight;

    static Stored readStored(const QString& root);
    static QByteArray encodeSchedule(const Schedule& schedule);
    static QCoro::Task<> runLoad(QPointer<SystemContentRepository> self, std::shared_ptr<Flight> flight);
    static QCoro::Task<> runCheck(QPointer<SystemContentRepository> self, std::shared_ptr<Flight> flight);
    static QCoro::Task<SystemContentCheck> performCheck(QPointer<SystemContentRepository> self);
    // The repository is gone or going: its destructor's cancellation resumes work synchronously.
    static bool gone(const QPointer<SystemContentRepository>& self) { return !self || self->m_closing; }
    bool throttled() const;
    std::optional<QString> createRoot() const;
    // The schedule after a check, written on the thread pool; a failed write is ignored.
    QCoro::Task<> recordCheck(bool success);

    QString m_root;
    Fetch m_fetch;
    Now m_now;
    Uptime m_uptime;
    Write m_write;
    SystemRoleSnapshot m_snapshot;
    std::optional<QString> m_activeHash;
    bool m_loaded = false;
    Schedule m_schedule;
    std::optional<double> m_successTick;
    std::optional<double> m_failureTick;
    bool m_firstCheck = true;
    std::shared_ptr<Flight> m_loadFlight;
    std::shared_ptr<Flight> m_flight;
    QString m_diagnostic = QStringLiteral("package");
    CancellationSource m_cancellation;
    bool m_closing = false;
};
