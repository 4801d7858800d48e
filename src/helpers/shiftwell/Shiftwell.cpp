// Installs a downloaded update once the application has quit. The application starts it detached as
//   Shiftwell --parent-pid <its pid> --dmg <package> --target <install root>
// and quits. The package, a gzip-compressed tar of a whole install root, is unpacked into a fresh folder beside the
// install root, the two trees trade places in one rename, the old one is removed and the application starts
// again. Exit status: 0 installed; 1 not installed (the old tree kept, the reason in "<package>.failed", the old
// application started again); 2 a command line of another shape (nothing done); 3 the application still ran
// when the wait ended (nothing done).

#include "common/WriteAll.h"
#include "shiftwell/DetachedStart.h"
#include "shiftwell/InstallFailure.h"
#include "shiftwell/InstallLog.h"
#include "shiftwell/PackageExtractor.h"
#include "shiftwell/TreeRemoval.h"
#include "shiftwell/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int installed = 0;
constexpr int notInstalled = 1;
constexpr int badArguments = 2;
constexpr int applicationStillRunning = 3;

// How long the application may take to quit; it asks to quit 0.35 s after starting us.
constexpr long parentWaitLimitMs = 60000;
// Tests shorten the wait with this; it can't lengthen it.
constexpr const char* waitLimitVariable = "ZOVEVIDE_SHIFTWELL_WAIT_MS";

constexpr const char* applicationPath = "bin/ZovevideMac";
constexpr const char* selfUpdatingMarker = "share/zovevide/self-updating";

struct Arguments
{
    pid_t parent = 0;
    std::string package;
    std::string target;
};

std::optional<long> decimal(std::string_view text, long maximum)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value > maximum)
        return std::nullopt;
    return value;
}

// Exactly "--parent-pid <decimal> --dmg <absolute path> --target <absolute path>".
std::optional<Arguments> parseArguments(int argc, char** argv)
{
    if (argc != 7)
        return std::nullopt;
    const std::vector<std::string_view> words(argv + 1, argv + argc);
    if (words[0] != "--parent-pid" || words[2] != "--dmg" || words[4] != "--target")
        return std::nullopt;
    const std::optional<long> pid = decimal(words[1], INT_MAX);
    if (!pid || words[3].empty() || words[3].front() != '/' || words[5].empty() || words[5].front() != '/')
        return std::nullopt;
    return Arguments{static_cast<pid_t>(*pid), std::string(words[3]), std::string(words[5])};
}

long parentWaitLimit()
{
    const char* shorter = std::getenv(waitLimitVariable);
    const std::optional<long> limit = shorter ? decimal(shorter, parentWaitLimitMs) : std::nullopt;
    return limit.value_or(parentWaitLimitMs);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

std::optional<std::string> realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

// Whether `pid` still names the application. Pids are reused: a process running anything else came after it.
bool runsApplication(pid_t pid, const std::string& executable)
{
    char link[PATH_MAX];
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(exe.c_str(), link, sizeof link);
    return length > 0 && std::string_view(link, static_cast<std::size_t>(length)) == executable;
}

enum class ParentState { ended, running, unwatchable };

// glibc 2.36 declares pidfd_open() in <sys/pidfd.h> without C linkage, so C++ can't link it.
int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

ParentState waitForExit(pid_t pid, const std::string& executable, long limitMs, InstallLog& log)
{
    // The descriptor is taken before the check, so that it names the process that was checked.
    const UniqueFd process(pidfdOpen(pid));
    if (!process.valid()) {
        if (errno == ESRCH) {
            log.line("process " + std::to_string(pid) + " has ended already");
            return ParentState::ended;
        }
        log.line("cannot watch process " + std::to_string(pid) + ": " + errorText(errno));
        return ParentState::unwatchable;
    }
    if (!runsApplication(pid, executable)) {
        log.line("process " + std::to_string(pid) + " does not run " + executable + ": taken as ended");
        return ParentState::ended;
    }
    log.line("waiting up to " + std::to_string(limitMs) + " ms for process " + std::to_string(pid) + " to end");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{process.get(), POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready > 0)
            return ParentState::ended;
        if (ready == 0)
            return ParentState::running;
        if (errno != EINTR) {
            log.line("cannot watch process " + std::to_string(pid) + ": " + errorText(errno));
            return ParentState::unwatchable;
        }
    }
}

bool isFile(int folderFd, const char* path, bool executable)
{
    struct stat st
    {
    };
    return ::fstatat(folderFd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           (!executable || (st.st_mode & S_IXUSR) != 0);
}

// The install root: the folder that holds bin/, found through any links, and the folder it lies in, where the fresh
// tree is made and the rename happens.
struct InstallRoot
{
    std::string path;
    std::string name;
    UniqueFd parentFd;
    mode_t mode = 0;
};

InstallRoot openInstallRoot(const std::string& given)
{
    const std::optional<std::string> path = realPath(given);
    if (!path)
        throw InstallFailure{"找不到安装目录。", "install root " + given + ": " + errorText(errno)};
    const std::size_t slash = path->rfind('/');
    InstallRoot root{*path, path->substr(slash + 1), UniqueFd(), 0};
    if (root.name.empty())
        throw InstallFailure{"安装目录无效。", "the install root is /"};
    const std::string parent = slash == 0 ? std::string("/") : path->substr(0, slash);
    root.parentFd = UniqueFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd folder(root.parentFd.valid() ? ::openat(root.parentFd.get(), root.name.c_str(),
                                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                                : -1);
    struct stat st
    {
    };
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0)
        throw InstallFailure{"找不到安装目录。", "install root " + root.path + ": " + errorText(errno)};
    root.mode = st.st_mode & 07777;
    // Only a tree that updates itself is replaced: a system install (in /usr, say) lacks the marker.
    if (!isFile(folder.get(), selfUpdatingMarker, false) || !isFile(folder.get(), applicationPath, true))
        throw InstallFailure{"安装目录不是可自行更新的安装。",
                             root.path + " lacks " + selfUpdatingMarker + " or " + applicationPath};
    return root;
}

UniqueFd openPackage(const std::string& path)
{
    // Non-blocking, so that a pipe in its place can't hold us; only a regular file is read.
    UniqueFd package(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st
    {
    };
    if (!package.valid() || ::fstat(package.get(), &st) != 0)
        throw InstallFailure{"无法读取更新包。", "package " + path + ": " + errorText(errno)};
    if (!S_ISREG(st.st_mode))
        throw InstallFailure{"无法读取更新包。", "package " + path + " is not a regular file"};
    ::fcntl(package.get(), F_SETFL, 0);
    return package;
}

// The folder the new tree is unpacked into: hidden, beside the install root (so the rename stays on one file
// system), private until the swap.
struct FreshFolder
{
    std::string name;
    UniqueFd fd;
};

FreshFolder makeFreshFolder(const InstallRoot& root)
{
    const std::string parent = root.path.substr(0, root.path.size() - root.name.size());
    std::string path = parent + "." + root.name + ".new-XXXXXX";
    if (!::mkdtemp(path.data()))
        throw InstallFailure{"无法在安装目录旁创建临时文件夹。", "mkdtemp " + path + ": " + errorText(errno)};
    FreshFolder fresh{path.substr(parent.size()), UniqueFd()};
    fresh.fd =
        UniqueFd(::openat(root.parentFd.get(), fresh.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fresh.fd.valid())
        throw InstallFailure{"无法在安装目录旁创建临时文件夹。", "open " + path + ": " + errorText(errno)};
    return fresh;
}

void checkNewTree(int folderFd)
{
    if (!isFile(folderFd, applicationPath, true))
        throw InstallFailure{std::string("更新包中缺少 ") + applicationPath + "。",
                             std::string("no executable regular file ") + applicationPath + " in the package"};
    if (!isFile(folderFd, selfUpdatingMarker, false))
        throw InstallFailure{std::string("更新包中缺少 ") + selfUpdatingMarker + "。",
                             std::string("no ") + selfUpdatingMarker + " in the package"};
}

// "<package>.failed": the application reads it to tell the user why this update was not installed.
bool writeFailureRecord(const std::string& package, const std::string& reason)
{
    const std::string path = package + ".failed";
    const UniqueFd record(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!record.valid())
        return false;
    const std::string line = reason + "\n";
    return writeAll(record.get(), line.data(), line.size());
}

void startApplication(const std::string& root, InstallLog& log)
{
    const std::string program = root + "/" + applicationPath;
    const pid_t pid = startDetached(program);
    if (pid < 0)
        log.line("could not start " + program + ": " + errorText(errno));
    else
        log.line("started " + program + " as process " + std::to_string(pid));
}

} // namespace

class Shiftwell
{
public:
    static int main(int argc, char** argv)
    {
        // Names in the package are UTF-8 whatever locale the application ran in.
        if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
            std::setlocale(LC_CTYPE, "");
        // The application's session may end with it; the installation must not.
        ::setsid();
        InstallLog log;
        const std::optional<Arguments> arguments = parseArguments(argc, argv);
        if (!arguments) {
            log.line("refused a command line of " + std::to_string(argc - 1) +
                     " arguments not of the form "
                     "--parent-pid <pid> --dmg <package> --target <install root>");
            return badArguments;
        }
        log.line("installing " + arguments->package + " into " + arguments->target + " after process " +
                 std::to_string(arguments->parent));
        return install(*arguments, log);
    }

private:
    static int install(const Arguments& arguments, InstallLog& log)
    {
        const std::string expected = realPath(arguments.target).value_or(arguments.target) + "/" + applicationPath;
        if (waitForExit(arguments.parent, expected, parentWaitLimit(), log) != ParentState::ended) {
            log.line("the application did not end: nothing changed");
            return applicationStillRunning;
        }
        log.line("the application has ended");

        std::string root = arguments.target;
        std::optional<InstallRoot> target;
        std::optional<FreshFolder> fresh;
        std::optional<InstallFailure> failure;
        try {
            target = openInstallRoot(arguments.target);
            root = target->path;
            const UniqueFd package = openPackage(arguments.package);
            fresh = makeFreshFolder(*target);
            log.line("unpacking into " + fresh->name + " beside " + root);
            PackageExtractor(log).extract(package.get(), fresh->fd.get());
            checkNewTree(fresh->fd.get());
            log.line("the new tree is complete");
            if (::fchmod(fresh->fd.get(), target->mode) != 0)
                log.line("could not give the new tree the old one's mode: " + errorText(errno));
            if (::renameat2(target->parentFd.get(), fresh->name.c_str(), target->parentFd.get(), target->name.c_str(),
                            RENAME_EXCHANGE) != 0)
                throw InstallFailure{"无法替换安装目录。", "exchanging the trees: " + errorText(errno)};
        } catch (const InstallFailure& caught) {
            failure = caught;
        } catch (const std::exception& unexpected) {
            failure = InstallFailure{"安装更新时出错。", unexpected.what()};
        }
        if (failure) {
            log.line("not installed: " + failure->detail);
            if (fresh)
                removeFreshFolder(*target, *fresh, log);
            if (writeFailureRecord(arguments.package, failure->reason))
                log.line("wrote " + arguments.package + ".failed");
            else
                log.line("could not write " + arguments.package + ".failed: " + errorText(errno));
            startApplication(root, log);
            return notInstalled;
        }
        log.line("installed; the old tree is now " + fresh->name);
        removeFreshFolder(*target, *fresh, log);
        startApplication(root, log);
        return installed;
    }

    static void removeFreshFolder(const InstallRoot& target, FreshFolder& fresh, InstallLog& log)
    {
        fresh.fd.reset();
        if (removeTree(target.parentFd.get(), fresh.name.c_str()))
            log.line("removed " + fresh.name);
        else
            log.line("could not remove all of " + fresh.name);
    }
};

int main(int argc, char** argv)
{
    return Shiftwell::main(argc, argv);
}
