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

// Names first, removal after: readdir() is unspecified for entries removed while it reads.
bool readNames(int folderFd, std::vector<std::string>& names)
{
    const int readFd = ::dup(folderFd);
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

} // namespace

bool removeTree(int parentFd, const char* name)
{
    // O_PATH needs no permission on the folder itself, so a folder its package made unreadable still opens.
    UniqueFd handle(::openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.valid()) {
        if (errno == ENOENT)
            return true;
        // A link (ELOOP) or a file (ENOTDIR): the name itself goes.
        return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
    }
    // Its entries can't be removed without write permission on it; chmod() through /proc is how an O_PATH
    // descriptor is changed.
    ::chmod(("/proc/self/fd/" + std::to_string(handle.get())).c_str(), S_IRWXU);
    UniqueFd folder(::openat(handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    bool complete = folder.valid() && readNames(folder.get(), names);
    for (const std::string& entry : names) {
        if (::unlinkat(folder.get(), entry.c_str(), 0) == 0 || errno == ENOENT)
            continue;
        // Linux answers EISDIR for a folder.
        if (errno == EISDIR)
            complete = removeTree(folder.get(), entry.c_str()) && complete;
        else
            complete = false;
    }
    folder.reset();
    handle.reset();
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && complete;
}
