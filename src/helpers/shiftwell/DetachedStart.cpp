#include "shiftwell/DetachedStart.h"

#include "shiftwell/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int reportDescriptor = 3;

// This process's environment without any report descriptor or refusal of its own, plus the ones given.
std::vector<std::string> childEnvironment(const DetachedStartOptions& options)
{
    const std::string report = std::string(startReportVariable) + "=";
    const std::string refused = std::string(refusedPackageVariable) + "=";
    std::vector<std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, report.c_str(), report.size()) != 0 &&
            std::strncmp(*entry, refused.c_str(), refused.size()) != 0)
            variables.emplace_back(*entry);
    }
    if (options.reportFd >= 0)
        variables.push_back(report + std::to_string(reportDescriptor));
    if (!options.refusedPackage.empty())
        variables.push_back(refused + options.refusedPackage);
    return variables;
}

// Closes every descriptor from `first` on but `kept`: whatever the installer holds (its lock above all) must not
// live on in a program that outlives it. Only async-signal-safe calls: it runs between fork() and exec().
void closeFrom(int first, int kept)
{
    const auto closeRange = [kept](unsigned low, unsigned high) {
        if (low > high)
            return;
        if (::close_range(low, high, 0) == 0)
            return;
        // A kernel without close_range(): one by one, as far as descriptors can go.
        rlimit limit{};
        const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                                : 1 << 20;
        for (unsigned fd = low; fd <= high && fd < most; ++fd) {
            if (static_cast<int>(fd) != kept)
                ::close(static_cast<int>(fd));
        }
    };
    const auto low = static_cast<unsigned>(first);
    if (kept < first) {
        closeRange(low, ~0U);
        return;
    }
    if (kept > first)
        closeRange(low, static_cast<unsigned>(kept) - 1);
    closeRange(static_cast<unsigned>(kept) + 1, ~0U);
}

} // namespace

pid_t startDetached(const std::string& program, const DetachedStartOptions& options)
{
    const int reportFd = options.reportFd;
    const pid_t us = ::getpid();
    // The child reports a failed exec through a pipe that a successful exec closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    UniqueFd reader(report[0]);
    UniqueFd writer(report[1]);
    // Only async-signal-safe calls in the child: everything it needs is made here.
    char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    const std::vector<std::string> variables = childEnvironment(options);
    std::vector<char*> environment;
    for (const std::string& variable : variables)
        environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Asked before the check: had we ended in between, the child would now have another parent.
        if (options.endsWithUs && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != us))
            ::_exit(127);
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO)
                ::close(null);
        }
        // The failure pipe may itself sit on descriptor 3: it moves first.
        int failure = writer.get();
        if (reportFd >= 0 && failure == reportDescriptor)
            failure = ::fcntl(failure, F_DUPFD_CLOEXEC, reportDescriptor + 1);
        if (reportFd >= 0) {
            // dup2() onto itself keeps close-on-exec, so it is cleared either way.
            if (reportFd != reportDescriptor)
                ::dup2(reportFd, reportDescriptor);
            ::fcntl(reportDescriptor, F_SETFD, 0);
        }
        // The failure pipe closes at the exec: it is marked so.
        closeFrom(reportFd >= 0 ? reportDescriptor + 1 : STDERR_FILENO + 1, failure);
        ::execve(program.c_str(), arguments, environment.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(failure, &error, sizeof error);
        ::_exit(127);
    }
    writer.reset();
    int error = 0;
    ssize_t count = -1;
    do {
        count = ::read(reader.get(), &error, sizeof error);
    } while (count < 0 && errno == EINTR);
    if (count == static_cast<ssize_t>(sizeof error)) {
        ::waitpid(pid, nullptr, 0);
        errno = error;
        return -1;
    }
    return pid;
}
