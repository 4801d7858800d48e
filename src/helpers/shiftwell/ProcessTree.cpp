#include "shiftwell/ProcessTree.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// How long processes that were killed may take to go.
constexpr long killWaitMs = 5000;
// How often the tree is looked at again while it ends.
constexpr int lookAgainMs = 50;
// How long a process sent SIGSTOP is given to stop; one in uninterruptible sleep starts nothing meanwhile.
constexpr auto stopWait = std::chrono::milliseconds(200);

bool ended(int pidfd)
{
    pollfd watch{pidfd, POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0;
}

std::chrono::milliseconds untilThen(std::chrono::steady_clock::time_point deadline)
{
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

template<typename Number>
bool readNumber(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<ProcessTree::Stat> ProcessTree::statOf(pid_t pid)
{
    char text[1024];
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const ssize_t count = file.valid() ? ::read(file.get(), text, sizeof text) : -1;
    if (count <= 0)
        return std::nullopt;
    // The name in parentheses may hold anything, ')' and blanks too: the fields follow the last ')'.
    std::string_view fields(text, static_cast<std::size_t>(count));
    const std::size_t close = fields.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    fields.remove_prefix(close + 1);
    Stat stat;
    // Fields 3 (state), 4 (parent), 5 (process group) and 22 (start time), counted from 1 with the pid.
    for (int field = 3; field <= 22; ++field) {
        const std::size_t start = fields.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return std::nullopt;
        fields.remove_prefix(start);
        const std::string_view word = fields.substr(0, fields.find(' '));
        fields.remove_prefix(word.size());
        bool read = true;
        switch (field) {
        case 3:
            stat.state = word.front();
            break;
        case 4:
            read = readNumber(word, stat.parent);
            break;
        case 5:
            read = readNumber(word, stat.group);
            break;
        case 22:
            read = readNumber(word, stat.start);
            break;
        default:
            break;
        }
        if (!read)
            return std::nullopt;
    }
    return stat;
}

std::vector<pid_t> ProcessTree::listed()
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        if (readNumber(entry->d_name, pid) && pid > 0 && pid != ::getpid())
            pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

UniqueFd ProcessTree::pidfd(pid_t pid)
{
    // glibc 2.36 declares pidfd_open() in <sys/pidfd.h> without C linkage, so C++ can't link it.
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool ProcessTree::runs(pid_t pid, const std::string& executable)
{
    char link[PATH_MAX];
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(exe.c_str(), link, sizeof link);
    return length > 0 && std::string_view(link, static_cast<std::size_t>(length)) == executable;
}

ProcessTree::ProcessTree(pid_t pid, int process) : m_root(pid)
{
    const std::optional<Stat> stat = statOf(pid);
    m_leadsGroup = stat && stat->group == pid;
    m_members.push_back({pid, UniqueFd(), process});
}

bool ProcessTree::end(long waitMs, int wakeFd, InstallLog& log)
{
    // Found before the first signal: once a parent has ended, its children are another's.
    find();
    signal(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const std::size_t known = m_members.size();
        if (find() > 0)
            signal(SIGTERM, known);
        const std::vector<pid_t> left = running();
        if (left.empty())
            return true;
        const std::chrono::milliseconds remaining = untilThen(deadline);
        if (remaining.count() == 0)
            break;
        if (awaitChange(wakeFd, std::min<long>(remaining.count(), lookAgainMs))) {
            log.line(std::to_string(left.size()) + " of the processes of " + std::to_string(m_root) +
                     " still run: left to end by the signal they were sent");
            return false;
        }
    }
    stopAll();
    std::string killed;
    for (const pid_t pid : running())
        killed += " " + std::to_string(pid);
    log.line("processes of " + std::to_string(m_root) + " did not end:" + killed + ": killed");
    signal(SIGKILL);
    const auto killDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(killWaitMs);
    while (!running().empty() && untilThen(killDeadline).count() > 0)
        awaitChange(-1, std::min<long>(untilThen(killDeadline).count(), lookAgainMs));
    const bool allEnded = running().empty();
    if (!allEnded)
        log.line("processes of " + std::to_string(m_root) + " still run after being killed");
    return allEnded;
}

bool ProcessTree::awaitChange(int wakeFd, long limitMs) const
{
    std::vector<pollfd> watch{{wakeFd, POLLIN, 0}};
    for (const Member& member : m_members) {
        if (!ended(member.fd))
            watch.push_back({member.fd, POLLIN, 0});
    }
    return ::poll(watch.data(), watch.size(), static_cast<int>(limitMs)) > 0 && (watch[0].revents & POLLIN) != 0;
}

std::size_t ProcessTree::find()
{
    std::size_t added = 0;
    // Again while a pass finds any: /proc lists by number, and a child may have a smaller one than its parent.
    for (std::size_t found = 1; found > 0; added += found) {
        found = 0;
        for (const pid_t pid : listed()) {
            if (isMember(pid))
                continue;
            const std::optional<Stat> stat = statOf(pid);
            if (!stat || !belongs(*stat))
                continue;
            UniqueFd process = pidfd(pid);
            // Looked at again once the descriptor holds it: the number may have passed to another process.
            const std::optional<Stat> held = process.valid() ? statOf(pid) : std::nullopt;
            if (!held || held->start != stat->start || !belongs(*held))
                continue;
            const int fd = process.get();
            m_members.push_back({pid, std::move(process), fd});
            ++found;
        }
    }
    return added;
}

bool ProcessTree::belongs(const Stat& stat) const
{
    if (m_leadsGroup && stat.group == m_root)
        return true;
    // A child of a member that has not ended: until a member ends, its number is its own.
    return std::any_of(m_members.begin(), m_members.end(),
                       [&](const Member& member) { return stat.parent == member.pid && !ended(member.fd); });
}

bool ProcessTree::isMember(pid_t pid) const
{
    return std::any_of(m_members.begin(), m_members.end(), [pid](const Member& member) { return member.pid == pid; });
}

void ProcessTree::signal(int number, std::size_t from) const
{
    for (std::size_t i = from; i < m_members.size(); ++i)
        ::syscall(SYS_pidfd_send_signal, m_members[i].fd, number, nullptr, 0);
}

std::vector<pid_t> ProcessTree::running() const
{
    std::vector<pid_t> pids;
    for (const Member& member : m_members) {
        if (!ended(member.fd))
            pids.push_back(member.pid);
    }
    return pids;
}

// A stopped process starts nothing more: all are stopped before the kill, and what they started before they stopped
// is found and stopped in turn, until nothing new turns up.
void ProcessTree::stopAll()
{
    std::size_t from = 0;
    for (int round = 0; round < 100 && from < m_members.size(); ++round) {
        signal(SIGSTOP, from);
        const auto deadline = std::chrono::steady_clock::now() + stopWait;
        for (std::size_t i = from; i < m_members.size(); ++i) {
            const Member& member = m_members[i];
            for (;;) {
                const std::optional<Stat> stat = statOf(member.pid);
                const bool stopped = stat && (stat->state == 'T' || stat->state == 't');
                if (stopped || ended(member.fd) || untilThen(deadline).count() == 0)
                    break;
                ::poll(nullptr, 0, 1);
            }
        }
        from = m_members.size();
        find();
    }
}
