#pragma once

#include "domain/core/Cancellation.h"
#include "domain/update/MacUpdateFeed.h"
#include "platform/desktop/InstallerAtWork.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

class APIClient;

// Turns an accepted update feed into a complete, verified package on disk and hands it to the installer
// helper. Keeps no state between calls.
class MacUpdateService
{
public:
    MacUpdateService() = delete;

    // What the installer helper is started with.
    struct StagedUpdate
    {
        QUrl dmgURL;       // the verified package
        QUrl helperURL;    // the installer helper
        QUrl targetAppURL; // the install root the helper replaces (the parent of its bin/)
        QString sha256;    // the package's digest as checked: the helper's records about it name it

        friend bool operator==(const StagedUpdate&, const StagedUpdate&) = default;
    };

    static constexpr const char* helperName = InstallerAtWork::programName;
    // Why nothing is handed over while an installer works on the install root; an installer that finds another at
    // work gives it too, to the application it starts.
    static inline const QString installerAtWork = QStringLiteral("另一个安装程序正在安装此更新。");

    // Checks the feed against the acceptance rules (hosts from `client`'s configuration) before touching the
    // disk, downloads the package into <data home>/声笺/Updates/<version>/<fileName> unless a file is there
    // already, checks its size and digest and finds the helper. Throws MacUpdateError, TransportError (the
    // cancellation included) or StorageError. Main thread; the download is asynchronous on the client's shared
    // session, the digest runs on the thread pool.
    static QCoro::Task<StagedUpdate> stage(APIClient& client, MacUpdateFeed feed, QUrl currentAppURL,
                                           CancellationToken cancellation = {});

    // Starts the helper detached with its six arguments and returns true at once. Refuses, with
    // MacUpdateError::stageFailed, an install root that cannot update itself or that an installer works on, a
    // package that is not a gzip archive, a package the helper installed before, one it failed to install (unless
    // the failure was the machine's and `now` is past the time it named for another try), one it failed to install
    // just before it started this run, and a helper that cannot be started. The helper's records and its refusal
    // count only when they name the package's digest (its refusal names the path instead when it could not read
    // the package): a corrected package published again under the same name is other bytes. Returns false, with
    // nothing started and the package left staged, while another process holds the installers' lock
    // (InstallerAtWork::lockHeldElsewhere).
    [[nodiscard]] static bool launch(const StagedUpdate& staged,
                                     const QDateTime& now = QDateTime::currentDateTimeUtc());

    // Whether the helper may replace the install root: only an installation that says it updates itself, in a
    // folder we may change, on the same file system as that folder and not a mount point (a bind mount of that file
    // system included): a mount point can't trade places.
    static bool canUpdateItself(const QUrl& installRoot);

    // Whether an installer works on the install root now: InstallerAtWork, which tells an installer's lock from one
    // that another process holds.
    static bool installerWorksOn(const QUrl& installRoot);

    // Held from staging to the end of the process, so that two running copies never stage and hand over at once.
    class UpdateLock
    {
    public:
        UpdateLock() = default;
        UpdateLock(UpdateLock&& other) noexcept;
        UpdateLock& operator=(UpdateLock&& other) noexcept;
        ~UpdateLock();
        explicit operator bool() const { return m_fd >= 0; }

    private:
        friend class MacUpdateService;
        int m_fd = -1;
    };
    // The lock, or an empty one when another process holds it. Throws StorageError.
    static UpdateLock lockUpdates();

private:
    // <data home>/声笺/Updates, created with any missing folder above it. Throws StorageError.
    static QString updateRoot();
    // The file's SHA-256 as 64 lower-case hexadecimal digits, read in 1 MiB chunks on the thread pool.
    // Throws StorageError.
    static QCoro::Task<QString> sha256(QString file, CancellationToken cancellation);
};
