#include "shiftwell/TreeRemoval.h"

#include "shiftwell/UniqueFd.h"

#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One folder on the way down: which it is, its name in the folder above, the names in it not yet dealt with.
struct Level
{
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    std::vector<std::string> pending;
};

bool sameFolder(int fd, const Level& level)
{
    struct stat st
    {
    };
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == level.device && st.st_ino == level.inode;
}

// Opens the folder `name` in `parentFd` for listing and removing its entries, made writable first.
UniqueFd enter(int parentFd, const std::string& name, Level& level)
{
    // O_PATH needs no permission on the folder itself, so a folder its package made unreadable still opens.
    const UniqueFd handle(::openat(parentFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st
    {
    };
    if (!handle.valid() || ::fstat(handle.get(), &st) != 0)
        return UniqueFd();
    // Its entries can't be removed without write permission on it; chmod() through /proc is how an O_PATH
    // descriptor is changed.
    ::chmod(("/proc/self/fd/" + std::to_string(handle.get())).c_str(), S_IRWXU);
    UniqueFd folder(::openat(handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() || !readNames(folder.get(), level.pending))
        return UniqueFd();
    level.device = st.st_dev;
    level.inode = st.st_ino;
    level.name = name;
    return folder;
}

} // namespace

bool readNames(int folderFd, std::vector<std::string>& names)
{
    // A descriptor of its own, for the stream to close; not one a program we start would inherit.
    const int readFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (readFd < 0)
        return false;
    DIR* dir = ::fdopendir(readFd);
    if (!dir) {
        ::close(readFd);
        return false;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return true;
}

// Depth first without recursion, one folder open at a time: a deep tree needs no more descriptors than a flat one.
// The way back up is "..", checked against the folder noted on the way down, so a tree moved meanwhile is left.
bool removeTree(int parentFd, const char* name)
{
    std::vector<Level> levels(1);
    UniqueFd current = enter(parentFd, name, levels.back());
    if (!current.valid()) {
        if (errno == ENOENT)
            return true;
        // A link (ELOOP) or a file (ENOTDIR): the name itself goes.
        return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
    }
    bool complete = true;
    for (;;) {
        Level& level = levels.back();
        if (!level.pending.empty()) {
            // Each name is taken once: one that can't be removed is left, never tried again.
            const std::string entry = std::move(level.pending.back());
            level.pending.pop_back();
            if (::unlinkat(current.get(), entry.c_str(), 0) == 0 || errno == ENOENT)
                continue;
            // Linux answers EISDIR for a folder.
            if (errno != EISDIR) {
                complete = false;
                continue;
            }
            Level below;
            UniqueFd child = enter(current.get(), entry, below);
            if (!child.valid()) {
                // Gone meanwhile, or no longer a folder.
                if (errno == ENOENT || ::unlinkat(current.get(), entry.c_str(), 0) == 0 || errno == ENOENT)
                    continue;
                complete = false;
                continue;
            }
            levels.push_back(std::move(below));
            current = std::move(child);
            continue;
        }
        // Everything in this folder dealt with: up one level, and the folder goes.
        const std::string done = level.name;
        levels.pop_back();
        if (levels.empty()) {
            current.reset();
            return ::unlinkat(parentFd, done.c_str(), AT_REMOVEDIR) == 0 && complete;
        }
        UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!parent.valid() || !sameFolder(parent.get(), levels.back()))
            return false;
        current = std::move(parent);
        if (::unlinkat(current.get(), done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            complete = false;
    }
}
