#include "api/update/MacUpdateService.h"

#include "api/core/APIClient.h"
#include "api/core/APITransport.h"
#include "domain/core/Logging.h"
#include "domain/update/MacUpdateError.h"
#include "domain/update/MacUpdateRules.h"
#include "platform/core/CPointer.h"
#include "platform/desktop/InstallerAtWork.h"
#include "platform/desktop/UpdateStartReport.h"
#include "platform/keychain/HelperProcess.h"
#include "platform/storage/StorageError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTextBoundaryFinder>
#include <QtConcurrent>

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The longest stretch without progress before a download counts as stalled; the whole transfer
// has no limit, since a package may take long on a slow line.
constexpr auto downloadIdleTimeout = 60s;
constexpr qint64 digestChunkSize = 1024 * 1024;
// How much of the helper's failure record is shown after the fixed text.
constexpr int failureRecordReadLimit = 4096;
constexpr int failureReasonLength = 200;

std::filesystem::path fileSystemPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

void createFolder(const QString& path)
{
    // A file in the folder's place is an error too ("Not a directory").
    std::error_code error;
    std::filesystem::create_directories(fileSystemPath(path), error);
    if (error)
        throw StorageError(u"无法创建文件夹"_s, path, QString::fromStdString(error.message()));
}

// A download in progress: hidden, and never under the package's name, so that a file bearing that
// name is always one that was complete when it got it.
QString partialTemplate(const QString& folder, const QString& fileName)
{
    return folder + u"/." + fileName + u".partial-XXXXXX";
}

// Removes the partial downloads of a run that ended before its download did (the application was
// killed, the machine went down). A download still in progress, in this process or another, holds a
// lock on its file and keeps it.
void removeAbandonedDownloads(const QString& folder, const QString& package)
{
    static const QRegularExpression partial(u"^\\..+\\.partial-[A-Za-z0-9]{6}$"_s);
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (entry.filePath() == package || !partial.match(entry.fileName()).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(entry.filePath());
        const int descriptor = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        // Our own lock goes with the close, after the name is gone.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.constData()) == 0)
            qCInfo(lcApi) << "removed an abandoned update download" << entry.fileName();
        ::close(descriptor);
    }
}

// Downloads the installer into `package` through a partial file beside it, which goes whatever the outcome.
QCoro::Task<> downloadPackage(APIClient& client, MacUpdateFeed::Installer installer, QString folder, QString package,
                              CancellationToken cancellation)
{
    QTemporaryFile partial(partialTemplate(folder, installer.fileName));
    // Removed by the guard below instead: the file is renamed behind Qt's back.
    partial.setAutoRemove(false);
    if (!partial.open())
        throw StorageError(u"无法创建文件"_s, partial.fileTemplate(), partial.errorString());
    const QString partialPath = partial.fileName();
    auto removePartial = qScopeGuard([&partial, partialPath] {
        partial.close();
        QFile::remove(partialPath);
    });
    // Tells a staging running meanwhile that this download is alive (removeAbandonedDownloads()).
    ::flock(partial.handle(), LOCK_EX | LOCK_NB);

    APITransport::Download download;
    download.url = QUrl(installer.url, QUrl::StrictMode);
    download.timeout = downloadIdleTimeout;
    // One byte more than the feed names is enough to know the package is not the one it names.
    download.limit = installer.fileSize;
    const MacUpdateRules::TrustedHosts hosts = client.trustedUpdateHosts();
    download.redirects = APITransport::RedirectRule{
        [hosts](const QUrl& target) { return MacUpdateRules::isTrustedLink(target, hosts); }};
    const APITransport::BodySink sink = [&partial, partialPath](QByteArrayView piece) {
        // Flushed piece by piece: what has arrived is on disk, not in a buffer of ours.
        if (partial.write(piece.data(), piece.size()) != piece.size() || !partial.flush())
            throw StorageError(u"无法写入文件"_s, partialPath, partial.errorString());
    };
    QCoro::Task<APITransport::DownloadReply> downloading = client.download(download, sink, cancellation);
    const APITransport::DownloadReply reply = co_await downloading;

    if (!reply.status || *reply.status < 200 || *reply.status > 299) {
        qCWarning(lcApi) << "the update package's download was answered with" << reply.status.value_or(0);
        throw MacUpdateError::downloadFailed();
    }
    if (reply.exceededLimit)
        throw MacUpdateError::checksumMismatch();
    partial.close();
    if (partial.error() != QFileDevice::NoError)
        throw StorageError(u"无法写入文件"_s, partialPath, partial.errorString());
    std::error_code error;
    std::filesystem::rename(fileSystemPath(partialPath), fileSystemPath(package), error);
    if (error)
        throw StorageError(u"无法移动文件"_s, package, QString::fromStdString(error.message()));
    removePartial.dismiss();
}

// The file's SHA-256, or why it could not be read. Runs on the thread pool.
struct Digest
{
    QString hex;
    std::exception_ptr failure;
};

// Ends early, with no digest, once `cancellation` is: a quit does not wait for the rest of a large package.
Digest digestOf(const QString& path, const CancellationToken& cancellation)
{
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw StorageError(u"无法读取文件"_s, path, file.errorString());
        const CPointer<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
            throw StorageError(u"无法校验文件"_s, path, u"SHA-256 不可用"_s);
        QByteArray chunk(digestChunkSize, Qt::Uninitialized);
        while (!cancellation.isCancelled()) {
            const qint64 count = file.read(chunk.data(), chunk.size());
            if (count < 0)
                throw StorageError(u"无法读取文件"_s, path, file.errorString());
            if (count == 0)
                break;
            EVP_DigestUpdate(context.get(), chunk.constData(), std::size_t(count));
        }
        QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1)
            throw StorageError(u"无法校验文件"_s, path, u"SHA-256 不可用"_s);
        digest.truncate(length);
        return {QString::fromLatin1(digest.toHex()), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

bool isGzip(const QString& package)
{
    QFile file(package);
    return file.open(QIODevice::ReadOnly) && file.read(2) == QByteArrayLiteral("\x1f\x8b");
}

// The first lines of a record the helper leaves beside a package; none when there is no record or it is about other
// bytes than those of `digest` (it names them on a line "sha256 <digest>").
std::optional<QStringList> recordLines(const QString& path, const QString& digest)
{
    QFile record(path);
    if (!record.exists())
        return std::nullopt;
    const QByteArray bytes = record.open(QIODevice::ReadOnly) ? record.read(failureRecordReadLimit) : QByteArray();
    static const QRegularExpression lineBreak(u"\r?\n|\r"_s);
    const QStringList lines = QString::fromUtf8(bytes).split(lineBreak);
    if (digest.isEmpty() || !lines.contains(u"sha256 "_s + digest.toLower()))
        return std::nullopt;
    return lines;
}

// Text cut to a length a message can show.
QString shortened(const QString& text)
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (int count = 0; characters.toNextBoundary() != -1;) {
        if (++count == failureReasonLength)
            return text.left(characters.position());
    }
    return text;
}

// What the helper recorded when it failed to install the package: why (its first line) and, for a failure of the
// machine rather than the package, from when it may be tried again ("retry <attempt> <epoch seconds>").
struct FailureRecord
{
    QString reason;
    std::optional<QDateTime> retryAfter;
};

std::optional<FailureRecord> failureRecord(const QString& package, const QString& digest)
{
    const std::optional<QStringList> lines = recordLines(package + u".failed"_s, digest);
    if (!lines)
        return std::nullopt;
    FailureRecord record{shortened(lines->value(0).trimmed()), std::nullopt};
    const QStringList retry = lines->value(1).split(u' ');
    bool valid = false;
    const qint64 seconds = retry.value(2).toLongLong(&valid);
    if (retry.size() == 3 && retry[0] == u"retry"_s && valid)
        record.retryAfter = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return record;
}

// The version the application reported after the helper installed the package; none when it never was.
std::optional<QString> installedVersion(const QString& package, const QString& digest)
{
    const std::optional<QStringList> lines = recordLines(package + u".installed"_s, digest);
    if (!lines)
        return std::nullopt;
    return shortened(lines->value(0).trimmed());
}

} // namespace

bool MacUpdateService::installerWorksOn(const QUrl& installRoot)
{
    return InstallerAtWork::on(installRoot.toLocalFile());
}

bool MacUpdateService::canUpdateItself(const QUrl& installRoot)
{
    const QString target = installRoot.toLocalFile();
    if (target.isEmpty())
        return false;
    const QString root = QDir::cleanPath(target);
    if (!QFileInfo(root + u"/share/zovevide/self-updating"_s).isFile())
        return false;
    const QByteArray parent = QFile::encodeName(QFileInfo(root).path());
    // A mount point can't trade places with a folder beside it: one of another file system, or a folder of the
    // parent's own mounted there (a bind mount), which only the mount-root attribute tells.
    struct statx rootStatus;
    struct stat parentStatus;
    return ::access(parent.constData(), W_OK) == 0 &&
           ::statx(AT_FDCWD, QFile::encodeName(root).constData(), 0, STATX_BASIC_STATS, &rootStatus) == 0 &&
           (rootStatus.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0 && ::stat(parent.constData(), &parentStatus) == 0 &&
           makedev(rootStatus.stx_dev_major, rootStatus.stx_dev_minor) == parentStatus.st_dev;
}

MacUpdateService::UpdateLock MacUpdateService::lockUpdates()
{
    const QString path = updateRoot() + u"/.lock"_s;
    UpdateLock lock;
    lock.m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock.m_fd < 0)
        throw StorageError(u"无法创建文件"_s, path, qt_error_string(errno));
    if (::flock(lock.m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock.m_fd);
        lock.m_fd = -1;
    }
    return lock;
}

MacUpdateService::UpdateLock::UpdateLock(UpdateLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

MacUpdateService::UpdateLock& MacUpdateService::UpdateLock::operator=(UpdateLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

MacUpdateService::UpdateLock::~UpdateLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QCoro::Task<MacUpdateService::StagedUpdate> MacUpdateService::stage(APIClient& client, MacUpdateFeed feed,
                                                                    QUrl currentAppURL, CancellationToken cancellation)
{
    MacUpdateRules::requireAcceptable(feed, client.trustedUpdateHosts());
    // The rules have made both names single path components.
    const QString folder = updateRoot() + u'/' + feed.version;
    createFolder(folder);
    const QString package = folder + u'/' + feed.installer.fileName;
    // A package that was installed once is never handed over again: had it been what its feed says, this version
    // would run now.
    if (const std::optional<QString> installed = installedVersion(package, feed.installer.sha256))
        throw MacUpdateError::stageFailed(u"此更新已安装过一次，安装后启动的版本是 "_s + *installed + u"，不是 "_s +
                                          feed.version + u"。更新包与其版本号不符，不再重复安装。"_s);
    removeAbandonedDownloads(folder, package);

    // A package kept from an earlier check that is not the feed's (a corrected one has been published under its
    // name since) is downloaded again; one just downloaded that is not the feed's is refused.
    const QString digest = feed.installer.sha256.toLower();
    for (bool downloaded = false;;) {
        if (!QFileInfo::exists(package)) {
            QCoro::Task<> downloading = downloadPackage(client, feed.installer, folder, package, cancellation);
            co_await downloading;
            downloaded = true;
        }
        struct stat status;
        if (::stat(QFile::encodeName(package).constData(), &status) != 0)
            throw StorageError(u"无法读取文件信息"_s, package, qt_error_string(errno));
        if (status.st_size == feed.installer.fileSize) {
            QCoro::Task<QString> hashing = sha256(package, cancellation);
            if (co_await hashing == digest)
                break;
        }
        QFile::remove(package);
        if (downloaded)
            throw MacUpdateError::checksumMismatch();
    }

    const QString helper = HelperProcess::location(QString::fromLatin1(helperName));
    if (!QFileInfo(helper).isFile())
        throw MacUpdateError::installHelperMissing();
    qCInfo(lcApi) << "update" << feed.version << "staged";
    co_return StagedUpdate{QUrl::fromLocalFile(package), QUrl::fromLocalFile(helper), currentAppURL, digest};
}

bool MacUpdateService::launch(const StagedUpdate& staged, const QDateTime& now)
{
    const QString package = staged.dmgURL.toLocalFile();
    const QString target = staged.targetAppURL.toLocalFile();
    // Refused before anything starts: the application quits once the helper runs, and a helper that cannot
    // install would bring it back to the same update, again and again.
    if (!canUpdateItself(staged.targetAppURL))
        throw MacUpdateError::stageFailed(u"当前安装方式不支持自动更新。"_s);
    // The application it would start again would hand the package over once more, and again.
    if (installerWorksOn(staged.targetAppURL))
        throw MacUpdateError::stageFailed(installerAtWork);
    if (!isGzip(package))
        throw MacUpdateError::stageFailed(u"更新包格式无效。"_s);
    if (installedVersion(package, staged.sha256))
        throw MacUpdateError::stageFailed(u"此更新已安装过一次，不再重复安装。"_s);
    // The helper failed on these bytes just before it started us, whether or not its record fitted on the disk; or
    // it found another installer at work on them, which is no failure of the package.
    if (const std::optional<UpdateStartReport::Refusal>& refused = UpdateStartReport::refusal();
        refused &&
        (refused->sha256.isEmpty() ? refused->package == package : refused->sha256 == staged.sha256.toLower())) {
        if (refused->reason == installerAtWork)
            throw MacUpdateError::stageFailed(installerAtWork);
        throw MacUpdateError::stageFailed(u"上次安装此更新失败：" + shortened(refused->reason));
    }
    if (const std::optional<FailureRecord> failure = failureRecord(package, staged.sha256)) {
        if (!failure->retryAfter)
            throw MacUpdateError::stageFailed(u"上次安装此更新失败：" + failure->reason);
        if (now < *failure->retryAfter)
            throw MacUpdateError::stageFailed(u"上次安装此更新失败：" + failure->reason + u"稍后会自动重试。"_s);
    }
    // The helper would find the installers' lock taken and start us again unchanged, at every hand-over.
    if (InstallerAtWork::lockHeldElsewhere(target))
        return false;

    QProcess helper;
    helper.setProgram(staged.helperURL.toLocalFile());
    helper.setArguments({u"--parent-pid"_s, QString::number(QCoreApplication::applicationPid()), u"--dmg"_s, package,
                         u"--target"_s, target});
    helper.setStandardInputFile(QProcess::nullDevice());
    helper.setStandardOutputFile(QProcess::nullDevice());
    helper.setStandardErrorFile(QProcess::nullDevice());
    if (!helper.startDetached())
        throw MacUpdateError::stageFailed(helper.errorString());
    return true;
}

QString MacUpdateService::updateRoot()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        throw StorageError(u"无法创建文件夹"_s, u"声笺/Updates"_s, u"系统没有提供应用数据文件夹"_s);
    const QString root = dataHome + u"/声笺/Updates"_s;
    createFolder(root);
    return root;
}

QCoro::Task<QString> MacUpdateService::sha256(QString file, CancellationToken cancellation)
{
    // About 10 ms per 16 MiB, and packages are far larger: not on the main thread.
    QFuture<Digest> hashing = QtConcurrent::run([file, cancellation] { return digestOf(file, cancellation); });
    const Digest digest = co_await hashing;
    APITransport::checkCancelled(cancellation);
    if (digest.failure)
        std::rethrow_exception(digest.failure);
    co_return digest.hex;
}
