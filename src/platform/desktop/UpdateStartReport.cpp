#include "platform/desktop/UpdateStartReport.h"

#include <QByteArray>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* variable = "ZOVEVIDE_UPDATE_REPORT_FD";
// "<reason>\t<package path>".
constexpr const char* refusalVariable = "ZOVEVIDE_UPDATE_REFUSED";

int reportFd = -1;
bool awaitedByInstaller = false;
std::optional<UpdateStartReport::Refusal> refused;

void write(const QByteArray& line)
{
    if (reportFd < 0)
        return;
    // A pipe takes a line this short whole, or the installer has gone and it does not matter.
    ssize_t written = -1;
    do {
        written = ::write(reportFd, line.constData(), std::size_t(line.size()));
    } while (written < 0 && errno == EINTR);
    ::close(reportFd);
    reportFd = -1;
}

void adoptRefusal()
{
    const char* text = std::getenv(refusalVariable);
    if (!text)
        return;
    const QByteArray value(text);
    ::unsetenv(refusalVariable);
    const qsizetype tab = value.indexOf('\t');
    if (tab < 0 || tab + 1 == value.size())
        return;
    refused = UpdateStartReport::Refusal{QString::fromUtf8(value.left(tab)), QString::fromUtf8(value.mid(tab + 1))};
}

} // namespace

void UpdateStartReport::adopt()
{
    adoptRefusal();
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
    awaitedByInstaller = true;
}

bool UpdateStartReport::awaited()
{
    return awaitedByInstaller;
}

const std::optional<UpdateStartReport::Refusal>& UpdateStartReport::refusal()
{
    return refused;
}

void UpdateStartReport::sendAnotherCopyRuns()
{
    write(QByteArrayLiteral("another copy runs\n"));
}

void UpdateStartReport::send(QByteArrayView version)
{
    if (reportFd >= 0)
        write("started " + version.toByteArray() + '\n');
}
