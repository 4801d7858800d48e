#include "platform/desktop/UpdateStartReport.h"

#include <QByteArray>
#include <QFile>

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
// "<reason>\t<SHA-256 of the package, empty when it could not be read>\t<package path>".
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

bool isDigest(QByteArrayView text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// A value of neither form is ignored: it says nothing reliable about which package to refuse. An installer of the
// earlier form ("<reason>\t<package path>") names the path alone.
void adoptRefusal()
{
    refused.reset();
    const char* text = std::getenv(refusalVariable);
    if (!text)
        return;
    const QByteArray value(text);
    ::unsetenv(refusalVariable);
    const qsizetype first = value.indexOf('\t');
    if (first <= 0)
        return;
    const QString reason = QString::fromUtf8(value.left(first));
    // A path is absolute, a digest is not: the two forms can't be taken for each other. The path comes last, and may
    // hold a tab itself.
    if (value.mid(first + 1).startsWith('/')) {
        refused = UpdateStartReport::Refusal{reason, {}, QFile::decodeName(value.mid(first + 1))};
        return;
    }
    const qsizetype second = value.indexOf('\t', first + 1);
    if (second < 0)
        return;
    const QByteArray digest = value.mid(first + 1, second - first - 1);
    const QByteArray package = value.mid(second + 1);
    if ((!digest.isEmpty() && !isDigest(digest)) || !package.startsWith('/'))
        return;
    refused = UpdateStartReport::Refusal{reason, QString::fromLatin1(digest.toLower()), QFile::decodeName(package)};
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
