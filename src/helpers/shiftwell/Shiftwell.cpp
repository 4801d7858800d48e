// Installs a downloaded update once the application has quit. The application starts it detached as
//   Shiftwell --parent-pid <its pid> --dmg <package> --target <install root>
// and quits. The package, a gzip-compressed tar of a whole install root, is unpacked into a fresh folder beside the
// install root. The new application is first started from there and must report that it runs, and then keep running
// for a while; it is stopped again, and only then do the two trees trade places in one rename and the new
// application start from the install root. So the program at the install root is always one that has reported its
// start and outlived it: whatever stops the installer (a signal, a crash, the machine going down), the application
// the user starts next works. "<package>.installed" is written and the old tree removed. Otherwise the old tree
// stays, the reason goes to "<package>.failed" and the old application starts again, told in its environment not to
// hand this package over again while it runs (the record may not fit a full disk). Both records name the package's
// SHA-256: one about other bytes under the same name says nothing about these. What says nothing about the package
// (an end signal, a logout, another copy of the application in the way) leaves the old tree and no record, and the
// old application starts again unless the display has gone (the user is leaving). Exit
// status: 0 installed; 1 not installed (the old tree kept); 2 a command line of another shape (nothing done); 3 the
// application still ran when the wait ended (nothing done); 4 another installer works on the same install root
// (nothing done; the application started again, told not to hand this package over while it runs).

#include "common/FileDigest.h"
#include "common/WriteAll.h"
#include "shiftwell/DetachedStart.h"
#include "shiftwell/InstallFailure.h"
#include "shiftwell/InstallLog.h"
#include "shiftwell/PackageExtractor.h"
#include "shiftwell/ProcessTree.h"
#include "shiftwell/RunningCopies.h"
#include "shiftwell/SessionPresence.h"
#include "shiftwell/TreeRemoval.h"
#include "shiftwell/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <elf.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int installed = 0;
constexpr int notInstalled = 1;
constexpr int badArguments = 2;
constexpr int applicationStillRunning = 3;
constexpr int anotherInstaller = 4;

// How long the application may take to quit; it asks to quit 0.35 s after starting us.
constexpr long parentWaitLimitMs = 60000;
// Tests shorten the wait with this; it can't lengthen it.
constexpr const char* waitLimitVariable = "ZOVEVIDE_SHIFTWELL_WAIT_MS";
// How long the new application may take to report that it runs; its window is up by then.
constexpr long reportWaitLimitMs = 60000;
constexpr const char* reportLimitVariable = "ZOVEVIDE_SHIFTWELL_REPORT_MS";
// How long a stopped application, or a copy ended before the trial, may take to end before it is killed.
constexpr long stopWaitMs = 5000;
constexpr const char* stopWaitVariable = "ZOVEVIDE_SHIFTWELL_STOP_MS";
// How long a new application whose report descriptor closed may take to end, so that its status can be read.
constexpr long endWaitMs = 2000;
// How long the new application is watched after its report before it is taken. What follows the report in its start
// (the first answers of the service, the hotkey, the audio device, the first redraws) is over within a few seconds
// even on a loaded machine, and a release that dies of that work dies within them. No longer: the user sees the
// trial start's window all that time before the application comes back from the install root.
constexpr long trialWindowMs = 8000;
constexpr const char* trialWindowVariable = "ZOVEVIDE_SHIFTWELL_TRIAL_MS";
// How long the installers' lock is tried before another installer counts as holding it: the application looks at
// the lock for a moment before it hands a package over, and such a look must not turn an installer away.
constexpr long lockRetryMs = 1000;
constexpr long lockRetryStepMs = 50;

// The reasons an application started by the installer is given with a package it must not hand over again.
constexpr const char* anotherInstallerReason = "另一个安装程序正在安装此更新。";
constexpr const char* anotherCopyReason = "另一个声笺正在运行，新版本未能启动。";
// The reason when the new application says another copy runs and none holds the instance guard: its own check misfired.
constexpr const char* noOtherCopyReason = "新版本误以为另一个声笺正在运行，未能启动。";

// A failure of the machine, not of the package, is tried again at later checks, after a growing wait, this many
// times in all.
constexpr int retryAttempts = 3;
constexpr long firstRetryWaitSeconds = 15 * 60;

constexpr const char* applicationPath = "bin/ZovevideMac";
constexpr const char* selfUpdatingMarker = "share/zovevide/self-updating";
// What a working install holds besides the program: without any of them the application starts and then fails
// at sign-in, at an update or on the sign-in page.
constexpr const char* requiredExecutables[] = {"libexec/zovevide/Vaultkin", "libexec/zovevide/Razoduzu",
                                               "libexec/zovevide/Shiftwell", "libexec/zovevide/zovevide-webpage"};
constexpr const char* requiredFiles[] = {selfUpdatingMarker};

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

long shortenedLimit(const char* variable, long limitMs)
{
    const char* shorter = std::getenv(variable);
    const std::optional<long> limit = shorter ? decimal(shorter, limitMs) : std::nullopt;
    return limit.value_or(limitMs);
}

long stopWait()
{
    return shortenedLimit(stopWaitVariable, stopWaitMs);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

// A failure of the call that just set errno: worth another try when the machine caused it (ofTheMachine()).
InstallFailure machineOrFinal(const std::string& reason, const std::string& what)
{
    const int error = errno;
    return InstallFailure{reason, what + ": " + errorText(error), ofTheMachine(error)};
}

std::optional<std::string> realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

enum class ParentState { ended, running, unwatchable };

ParentState waitForExit(pid_t pid, const std::string& executable, long limitMs, InstallLog& log)
{
    // The descriptor is taken before the check, so that it names the process that was checked.
    const UniqueFd process(ProcessTree::pidfd(pid));
    if (!process.valid()) {
        if (errno == ESRCH) {
            log.line("process " + std::to_string(pid) + " has ended already");
            return ParentState::ended;
        }
        log.line("cannot watch process " + std::to_string(pid) + ": " + errorText(errno));
        return ParentState::unwatchable;
    }
    if (!ProcessTree::runs(pid, executable)) {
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
        throw machineOrFinal("找不到安装目录。", "install root " + given);
    const std::size_t slash = path->rfind('/');
    InstallRoot root{*path, path->substr(slash + 1), UniqueFd(), 0};
    if (root.name.empty())
        throw InstallFailure{"安装目录无效。", "the install root is /"};
    const std::string parent = slash == 0 ? std::string("/") : path->substr(0, slash);
    // Readable, not O_PATH: the installers' lock is taken on it.
    root.parentFd = UniqueFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd folder(root.parentFd.valid() ? ::openat(root.parentFd.get(), root.name.c_str(),
                                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                                : -1);
    struct stat st
    {
    };
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0)
        throw machineOrFinal("找不到安装目录。", "install root " + root.path);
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
        throw machineOrFinal("无法读取更新包。", "package " + path);
    if (!S_ISREG(st.st_mode))
        throw InstallFailure{"无法读取更新包。", "package " + path + " is not a regular file"};
    ::fcntl(package.get(), F_SETFL, 0);
    return package;
}

// The folder the new tree is unpacked into: hidden, beside the install root (so the rename stays on one file
// system), private until the swap. The probe of whether the root can move is one too, under a name of its own: a run
// that ends half-way may leave either, and they are cleared up differently.
struct FreshFolder
{
    std::string name;
    UniqueFd fd;
};

constexpr const char* freshKind = "new";
constexpr const char* probeKind = "probe";

// ".<root name>.<kind>-" and six characters.
std::string hiddenPrefix(const InstallRoot& root, const char* kind)
{
    return "." + root.name + "." + kind + "-";
}

FreshFolder makeFreshFolder(const InstallRoot& root, const char* kind)
{
    const std::string parent = root.path.substr(0, root.path.size() - root.name.size());
    std::string path = parent + hiddenPrefix(root, kind) + "XXXXXX";
    if (!::mkdtemp(path.data()))
        throw machineOrFinal("无法在安装目录旁创建临时文件夹。", "mkdtemp " + path);
    FreshFolder fresh{path.substr(parent.size()), UniqueFd()};
    fresh.fd =
        UniqueFd(::openat(root.parentFd.get(), fresh.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fresh.fd.valid())
        throw machineOrFinal("无法在安装目录旁创建临时文件夹。", "open " + path);
    return fresh;
}

// The first bytes of an ELF file: identification, type and machine.
using ElfHead = std::array<unsigned char, 20>;

std::optional<ElfHead> readHead(int fd)
{
    ElfHead head{};
    std::size_t done = 0;
    while (done < head.size()) {
        const ssize_t count = ::read(fd, head.data() + done, head.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    if (done < 2)
        return std::nullopt;
    if (done < head.size())
        std::fill(head.begin() + static_cast<std::ptrdiff_t>(done), head.end(), 0);
    return head;
}

// Whether the program can run on this machine as far as its header tells: an executable ELF file for our own
// class, byte order and machine, or a script for an interpreter.
bool runsHere(int folderFd, const char* path, std::string& why)
{
    const UniqueFd program(::openat(folderFd, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const UniqueFd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    const std::optional<ElfHead> head = program.valid() ? readHead(program.get()) : std::nullopt;
    const std::optional<ElfHead> own = self.valid() ? readHead(self.get()) : std::nullopt;
    if (!head || !own) {
        why = "cannot read the headers";
        return false;
    }
    if ((*head)[0] == '#' && (*head)[1] == '!')
        return true;
    if (std::memcmp(head->data(), ELFMAG, SELFMAG) != 0) {
        why = "not an ELF file";
        return false;
    }
    // Both files have our byte order once the identification agrees, so the fields compare as bytes.
    const bool sameIdentification = (*head)[EI_CLASS] == (*own)[EI_CLASS] && (*head)[EI_DATA] == (*own)[EI_DATA];
    const std::size_t machine = offsetof(Elf64_Ehdr, e_machine);
    if (!sameIdentification || std::memcmp(head->data() + machine, own->data() + machine, 2) != 0) {
        why = "built for another machine (ELF class " + std::to_string((*head)[EI_CLASS]) + ", machine bytes " +
              std::to_string((*head)[machine]) + " " + std::to_string((*head)[machine + 1]) + ")";
        return false;
    }
    Elf64_Half type = 0;
    std::memcpy(&type, head->data() + offsetof(Elf64_Ehdr, e_type), sizeof type);
    if (type != ET_EXEC && type != ET_DYN) {
        why = "an ELF file of type " + std::to_string(type) + ", not a program";
        return false;
    }
    return true;
}

void checkNewTree(int folderFd)
{
    if (!isFile(folderFd, applicationPath, true))
        throw InstallFailure{std::string("更新包中缺少 ") + applicationPath + "。",
                             std::string("no executable regular file ") + applicationPath + " in the package"};
    for (const char* path : requiredExecutables) {
        if (!isFile(folderFd, path, true))
            throw InstallFailure{std::string("更新包中缺少 ") + path + "。",
                                 std::string("no executable regular file ") + path + " in the package"};
    }
    for (const char* path : requiredFiles) {
        if (!isFile(folderFd, path, false))
            throw InstallFailure{std::string("更新包中缺少 ") + path + "。",
                                 std::string("no regular file ") + path + " in the package"};
    }
    std::string why;
    if (!runsHere(folderFd, applicationPath, why))
        throw InstallFailure{"新版本的程序不能在本机运行。", std::string(applicationPath) + ": " + why};
}

bool writeRecord(const std::string& path, const std::string& text)
{
    // Written beside and renamed into place: a reader never sees half a record.
    const std::string partial = path + ".partial";
    bool written = false;
    {
        const UniqueFd record(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        written = record.valid() && writeAll(record.get(), text.data(), text.size()) && ::fsync(record.get()) == 0;
    }
    if (written && ::rename(partial.c_str(), path.c_str()) == 0)
        return true;
    const int error = errno;
    ::unlink(partial.c_str());
    errno = error;
    return false;
}

// The package's SHA-256 as 64 lower-case hexadecimal digits, as the feed names it; read from the start of `fd`.
std::string packageDigest(int fd, const std::string& path)
{
    const std::optional<std::string> digest = sha256OfFile(fd);
    if (!digest) {
        const int error = errno;
        throw InstallFailure{"无法读取更新包。", "package " + path + ": reading: " + errorText(error),
                             ofTheMachine(error)};
    }
    return *digest;
}

// A record's text, when it names the package by `digest` ("sha256 <digest>" on a line of its own); none when there
// is no record or it is about other bytes under the same name.
std::optional<std::string> recordOf(const std::string& path, const std::string& digest)
{
    const UniqueFd record(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!record.valid())
        return std::nullopt;
    char text[4096];
    const ssize_t count = ::read(record.get(), text, sizeof text - 1);
    if (count <= 0)
        return std::nullopt;
    const std::string contents(text, static_cast<std::size_t>(count));
    if (digest.empty() || contents.find("\nsha256 " + digest + "\n") == std::string::npos)
        return std::nullopt;
    return contents;
}

// How many retryable failures "<package>.failed" counts for these bytes; 0 when there is none or it is final.
int earlierAttempts(const std::string& package, const std::string& digest)
{
    const std::optional<std::string> contents = recordOf(package + ".failed", digest);
    const std::size_t line = contents ? contents->find("\nretry ") : std::string::npos;
    if (line == std::string::npos)
        return 0;
    const std::string_view rest = std::string_view(*contents).substr(line + 7);
    return static_cast<int>(decimal(rest.substr(0, rest.find(' ')), retryAttempts).value_or(0));
}

// "<package>.failed": the application reads it to tell the user why this update was not installed (its first
// line), whether and when to hand the package over again (a line "retry <attempt> <epoch seconds>"; none for a
// failure of the package, which stays) and which bytes it is about ("sha256 <digest>"; none when the package could
// not be read).
bool writeFailureRecord(const std::string& package, const InstallFailure& failure, const std::string& digest)
{
    std::string text = failure.reason + "\n";
    if (failure.retryable) {
        const int attempt = earlierAttempts(package, digest) + 1;
        if (attempt < retryAttempts) {
            const long wait = firstRetryWaitSeconds << (attempt - 1);
            text += "retry " + std::to_string(attempt) + " " + std::to_string(std::time(nullptr) + wait) + "\n";
        }
    }
    if (!digest.empty())
        text += "sha256 " + digest + "\n";
    return writeRecord(package + ".failed", text);
}

// What an application is told of a package it must not hand over again while it runs: why, and which bytes at which
// path (the digest is empty when the package could not be read).
std::string refusal(const std::string& reason, const std::string& digest, const std::string& package)
{
    return reason + "\t" + digest + "\t" + package;
}

// The installers' lock of the install root while this installer holds it; -1 before and after.
int installLockFd = -1;

// Starts the application at `root` for the user. `refused`: the package it must not hand over again while it runs
// (refusal()). The lock goes first: the application ends at once, to be started again at the end, while an installer
// of its root holds it, and nothing is left to do once the user's application starts.
void startApplication(const std::string& root, InstallLog& log, const std::string& refused = {})
{
    if (installLockFd >= 0) {
        // Unlocked first: the parent folder's lock is shared with the root's descriptor of that folder.
        ::flock(installLockFd, LOCK_UN);
        ::close(installLockFd);
        installLockFd = -1;
    }
    const std::string program = root + "/" + applicationPath;
    const pid_t pid = startDetached(program, {-1, false, refused});
    if (pid < 0)
        log.line("could not start " + program + ": " + errorText(errno));
    else
        log.line("started " + program + " as process " + std::to_string(pid));
}

// Waits for the process to end, up to `limitMs`; true when it has. It is left unreaped.
bool awaitEnd(pid_t pid, long limitMs)
{
    const UniqueFd process(ProcessTree::pidfd(pid));
    if (process.valid()) {
        pollfd watch{process.get(), POLLIN, 0};
        while (::poll(&watch, 1, static_cast<int>(limitMs)) < 0 && errno == EINTR) {
        }
    }
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Ends the application on trial, our child, and whatever it started (its session's process group, and what left
// it): politely first. Returns how it ended, as waitpid() tells it.
int stopApplication(pid_t pid, InstallLog& log)
{
    if (const UniqueFd process(ProcessTree::pidfd(pid)); process.valid())
        ProcessTree(pid, process.get()).end(stopWait(), -1, log);
    // Whatever of the group could not be held (no descriptor left): its leader is not reaped yet, so the group's
    // number can't have passed to another group.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// What the started application reported: "started <version>" on one line.
std::optional<std::string> reportedVersion(std::string_view line)
{
    constexpr std::string_view prefix = "started ";
    if (!line.starts_with(prefix))
        return std::nullopt;
    const std::string_view version = line.substr(prefix.size());
    if (version.empty() || version.size() > 64 ||
        std::any_of(version.begin(), version.end(), [](char c) { return c <= ' ' || c > '~'; }))
        return std::nullopt;
    return std::string(version);
}

// What a started application says when it found another copy of the application running and handed over to it.
constexpr std::string_view anotherCopyReport = "another copy runs";

// A signal that asks the installer to end (a logout sends SIGTERM or SIGHUP, a terminal SIGINT) is noted and
// written to a pipe that the waits watch; the installer then stops what it started and leaves the old tree.
volatile sig_atomic_t endSignal = 0;
int endSignalWriteFd = -1;

void noteEndSignal(int signal)
{
    const int error = errno;
    endSignal = signal;
    [[maybe_unused]] const ssize_t written = ::write(endSignalWriteFd, "x", 1);
    errno = error;
}

// Read end of the pipe the handler writes to; -1 when the handlers could not be set.
int watchEndSignals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    endSignalWriteFd = ends[1];
    struct sigaction action
    {
    };
    action.sa_handler = noteEndSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
    return ends[0];
}

// Thrown when the installation stops for a reason that says nothing about the package (an end signal, the session
// ending, another copy of the application in the way): the old tree stays, and no record is written, so an earlier
// one keeps its attempt. The old application comes back unless the display has gone; with `refusalReason`, told not
// to hand this package over again while it runs.
struct Interrupted
{
    std::string detail;
    std::optional<std::string> refusalReason;
};

void throwIfInterrupted()
{
    if (endSignal != 0)
        throw Interrupted{"signal " + std::to_string(endSignal), std::nullopt};
}

// A new application that ended before it was taken, judged by how it ended (`status`, as waitpid() tells it). With
// the session gone around it that says nothing about the release; a clean exit may be the user's or the machine's
// doing and is tried again later; a crash or an error status is the release's own.
[[noreturn]] void judgeEnd(int status, bool reported, const SessionPresence& session)
{
    if (std::optional<std::string> gone = session.gone())
        throw Interrupted{*gone + ": the new application ended (wait status " + std::to_string(status) + ")",
                          std::nullopt};
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!reported && clean)
        throw InstallFailure{"新版本未报告启动就退出了。", "it ended cleanly without a report", true};
    if (!reported)
        throw InstallFailure{"新版本未能启动。",
                             "it ended without a report (wait status " + std::to_string(status) + ")"};
    if (clean)
        throw InstallFailure{"新版本启动后不久就退出了。", "it ended cleanly soon after its report", true};
    throw InstallFailure{"新版本启动后不久就异常退出了。",
                         "it ended soon after its report (wait status " + std::to_string(status) + ")"};
}

// Watches the new application that reported its start for the trial window; returns when it ran all that time.
void watchAfterReport(pid_t pid, const UniqueFd& process, int endSignalFd, const SessionPresence& session,
                      InstallLog& log)
{
    const long windowMs = shortenedLimit(trialWindowVariable, trialWindowMs);
    log.line("watching it for " + std::to_string(windowMs) + " ms more");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch[2] = {{process.get(), POLLIN, 0}, {endSignalFd, POLLIN, 0}};
        const int ready = ::poll(watch, 2, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (endSignal != 0) {
            stopApplication(pid, log);
            throwIfInterrupted();
        }
        // Without a process descriptor the end shows only once the window is over.
        siginfo_t info{};
        const bool ended =
            (ready > 0 && (watch[0].revents & POLLIN) != 0) ||
            (ready == 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid);
        if (ended)
            judgeEnd(stopApplication(pid, log), true, session);
        if (ready <= 0)
            return;
    }
}

// Starts the new application from the folder it was unpacked into (it finds all it needs relative to its program),
// waits for its report and watches it for the trial window after, then stops it whatever it said. Returns the
// version it reported; throws InstallFailure when it could not be executed, ended or did not report in time, and
// Interrupted on an end signal, when the session ended around it, or when it found another copy running that holds
// the instance guard.
std::string tryNewApplication(const std::string& root, int endSignalFd, const SessionPresence& session, InstallLog& log)
{
    const std::string program = root + "/" + applicationPath;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw machineOrFinal("无法启动新版本。", "pipe");
    const UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    // Tied to us: had we to end without stopping it (SIGKILL), it must not live on from a folder that goes.
    const pid_t pid = startDetached(program, {writer.get(), true, {}});
    const int startError = errno;
    writer.reset();
    if (pid < 0) {
        // The package's program does not run here (ENOEXEC: garbage behind a good header), unless the machine
        // itself refused.
        throw InstallFailure{"新版本的程序不能在本机运行。", "starting " + program + ": " + errorText(startError),
                             ofTheMachine(startError)};
    }
    // Our own child, unreaped until stopApplication(): the number can't pass to another process meanwhile.
    const UniqueFd process(ProcessTree::pidfd(pid));
    const long limitMs = shortenedLimit(reportLimitVariable, reportWaitLimitMs);
    log.line("started " + program + " as process " + std::to_string(pid) + " on trial; waiting up to " +
             std::to_string(limitMs) + " ms for its report");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::string received;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch[2] = {{reader.get(), POLLIN, 0}, {endSignalFd, POLLIN, 0}};
        const int ready = ::poll(watch, endSignalFd >= 0 ? 2 : 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (endSignal != 0) {
            stopApplication(pid, log);
            throwIfInterrupted();
        }
        if (ready <= 0) {
            stopApplication(pid, log);
            if (std::optional<std::string> gone = session.gone())
                throw Interrupted{*gone + ": no report within " + std::to_string(limitMs) + " ms", std::nullopt};
            throw InstallFailure{"新版本未能按时启动。", "no report within " + std::to_string(limitMs) + " ms", true};
        }
        char piece[128];
        const ssize_t count = ::read(reader.get(), piece, sizeof piece);
        if (count < 0 && errno == EINTR)
            continue;
        if (count > 0)
            received.append(piece, static_cast<std::size_t>(count));
        const std::size_t end = received.find('\n');
        if (end != std::string::npos) {
            const std::string_view line = std::string_view(received).substr(0, end);
            if (const std::optional<std::string> version = reportedVersion(line)) {
                watchAfterReport(pid, process, endSignalFd, session, log);
                stopApplication(pid, log);
                return *version;
            }
            if (line == anotherCopyReport) {
                stopApplication(pid, log);
                // A release whose own check misfires would otherwise be handed over at every start.
                if (!RunningCopies::instanceGuardHeld(log))
                    throw InstallFailure{noOtherCopyReason, "it said another copy runs, and none does", true};
                throw Interrupted{"it found another copy running", std::string(anotherCopyReason)};
            }
        }
        if (count <= 0 && end == std::string::npos) {
            // It closed the descriptor without a word.
            awaitEnd(pid, endWaitMs);
            judgeEnd(stopApplication(pid, log), false, session);
        }
        if (end != std::string::npos || received.size() > 256) {
            stopApplication(pid, log);
            throw InstallFailure{"新版本未能启动。", "an unreadable report"};
        }
    }
}

// The folders a run that ended half-way left beside the install root. None can be the only working tree: the
// install root only ever receives a tree whose application reported its start, so the root works and whatever
// lies beside is either an unpacked tree that never reached it or the tree it replaced. A probe is left only by a
// run killed while it asked whether the root can move: it holds its empty folder, unless the root itself was moved
// onto it and not back, so it is only ever emptied folder by folder.
void removeLeftovers(const InstallRoot& root, InstallLog& log)
{
    std::vector<std::string> names;
    readNames(root.parentFd.get(), names);
    const auto leftBy = [&](const char* kind) {
        const std::string prefix = hiddenPrefix(root, kind);
        std::vector<std::string> left;
        std::copy_if(names.begin(), names.end(), std::back_inserter(left), [&](const std::string& name) {
            return name.size() == prefix.size() + 6 && name.starts_with(prefix);
        });
        return left;
    };
    for (const std::string& name : leftBy(freshKind)) {
        if (removeTree(root.parentFd.get(), name.c_str()))
            log.line("removed " + name + ", left by an earlier run");
        else
            log.line("could not remove all of " + name + ", left by an earlier run");
    }
    for (const std::string& name : leftBy(probeKind)) {
        const UniqueFd probe(
            ::openat(root.parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::vector<std::string> held;
        if (probe.valid() && readNames(probe.get(), held) && held == std::vector<std::string>{"held"} &&
            ::unlinkat(probe.get(), "held", AT_REMOVEDIR) == 0 &&
            ::unlinkat(root.parentFd.get(), name.c_str(), AT_REMOVEDIR) == 0)
            log.line("removed " + name + ", left by an earlier run");
        else
            log.line("left " + name + " as it is: it holds more than an empty probe");
    }
}

// Installers of the same install root take turns; those of other roots beside it (a second channel, say) don't
// wait for each other. The lock is a file named after the root in the installer's state folder, which outlives
// the trees trading places; without a state folder the parent folder is locked, as wide as that is. The application
// looks at both before it hands a package over. Held until the application is started for the user (or the process
// ends), and nothing the installer starts inherits it. False when another installer holds it.
bool lockInstallRoot(const InstallRoot& root, InstallLog& log)
{
    const std::string folder = InstallLog::folder();
    int lockFd = -1;
    if (!folder.empty()) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(root.path.data(), root.path.size(), digest, &length, EVP_sha256(), nullptr);
        static constexpr char hex[] = "0123456789abcdef";
        std::string name = folder + "/install-";
        for (unsigned int i = 0; i < 16 && i < length; ++i) {
            name += hex[digest[i] >> 4];
            name += hex[digest[i] & 0xf];
        }
        lockFd = ::open((name + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lockFd < 0)
            log.line("cannot open the lock " + name + ".lock: " + errorText(errno) + "; locking the parent folder");
    }
    if (lockFd < 0)
        lockFd = ::fcntl(root.parentFd.get(), F_DUPFD_CLOEXEC, 0);
    if (lockFd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockRetryMs);
    for (bool logged = false;; logged = true) {
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
            installLockFd = lockFd;
            return true;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            ::close(lockFd);
            return false;
        }
        if (!logged)
            log.line("the lock of " + root.path + " is taken; trying again for up to " + std::to_string(lockRetryMs) +
                     " ms");
        const timespec step{0, lockRetryStepMs * 1000000};
        ::nanosleep(&step, nullptr);
    }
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
        // Noted before anything else: what answers now is what a logout would take away.
        const SessionPresence session;
        // Never closed: a signal may come at any time until we end. One that comes while the application quits is
        // heeded once it has.
        const int endSignals = watchEndSignals();
        const std::string expected = realPath(arguments.target).value_or(arguments.target) + "/" + applicationPath;
        if (waitForExit(arguments.parent, expected, shortenedLimit(waitLimitVariable, parentWaitLimitMs), log) !=
            ParentState::ended) {
            log.line("the application did not end: nothing changed");
            return applicationStillRunning;
        }
        log.line("the application has ended");
        const RunningCopies copies(expected);

        std::string root = arguments.target;
        std::optional<InstallRoot> target;
        std::optional<FreshFolder> fresh;
        std::optional<InstallFailure> failure;
        std::optional<Interrupted> interrupted;
        std::string digest;
        try {
            throwIfInterrupted();
            // First: every record names the bytes it is about, and a package refused for good must be known as such.
            const UniqueFd package = openPackage(arguments.package);
            digest = packageDigest(package.get(), arguments.package);
            log.line("the package's SHA-256 is " + digest);
            target = openInstallRoot(arguments.target);
            root = target->path;
            if (!lockInstallRoot(*target, log)) {
                log.line("another installer works on " + root + ": nothing changed");
                // The application quit for an update another installer makes (the user started it again during
                // the install, say): it comes back unchanged, told not to hand this package over again, and the
                // other installer ends it before its trial start and starts the application at its end.
                startApplication(root, log, refusal(anotherInstallerReason, digest, arguments.package));
                return anotherInstaller;
            }
            // Before anything returns: a tree kept beside the root (a run killed after the exchange) goes too.
            removeLeftovers(*target, log);
            if (recordOf(arguments.package + ".installed", digest)) {
                log.line("this package was installed before: not installing it again");
                startApplication(root, log);
                return notInstalled;
            }
            probeExchange(*target, log);
            fresh = makeFreshFolder(*target, freshKind);
            log.line("unpacking into " + fresh->name + " beside " + root);
            PackageExtractor(log, throwIfInterrupted).extract(package.get(), fresh->fd.get());
            checkNewTree(fresh->fd.get());
            log.line("the new tree is complete");
            if (::fchmod(fresh->fd.get(), target->mode) != 0)
                log.line("could not give the new tree the old one's mode: " + errorText(errno));
            throwIfInterrupted();
            // A logout while we unpacked: no trial can tell anything now.
            if (std::optional<std::string> gone = session.gone())
                throw Interrupted{*gone + " before the trial", std::nullopt};
            copies.endStartedSince(stopWait(), endSignals, log);
            throwIfInterrupted();
            const std::string parent = root.substr(0, root.size() - target->name.size());
            const std::string version = tryNewApplication(parent + fresh->name, endSignals, session, log);
            log.line("the new application reports version " + version + " and has been stopped");
            throwIfInterrupted();
            exchange(*target, *fresh);
            // From here on the installation completes whatever comes: the root holds the tree just proven.
            log.line("the new tree is in place; the old one is kept as " + fresh->name);
            if (!writeRecord(arguments.package + ".installed", version + "\nsha256 " + digest + "\n"))
                log.line("could not write " + arguments.package + ".installed: " + errorText(errno));
            ::unlink((arguments.package + ".failed").c_str());
            startApplication(root, log);
        } catch (const InstallFailure& caught) {
            failure = caught;
        } catch (const Interrupted& caught) {
            interrupted = caught;
        } catch (const std::exception& unexpected) {
            failure = InstallFailure{"安装更新时出错。", unexpected.what(), true};
        }
        if (fresh)
            removeFreshFolder(*target, *fresh, log);
        if (interrupted) {
            // No verdict on the package: the next hand-over tries it again, an earlier record as it was.
            log.line("interrupted, nothing recorded: " + interrupted->detail);
            // The user is left with a running application whatever stopped us, unless they are leaving.
            if (session.displayGone())
                log.line("the display is gone: nothing started");
            else
                startApplication(root, log,
                                 interrupted->refusalReason
                                     ? refusal(*interrupted->refusalReason, digest, arguments.package)
                                     : std::string());
            return notInstalled;
        }
        if (!failure)
            return installed;
        log.line("not installed: " + failure->detail);
        if (writeFailureRecord(arguments.package, *failure, digest))
            log.line("wrote " + arguments.package + ".failed");
        else
            log.line("could not write " + arguments.package + ".failed: " + errorText(errno));
        startApplication(root, log, refusal(failure->reason, digest, arguments.package));
        return notInstalled;
    }

    // Whether the install root can trade places with a folder beside it, asked before anything is unpacked. The root
    // is moved onto a folder that is not empty: every file system refuses that (ENOTEMPTY or EEXIST) once the move
    // itself can happen, and refuses it with EXDEV or EBUSY, as the exchange would be, when the root can't move (it
    // lies on an overlay's lower layer, or is a mount point). Nothing moves.
    static void probeExchange(const InstallRoot& target, InstallLog& log)
    {
        FreshFolder probe = makeFreshFolder(target, probeKind);
        if (::mkdirat(probe.fd.get(), "held", 0700) != 0) {
            const InstallFailure failure = machineOrFinal("无法在安装目录旁创建临时文件夹。", "probe folder");
            removeFreshFolder(target, probe, log);
            throw failure;
        }
        const int moved =
            ::renameat(target.parentFd.get(), target.name.c_str(), target.parentFd.get(), probe.name.c_str());
        const int error = errno;
        if (moved == 0) {
            // A file system that replaces a folder holding something: the root goes back at once. Where it can't,
            // nothing more is done: the root lies under the probe's name, which no later run removes.
            if (::renameat(target.parentFd.get(), probe.name.c_str(), target.parentFd.get(), target.name.c_str()) != 0)
                throw machineOrFinal("无法将安装目录移回原处。",
                                     "moving the install root back from " + probe.name + ", where it now lies");
            log.line("the install root replaced a folder that was not empty, and was moved back");
            return;
        }
        removeFreshFolder(target, probe, log);
        if (error != ENOTEMPTY && error != EEXIST) {
            errno = error;
            throw machineOrFinal("无法替换安装目录。", "moving the install root");
        }
    }

    static void exchange(const InstallRoot& target, const FreshFolder& fresh)
    {
        // EXDEV and EBUSY say that the install root is a mount point: final, unlike a failure of the machine.
        if (::renameat2(target.parentFd.get(), fresh.name.c_str(), target.parentFd.get(), target.name.c_str(),
                        RENAME_EXCHANGE) != 0)
            throw machineOrFinal("无法替换安装目录。", "exchanging the trees");
        // The exchange itself reaches the disk before anything depends on it: a crash then finds one tree or the
        // other in place, never a root that names neither.
        ::fsync(target.parentFd.get());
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
