#include "shiftwell/RunningCopies.h"

#include "shiftwell/ProcessTree.h"
#include "shiftwell/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Now, in the ticks /proc/<pid>/stat counts a start in: the boot-time clock, rounded down as the kernel rounds.
unsigned long long bootTicks()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const auto hertz = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
    return static_cast<unsigned long long>(now.tv_sec) * hertz +
           static_cast<unsigned long long>(now.tv_nsec) * hertz / 1000000000ULL;
}

bool isPrivateFolder(const char* path)
{
    struct stat st
    {
    };
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

// The runtime folder as the application's toolkit finds it: $XDG_RUNTIME_DIR where it names a folder private to the
// user, else "runtime-<user name>" in the temporary folder ($TMPDIR, else /tmp, links resolved).
std::string runtimeFolder()
{
    const char* given = std::getenv("XDG_RUNTIME_DIR");
    if (given && given[0] != '\0' && isPrivateFolder(given))
        return given;
    const char* temporary = std::getenv("TMPDIR");
    std::string folder = temporary && temporary[0] != '\0' ? temporary : "/tmp";
    if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
        folder = resolved;
        std::free(resolved);
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const passwd* user = ::getpwuid(::geteuid());
    return folder + "/runtime-" + (user && user->pw_name ? user->pw_name : "");
}

} // namespace

RunningCopies::RunningCopies(std::string program) : m_program(std::move(program)), m_since(bootTicks()) {}

void RunningCopies::endStartedSince(long waitMs, int wakeFd, InstallLog& log) const
{
    for (const pid_t pid : ProcessTree::listed()) {
        struct stat st
        {
        };
        const std::string folder = "/proc/" + std::to_string(pid);
        if (!ProcessTree::runs(pid, m_program) || ::stat(folder.c_str(), &st) != 0 || st.st_uid != ::getuid())
            continue;
        // Checked again once the descriptor holds the process: the number may have passed to another meanwhile.
        const UniqueFd process = ProcessTree::pidfd(pid);
        const std::optional<ProcessTree::Stat> stat = process.valid() ? ProcessTree::statOf(pid) : std::nullopt;
        if (!stat || !ProcessTree::runs(pid, m_program))
            continue;
        // A start in the tick the end was seen in may have come just after it: the user's, not another login's.
        if (stat->start < m_since) {
            log.line("process " + std::to_string(pid) + " runs " + m_program +
                     " since before the application handed over: left running");
            continue;
        }
        log.line("process " + std::to_string(pid) + " runs " + m_program +
                 ", started during the install: ending it and what it started");
        ProcessTree(pid, process.get()).end(waitMs, wakeFd, log);
    }
}

bool RunningCopies::instanceGuardHeld(InstallLog& log)
{
    const std::string guard = runtimeFolder() + "/" ZV_BUNDLE_IDENTIFIER ".lock";
    // Never made here, nor followed: only the application's own file says anything.
    const UniqueFd file(::open(guard.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    int locked = -1;
    do {
        locked = file.valid() ? ::flock(file.get(), LOCK_SH | LOCK_NB) : -1;
    } while (locked != 0 && file.valid() && errno == EINTR);
    const bool held = locked != 0 && file.valid() && errno == EWOULDBLOCK;
    log.line("the instance guard " + guard + (held ? " is held by another process" : " is held by none"));
    return held;
}
