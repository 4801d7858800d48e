#include "platform/storage/BoundedFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every way out.
struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

BoundedFile BoundedFile::read(const QString& path, qint64 limit)
{
    BoundedFile result;
    const QByteArray name = QFile::encodeName(path);
    // Opening a device can act on it (a tape rewinds, a terminal becomes ours): look before opening anything else
    // than a regular file. The check on the open descriptor below still decides, should the name change meanwhile.
    struct stat before
    {
    };
    if (::stat(name.constData(), &before) == 0 && !S_ISREG(before.st_mode)) {
        result.status = Status::notRegular;
        return result;
    }
    const Descriptor file{::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        result.error = errno;
        result.status = result.error == ENOENT ? Status::missing : Status::unreadable;
        return result;
    }
    struct stat info
    {
    };
    if (::fstat(file.fd, &info) != 0) {
        result.error = errno;
        result.status = Status::unreadable;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = Status::notRegular;
        return result;
    }
    if (info.st_size > limit) {
        result.status = Status::tooLarge;
        return result;
    }
    // One byte past the limit tells a file that grew after fstat from one that ends there.
    QByteArray bytes(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit) {
                result.status = Status::tooLarge;
                result.grew = true;
                return result;
            }
            bytes.resize(std::min<qint64>(limit + 1, bytes.size() * 2 + 4096));
        }
        const ssize_t count = ::read(file.fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            result.error = errno;
            result.status = Status::unreadable;
            return result;
        }
        if (count == 0)
            break;
        filled += count;
    }
    if (filled > limit) {
        result.status = Status::tooLarge;
        result.grew = true;
        return result;
    }
    bytes.truncate(filled);
    result.status = Status::ok;
    result.bytes = std::move(bytes);
    return result;
}
