#include "shiftwell/InstallLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The state folder as the XDG base directory rules give it: a relative $XDG_STATE_HOME is to be ignored.
std::string stateHome()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return state;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state";
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::string(entry->pw_dir) + "/.local/state";
    return {};
}

// Like `mkdir -p` with mode 0700 for every folder it makes; folders already there keep their mode.
bool makeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

std::string utcNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

} // namespace

std::string InstallLog::folder()
{
    const std::string home = stateHome();
    if (home.empty())
        return {};
    const std::string folder = home + "/Zovevide";
    return makeFolders(folder) ? folder : std::string();
}

InstallLog::InstallLog()
{
    const std::string folder = InstallLog::folder();
    if (folder.empty())
        return;
    const std::string path = folder + "/Shiftwell.log";
    m_fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

void InstallLog::line(const std::string& text)
{
    if (!m_fd.valid())
        return;
    std::string entry = utcNow() + " Shiftwell[" + std::to_string(::getpid()) + "] ";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        entry += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    entry += '\n';
    // One write per line: with O_APPEND the line lands whole even if another run writes at the same time.
    ssize_t written = -1;
    do {
        written = ::write(m_fd.get(), entry.data(), entry.size());
    } while (written < 0 && errno == EINTR);
}
