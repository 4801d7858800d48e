/*
 * Takes an exclusive flock on a per-user file for the lifetime of the object. The file itself is
 * left in place on release, so that processes keep locking the same one.
 */
#include "common/KeychainLock.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isDirectory(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empty when the user has neither a runtime folder nor a home.
std::string lockPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or missing runtime folder is passed over in favour of the home folder.
    if (runtime && runtime[0] == '/' && isDirectory(runtime))
        return std::string(runtime) + "/zovevide-keychain.lock";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return {};
    const std::string cache = std::string(home) + "/.cache";
    // An existing folder is fine; only the last level is created, so the home itself must exist.
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return cache + "/zovevide-keychain.lock";
}

} // namespace

KeychainLock::KeychainLock()
{
    const std::string path = lockPath();
    if (path.empty())
        return;
    int fd = -1;
    do {
        // O_NOFOLLOW makes the open fail if the lock file's name is a symbolic link.
        fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    int rc = -1;
    do {
        // Waits here while another process holds the lock; a signal merely restarts the wait.
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return;
    }
    // Set only once the lock is taken, so every earlier return leaves -1 and held() false.
    m_fd = fd;
}

KeychainLock::~KeychainLock()
{
    // Closing the only descriptor of the open file releases the flock.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool KeychainLock::held() const
{
    return m_fd >= 0;
}
