#include "platform/desktop/UpdateStartReport.h"

#include <QByteArray>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* variable = "ZOVEVIDE_UPDATE_REPORT_FD";

int reportFd = -1;

} // namespace

void UpdateStartReport::adopt()
{
    const char* text = std::getenv(variable);
    if (!text)
        return;
    const std::string_view digits(text);
    int fd = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    ::unsetenv(variable);
    // The standard streams are never the report's, and the installer's is a pipe: anything else the variable names
    // (left in an environment by mistake) is not written to.
    struct stat status
    {
    };
    if (error != std::errc() || end != digits.data() + digits.size() || fd <= STDERR_FILENO ||
        ::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode) || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return;
    reportFd = fd;
}

void UpdateStartReport::send(QByteArrayView version)
{
    if (reportFd < 0)
        return;
    const QByteArray line = "started " + version.toByteArray() + '\n';
    // A pipe takes a line this short whole, or the installer has gone and it does not matter.
    ssize_t written = -1;
    do {
        written = ::write(reportFd, line.constData(), std::size_t(line.size()));
    } while (written < 0 && errno == EINTR);
    ::close(reportFd);
    reportFd = -1;
}
