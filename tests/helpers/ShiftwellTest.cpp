// The installer helper, run as the application runs it, on install roots and packages made here.

#include "support/MountNamespace.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One entry of a test package.
struct PackageEntry
{
    enum class Kind { file, folder, symlink, hardlink, characterDevice, fifo };
    std::string name;
    Kind kind = Kind::file;
    std::string data; // a file's contents, or a link's target
    int mode = 0644;
};

PackageEntry file(const std::string& name, const std::string& data, int mode = 0644)
{
    return {name, PackageEntry::Kind::file, data, mode};
}
PackageEntry folder(const std::string& name)
{
    return {name, PackageEntry::Kind::folder, {}, 0755};
}
PackageEntry symlink(const std::string& name, const std::string& target)
{
    return {name, PackageEntry::Kind::symlink, target, 0777};
}
PackageEntry hardlink(const std::string& name, const std::string& target)
{
    return {name, PackageEntry::Kind::hardlink, target, 0644};
}
PackageEntry special(const std::string& name, PackageEntry::Kind kind)
{
    return {name, kind, {}, 0644};
}

// A stand-in for the application that notes each start in the file named by $ZV_STUB_RECORD (the descriptors it
// was given in "$ZV_STUB_RECORD.fds", and a package it was told not to hand over again in "$ZV_STUB_RECORD.refused")
// and, started by the installer, reports that it runs as `reported` does (nothing when empty), as the application
// does, and runs on until it is stopped.
std::string stubApplication(const std::string& label, const std::string& reported = "started 0.2.0")
{
    std::string script = "#!/bin/sh\nfor fd in /proc/$$/fd/*; do readlink \"$fd\"; done >> \"$ZV_STUB_RECORD.fds\"\n"
                         "echo " +
                         label +
                         " >> \"$ZV_STUB_RECORD\"\n"
                         "[ -z \"$ZOVEVIDE_UPDATE_REFUSED\" ] || printf '%s\\n' \"$ZOVEVIDE_UPDATE_REFUSED\" >> "
                         "\"$ZV_STUB_RECORD.refused\"\n";
    if (!reported.empty())
        script += "[ -z \"$ZOVEVIDE_UPDATE_REPORT_FD\" ] || { echo '" + reported +
                  "' >&\"$ZOVEVIDE_UPDATE_REPORT_FD\"; exec sleep 60; }\n";
    return script;
}

std::vector<PackageEntry> newTree()
{
    return {folder("bin"),
            file("bin/ZovevideMac", stubApplication("new"), 0755),
            folder("lib"),
            folder("lib/zovevide"),
            file("lib/zovevide/libnew.so", "new library"),
            symlink("lib/zovevide/libnew.so.1", "libnew.so"),
            hardlink("lib/zovevide/libnew.so.2", "lib/zovevide/libnew.so"),
            folder("libexec"),
            folder("libexec/zovevide"),
            file("libexec/zovevide/Shiftwell", "new helper", 0755),
            file("libexec/zovevide/zovevide-webpage", "new sign-in page", 0755),
            file("libexec/zovevide/Vaultkin", "new keyring helper", 0755),
            file("libexec/zovevide/Razoduzu", "new keyring reader", 0755),
            folder("share"),
            folder("share/zovevide"),
            file("share/zovevide/self-updating", ""),
            symlink("share/zovevide/libraries", "../../lib/zovevide"),
            folder("share/zovevide/ZovevideMac_ZovevideMac.bundle"),
            file("share/zovevide/ZovevideMac_ZovevideMac.bundle/角色档案.md", "角色")};
}

std::vector<PackageEntry> without(std::vector<PackageEntry> entries, const std::string& name)
{
    std::erase_if(entries, [&](const PackageEntry& entry) { return entry.name == name; });
    return entries;
}

std::vector<PackageEntry> with(std::vector<PackageEntry> entries, const std::vector<PackageEntry>& more)
{
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

enum class Compression { gzip, none };

void writePackage(const std::string& path, const std::vector<PackageEntry>& entries,
                  Compression compression = Compression::gzip)
{
    archive* writer = archive_write_new();
    if (compression == Compression::gzip)
        archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK) << archive_error_string(writer);
    for (const PackageEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (item.kind) {
        case PackageEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
            break;
        case PackageEntry::Kind::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case PackageEntry::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.data.c_str());
            break;
        case PackageEntry::Kind::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.data.c_str());
            break;
        case PackageEntry::Kind::characterDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case PackageEntry::Kind::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        ASSERT_GE(archive_write_header(writer, entry), ARCHIVE_WARN) << archive_error_string(writer);
        if (item.kind == PackageEntry::Kind::file)
            archive_write_data(writer, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK) << archive_error_string(writer);
    archive_write_free(writer);
}

// A package of `entries` and then one file `name` of `size` zero bytes, streamed so that no test holds it whole.
void writePackageWithZeros(const std::string& path, const std::vector<PackageEntry>& entries, const std::string& name,
                           la_int64_t size)
{
    writePackage(path + ".head", entries, Compression::none);
    archive* reader = archive_read_new();
    archive_read_support_format_tar(reader);
    ASSERT_EQ(archive_read_open_filename(reader, (path + ".head").c_str(), 64 * 1024), ARCHIVE_OK);
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_filter_option(writer, "gzip", "compression-level", "1");
    archive_write_set_format_pax_restricted(writer);
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK) << archive_error_string(writer);
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
        const void* data = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        while (archive_read_data_block(reader, &data, &length, &offset) == ARCHIVE_OK)
            archive_write_data(writer, data, length);
    }
    archive_read_free(reader);
    fs::remove(path + ".head");
    entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, size);
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
    archive_entry_free(entry);
    const std::string zeros(1 << 20, '\0');
    for (la_int64_t left = size; left > 0; left -= la_int64_t(zeros.size()))
        archive_write_data(writer, zeros.data(), std::size_t(std::min<la_int64_t>(left, la_int64_t(zeros.size()))));
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK) << archive_error_string(writer);
    archive_write_free(writer);
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string randomBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// A file's SHA-256 as the feed names it.
std::string sha256Of(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return hash.result().toHex().toStdString();
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Every entry under `root` (the root itself as "."), with its type, mode and contents or link target; links are
// read, never followed.
std::map<std::string, std::string> snapshot(const std::string& root)
{
    std::map<std::string, std::string> entries;
    struct stat st
    {
    };
    if (::lstat(root.c_str(), &st) != 0)
        return entries;
    entries["."] = "folder " + modeText(st.st_mode);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        const std::string name = entry.path().lexically_relative(root).string();
        ::lstat(path.c_str(), &st);
        if (S_ISLNK(st.st_mode))
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (S_ISDIR(st.st_mode))
            entries[name] = "folder " + modeText(st.st_mode);
        else if (S_ISREG(st.st_mode))
            entries[name] = "file " + modeText(st.st_mode) + " " + readBytes(path);
        else
            entries[name] = "special";
    }
    return entries;
}

// What snapshot() shows once `entries` are unpacked into a folder of mode `rootMode`.
std::map<std::string, std::string> expectedTree(const std::vector<PackageEntry>& entries, mode_t rootMode)
{
    const mode_t mask = currentUmask();
    std::map<std::string, std::string> expected{{".", "folder " + modeText(rootMode)}};
    for (const PackageEntry& entry : entries) {
        const mode_t mode = static_cast<mode_t>(entry.mode) & ~mask;
        switch (entry.kind) {
        case PackageEntry::Kind::file:
            expected[entry.name] = "file " + modeText(mode) + " " + entry.data;
            break;
        case PackageEntry::Kind::folder:
            expected[entry.name] = "folder " + modeText(mode);
            break;
        case PackageEntry::Kind::symlink:
            expected[entry.name] = "link to " + entry.data;
            break;
        case PackageEntry::Kind::hardlink:
            expected[entry.name] = expected[entry.data];
            break;
        default:
            break;
        }
    }
    return expected;
}

// A file locked with flock(), as a running application holds its instance guard (LOCK_EX) or as it looks at the
// installers' lock for a moment (LOCK_SH); made when missing.
class HeldLock
{
public:
    HeldLock(const std::string& path, int operation) : m_fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd >= 0 && ::flock(m_fd, operation | LOCK_NB) != 0)
            release();
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return m_fd >= 0; }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// The application's instance guard in the runtime folder `folder`.
std::string instanceGuard(const std::string& folder)
{
    return folder + "/" ZV_BUNDLE_IDENTIFIER ".lock";
}

// Whether the process has not ended; one that ended stays a zombie until its parent reaps it.
bool runs(pid_t pid)
{
    const std::string stat = readBytes("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// A socket that takes connections until it is closed, as a display server's or a session bus's does.
class ListeningSocket
{
public:
    explicit ListeningSocket(const std::string& path)
        : m_path(path), m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0)
            close();
    }
    ~ListeningSocket()
    {
        if (listening())
            close();
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    bool listening() const { return m_fd >= 0; }
    void close()
    {
        closeKeepingFile();
        ::unlink(m_path.c_str());
    }
    // As a server that ended without removing its socket leaves it.
    void closeKeepingFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

QString pidText(qint64 pid)
{
    return QString::number(pid);
}

class ShiftwellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The install root and the package as the application lays them out.
        m_root = path("apps/zovevide");
        m_package = path("data/声笺/Updates/0.2.0/ZovevideMac-0.2.0.tar.gz");
        fs::create_directories(m_root);
        fs::create_directories(fs::path(m_package).parent_path());
        fs::create_directories(path("outside"));
        writeBytes(path("outside/keep"), "not the installer's");

        fs::create_directories(m_root + "/bin");
        fs::create_directories(m_root + "/lib/zovevide");
        fs::create_directories(m_root + "/libexec/zovevide");
        fs::create_directories(m_root + "/share/zovevide");
        writeBytes(m_root + "/bin/ZovevideMac", stubApplication("old"));
        fs::permissions(m_root + "/bin/ZovevideMac", fs::perms(0755));
        writeBytes(m_root + "/lib/zovevide/libold.so", "old library");
        writeBytes(m_root + "/libexec/zovevide/Shiftwell", "old helper");
        writeBytes(m_root + "/share/zovevide/self-updating", "");
        // A link out of the old tree: removing the tree must remove the link, not what it points to.
        fs::create_symlink(path("outside"), m_root + "/share/zovevide/outside");

        // The helper's working folder holds folders named like the package's, so that anything it does by a
        // relative name outside the fresh folder shows.
        for (const char* decoy : {"work/bin", "work/lib/zovevide", "work/share/zovevide"}) {
            fs::create_directories(path(decoy));
            fs::permissions(path(decoy), fs::perms::owner_all);
        }
        m_work = workFolder();
        // The user's runtime folder, where a running application holds its instance guard.
        fs::create_directories(path("runtime"));
        fs::permissions(path("runtime"), fs::perms::owner_all);
        // Where a test's display server listens (sessionEnvironment()).
        fs::create_directories(path("x11"));
    }

    void TearDown() override
    {
        endStartedPrograms();
        EXPECT_EQ(workFolder(), m_work);
    }

    // The processes working in the test's folder: the helper and the stand-ins it started, which outlive it.
    std::vector<pid_t> runningHere() const
    {
        const std::string here = fs::canonical(m_dir.path().toStdString()).string();
        std::vector<pid_t> pids;
        std::error_code error;
        for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            std::error_code unreadable;
            const std::string cwd = fs::read_symlink(entry->path() / "cwd", unreadable).string();
            if (!unreadable && name.find_first_not_of("0123456789") == std::string::npos &&
                (cwd == here || cwd.starts_with(here + "/")))
                pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return pids;
    }

    // A stand-in the helper started as it ended may still be on its way: it is given a moment, then ended, so that
    // nothing a row started outlives it or writes into its folder afterwards.
    void endStartedPrograms() const
    {
        if (waitUntil([&] { return runningHere().empty(); }, 2000))
            return;
        for (const pid_t pid : runningHere())
            ::kill(pid, SIGKILL);
        EXPECT_TRUE(waitUntil([&] { return runningHere().empty(); }, 5000));
    }

    // The working folder's entries with their modification times.
    std::map<std::string, std::string> workFolder() const
    {
        std::map<std::string, std::string> entries = snapshot(path("work"));
        for (auto& [name, description] : entries) {
            struct stat st
            {
            };
            ::lstat((path("work") + "/" + name).c_str(), &st);
            description += " modified " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        }
        return entries;
    }

    std::string path(const std::string& name) const
    {
        return m_dir.filePath(QString::fromStdString(name)).toStdString();
    }

    QStringList arguments(qint64 parentPid) const
    {
        return {QStringLiteral("--parent-pid"),    pidText(parentPid),         QStringLiteral("--dmg"),
                QString::fromStdString(m_package), QStringLiteral("--target"), QString::fromStdString(m_root)};
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(path("state")));
        environment.insert(QStringLiteral("ZV_STUB_RECORD"), QString::fromStdString(path("record")));
        environment.remove(QStringLiteral("ZOVEVIDE_SHIFTWELL_WAIT_MS"));
        // Far more than a stand-in application takes to report, far less than a real start may take.
        environment.insert(QStringLiteral("ZOVEVIDE_SHIFTWELL_REPORT_MS"), QStringLiteral("5000"));
        // A stand-in that reported runs until it is stopped: a short watch after the report is as good as a long one.
        environment.insert(QStringLiteral("ZOVEVIDE_SHIFTWELL_TRIAL_MS"), QStringLiteral("100"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(path("runtime")));
        // No session to look at unless a test gives one.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QStringLiteral("ZOVEVIDE_SHIFTWELL_X11_FOLDER"));
        return environment;
    }

    // `inChild` runs in the helper's process before it starts; `wrapper` is a command that runs the helper.
    int run(const QStringList& commandLine, const QProcessEnvironment& variables,
            const std::function<void()>& inChild = {}, const QStringList& wrapper = {}) const
    {
        QProcess helper;
        helper.setProcessEnvironment(variables);
        helper.setWorkingDirectory(QString::fromStdString(path("work")));
        if (inChild)
            helper.setChildProcessModifier(inChild);
        QStringList words = wrapper + QStringList{QStringLiteral(ZV_SHIFTWELL)} + commandLine;
        helper.start(words.takeFirst(), words);
        if (!helper.waitForFinished(30000)) {
            helper.kill();
            helper.waitForFinished();
            return -1;
        }
        return helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    }
    int run(const QStringList& commandLine) const { return run(commandLine, environment()); }

    // The test's own pid runs another program than the install root's: the helper takes it as ended at once.
    int install() const { return run(arguments(QCoreApplication::applicationPid())); }

    // Starts the helper as install() runs it, without waiting for it.
    bool startInstaller(QProcess& installer, const QProcessEnvironment& variables) const
    {
        installer.setProcessEnvironment(variables);
        installer.setWorkingDirectory(QString::fromStdString(path("work")));
        installer.start(QStringLiteral(ZV_SHIFTWELL), arguments(QCoreApplication::applicationPid()));
        return installer.waitForStarted(5000);
    }

    // The installers' lock of the install root, named after its real path in the state folder.
    std::string lockPath() const
    {
        const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(fs::canonical(m_root).string()),
                                                           QCryptographicHash::Sha256);
        return path("state/Zovevide/install-" + digest.left(16).toHex().toStdString() + ".lock");
    }

    std::string installLog() const { return readBytes(path("state/Zovevide/Shiftwell.log")); }
    // Whether the helper started the application from the install root, as its log tells.
    bool startedFromTheRoot() const
    {
        return installLog().find("started " + fs::canonical(m_root).string() + "/bin/ZovevideMac as process") !=
               std::string::npos;
    }

    // What the stand-in applications noted, once `expected` or after a few seconds.
    std::string record(const std::string& expected) const
    {
        waitUntil([&] { return readBytes(path("record")) == expected; }, 5000);
        return readBytes(path("record"));
    }

    std::vector<std::string> besideRoot() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(path("apps")))
            names.push_back(entry.path().filename().string());
        return names;
    }

    bool exists(const std::string& name) const
    {
        struct stat st
        {
        };
        return ::lstat(name.c_str(), &st) == 0;
    }

    // Starts `installer` on a package whose new application reports only once the file `gate` exists; returns once
    // that application runs on trial.
    bool startGatedInstall(QProcess& installer, const std::string& gate) const
    {
        writePackage(m_package,
                     with(without(newTree(), "bin/ZovevideMac"),
                          {file("bin/ZovevideMac",
                                stubApplication("new", "") +
                                    "[ -z \"$ZOVEVIDE_UPDATE_REPORT_FD\" ] && exit 0\nwhile [ ! -e '" + gate +
                                    "' ]; do sleep 0.05; done\necho 'started 0.2.0' >&3\n"
                                    "exec sleep 60\n",
                                0755)}));
        installer.setProcessEnvironment(environment());
        installer.setWorkingDirectory(QString::fromStdString(path("work")));
        installer.start(QStringLiteral(ZV_SHIFTWELL), arguments(QCoreApplication::applicationPid()));
        return installer.waitForStarted(5000) && waitUntil([&] { return readBytes(path("record")) == "new\n"; }, 10000);
    }

    // The environment of an installer in a session: the display ":7", whose server listens at "x11/X7" here, and the
    // session bus at `bus`.
    QProcessEnvironment sessionEnvironment(const std::string& bus) const
    {
        QProcessEnvironment session = environment();
        session.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7"));
        session.insert(QStringLiteral("ZOVEVIDE_SHIFTWELL_X11_FOLDER"), QString::fromStdString(path("x11")));
        session.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + QString::fromStdString(bus));
        return session;
    }

    // Runs the installer, with `variables`, up to the installers' lock, which is held here: by then it has seen the
    // application end. There it is stopped, `meanwhile` runs, and it goes on. Returns its exit code, -1 when it did
    // not get that far or did not end.
    int installHeldAtTheLock(const QProcessEnvironment& variables, const std::function<void()>& meanwhile)
    {
        fs::create_directories(path("state/Zovevide"));
        HeldLock looking(lockPath(), LOCK_SH);
        if (!looking.held())
            return -1;
        QProcess installer;
        if (!startInstaller(installer, variables))
            return -1;
        // It tries the lock again for 1 s before it gives up: stopped there, it waits as long as `meanwhile` takes.
        const bool waiting = waitUntil([&] { return installLog().find("trying again") != std::string::npos; }, 10000);
        if (waiting)
            ::kill(pid_t(installer.processId()), SIGSTOP);
        if (waiting)
            meanwhile();
        looking.release();
        ::kill(pid_t(installer.processId()), SIGCONT);
        if (!installer.waitForFinished(30000)) {
            installer.kill();
            installer.waitForFinished();
            return -1;
        }
        return waiting && installer.exitStatus() == QProcess::NormalExit ? installer.exitCode() : -1;
    }

    std::string failureRecord() const { return readBytes(m_package + ".failed"); }
    std::string digestLine() const { return "sha256 " + sha256Of(m_package) + "\n"; }
    // The first line of the failure record, and whether it names a time to try again.
    std::string failureReason() const
    {
        const std::string text = failureRecord();
        return text.substr(0, text.find('\n'));
    }
    bool failureIsRetried() const { return failureRecord().find("\nretry ") != std::string::npos; }

    QTemporaryDir m_dir;
    std::string m_root;
    std::string m_package;
    std::map<std::string, std::string> m_work;
};

TEST_F(ShiftwellTest, ReplacesTheTreeAndStartsTheNewApplication)
{
    const auto rootMode = static_cast<mode_t>(fs::status(m_root).permissions());
    writePackage(m_package, newTree());

    EXPECT_EQ(install(), 0);

    EXPECT_EQ(snapshot(m_root), expectedTree(newTree(), rootMode));
    // Once on trial beside the root, once from the root.
    EXPECT_EQ(record("new\nnew\n"), "new\nnew\n");
    EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
    EXPECT_EQ(readBytes(path("outside/keep")), "not the installer's");
    EXPECT_TRUE(exists(m_package));
    EXPECT_FALSE(exists(m_package + ".failed"));
    EXPECT_EQ(readBytes(m_package + ".installed"), "0.2.0\n" + digestLine())
        << "the version the new application reported, and the bytes it came from";
}

struct CommandLineCase
{
    const char* name;
    std::function<QStringList(const QStringList& valid)> arguments;
};

TEST_F(ShiftwellTest, RefusesACommandLineOfAnotherShapeAndChangesNothing)
{
    const std::vector<CommandLineCase> cases{
        {"no arguments", [](const QStringList&) { return QStringList(); }},
        {"too few", [](const QStringList& valid) { return valid.mid(0, 4); }},
        {"wrong order", [](const QStringList& valid) { return valid.mid(2, 2) + valid.mid(0, 2) + valid.mid(4, 2); }},
        {"wrong flag",
         [](const QStringList& valid) {
             QStringList changed = valid;
             changed[0] = QStringLiteral("--pid");
             return changed;
         }},
        {"non-numeric pid",
         [](const QStringList& valid) {
             QStringList changed = valid;
             changed[1] = QStringLiteral("12ab");
             return changed;
         }},
        {"negative pid",
         [](const QStringList& valid) {
             QStringList changed = valid;
             changed[1] = QStringLiteral("-5");
             return changed;
         }},
        {"relative target",
         [](const QStringList& valid) {
             QStringList changed = valid;
             changed[5] = QStringLiteral("apps/zovevide");
             return changed;
         }},
        {"extra argument", [](const QStringList& valid) { return valid + QStringList{QStringLiteral("--force")}; }},
    };
    // A package the helper would install: only the command line stops it.
    writePackage(m_package, newTree());
    const auto before = snapshot(m_root);
    for (const CommandLineCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run(row.arguments(arguments(QCoreApplication::applicationPid()))), 2);
        EXPECT_EQ(snapshot(m_root), before);
        EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
        EXPECT_FALSE(exists(m_package + ".failed"));
    }
}

// The old application is a copy of sleep at the install root's own bin/ZovevideMac, as the running application is.
class RunningApplication
{
public:
    explicit RunningApplication(const std::string& root)
    {
        fs::copy_file("/bin/sleep", root + "/bin/ZovevideMac", fs::copy_options::overwrite_existing);
        m_process.start(QString::fromStdString(root + "/bin/ZovevideMac"), {QStringLiteral("30")});
        m_process.waitForStarted(5000);
    }
    ~RunningApplication() { end(); }
    qint64 pid() const { return m_process.processId(); }
    bool ended(int timeoutMs) { return m_process.waitForFinished(timeoutMs); }
    void end()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

// A copy of the application the user runs from the install root: a copy of the shell as its bin/ZovevideMac, running
// `script` in the test's folder (so that the tear-down finds it and whatever it starts); with `ownGroup` it leads a
// process group of its own. The script writes the pids it is to be judged by, the copy's first, to $1 and then
// runs on.
class UserCopy
{
public:
    UserCopy(const std::string& root, const std::string& folder, const std::string& script, bool ownGroup)
        : m_pids(folder + "/copy pids")
    {
        const std::string program = root + "/bin/ZovevideMac";
        fs::copy_file("/bin/sh", program, fs::copy_options::overwrite_existing);
        QStringList words{QString::fromStdString(program), QStringLiteral("-c"), QString::fromStdString(script),
                          QStringLiteral("copy"), QString::fromStdString(m_pids)};
        if (ownGroup)
            words.prepend(QStringLiteral("setsid"));
        m_process.setWorkingDirectory(QString::fromStdString(folder));
        m_process.start(words.takeFirst(), words);
    }
    // What it started runs in the test's folder: the tear-down ends it.
    ~UserCopy()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    UserCopy(const UserCopy&) = delete;
    UserCopy& operator=(const UserCopy&) = delete;

    // Once the script has written them.
    std::vector<pid_t> pids() const
    {
        std::vector<pid_t> pids;
        std::istringstream words(readBytes(m_pids));
        for (long pid = 0; words >> pid;)
            pids.push_back(static_cast<pid_t>(pid));
        return pids;
    }
    bool started() const
    {
        return waitUntil([&] { return !pids().empty(); }, 10000);
    }
    // Written by the script at once and moved into place, so that it is never read half-written.
    static std::string notingPids(const std::string& pids)
    {
        return "echo " + pids + " > \"$1.part\" && mv \"$1.part\" \"$1\"\n";
    }

private:
    std::string m_pids;
    QProcess m_process;
};

TEST_F(ShiftwellTest, WaitsForTheApplicationToEndBeforeTouchingTheTree)
{
    RunningApplication application(m_root);
    ASSERT_GT(application.pid(), 0);
    writePackage(m_package, newTree());
    const auto before = snapshot(m_root);
    QProcess helper;
    helper.setProcessEnvironment(environment());
    helper.setWorkingDirectory(QString::fromStdString(path("work")));
    helper.start(QStringLiteral(ZV_SHIFTWELL), arguments(application.pid()));
    ASSERT_TRUE(helper.waitForStarted(5000));

    EXPECT_FALSE(helper.waitForFinished(300));
    EXPECT_EQ(snapshot(m_root), before);

    application.end();
    ASSERT_TRUE(helper.waitForFinished(10000));
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_EQ(record("new\nnew\n"), "new\nnew\n");
    EXPECT_EQ(snapshot(m_root), expectedTree(newTree(), static_cast<mode_t>(0777 & ~currentUmask())));
}

TEST_F(ShiftwellTest, ChangesNothingWhenTheApplicationDoesNotEnd)
{
    RunningApplication application(m_root);
    ASSERT_GT(application.pid(), 0);
    writePackage(m_package, newTree());
    const auto before = snapshot(m_root);
    QProcessEnvironment shortWait = environment();
    shortWait.insert(QStringLiteral("ZOVEVIDE_SHIFTWELL_WAIT_MS"), QStringLiteral("200"));

    EXPECT_EQ(run(arguments(application.pid()), shortWait), 3);

    EXPECT_EQ(snapshot(m_root), before);
    EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
    EXPECT_FALSE(exists(m_package + ".failed"));
}

TEST_F(ShiftwellTest, TakesAPidRunningAnotherProgramAsEnded)
{
    QProcess other;
    other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(other.waitForStarted(5000));
    writePackage(m_package, newTree());
    // Long enough for any machine, far shorter than the test's time limit: a helper that waited would say 3.
    QProcessEnvironment boundedWait = environment();
    boundedWait.insert(QStringLiteral("ZOVEVIDE_SHIFTWELL_WAIT_MS"), QStringLiteral("5000"));

    EXPECT_EQ(run(arguments(other.processId()), boundedWait), 0);

    EXPECT_EQ(other.state(), QProcess::Running);
    EXPECT_EQ(record("new\nnew\n"), "new\nnew\n");
    other.kill();
    other.waitForFinished(5000);
}

struct RefusedCase
{
    const char* name;
    // Writes the package (and may change the install root); the test's folder is given.
    std::function<void(const std::string& package, const std::string& folder)> prepare;
    std::string reasonMentions;
    // What the stand-in applications note: the new one, where it ran before it was given up, then the old one.
    std::string started = "old\n";
};

void PrintTo(const RefusedCase& row, std::ostream* os)
{
    *os << row.name;
}

class RefusedPackageTest : public ShiftwellTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedPackageTest, KeepsTheOldTreeRecordsWhyAndStartsTheOldApplication)
{
    GetParam().prepare(m_package, m_dir.path().toStdString());
    const auto before = snapshot(m_root);

    EXPECT_EQ(install(), 1);

    EXPECT_EQ(snapshot(m_root), before);
    EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
    EXPECT_EQ(record(GetParam().started), GetParam().started);
    EXPECT_TRUE(exists(m_package));
    EXPECT_FALSE(exists(m_package + ".installed"));
    // The reason and the bytes it is about, without a time to try again: a fault of the package is not tried again.
    const std::string reason = failureReason();
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(failureRecord(), reason + "\n" + digestLine());
    waitUntil([&] { return !readBytes(path("record.refused")).empty(); }, 5000);
    EXPECT_EQ(QString::fromUtf8(reason.data(), qsizetype(reason.size())).toUtf8().toStdString(), reason);
    EXPECT_NE(reason.find(GetParam().reasonMentions), std::string::npos) << reason;
    // The old application was told, too: it does not hand these bytes over again while it runs.
    EXPECT_EQ(readBytes(path("record.refused")), reason + "\t" + sha256Of(m_package) + "\t" + m_package + "\n");
    // Nothing reached outside the fresh folder.
    for (const char* escape : {"escaped", "apps/escaped", "outside/planted", "planted"})
        EXPECT_FALSE(exists(path(escape))) << escape;
    EXPECT_EQ(readBytes(path("outside/keep")), "not the installer's");
}

// The first bytes of this test's own program: an ELF header for this machine.
std::string ownElfHeader()
{
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::string header(64, '\0');
    self.read(header.data(), std::streamsize(header.size()));
    return header;
}

std::vector<PackageEntry> withProgram(const std::string& program)
{
    return with(without(newTree(), "bin/ZovevideMac"), {file("bin/ZovevideMac", program, 0755)});
}

std::string gzipped(const std::vector<PackageEntry>& entries, const std::string& scratch)
{
    writePackage(scratch, entries);
    std::string bytes = readBytes(scratch);
    fs::remove(scratch);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Packages, RefusedPackageTest,
                         ::
                             testing::Values(RefusedCase{"PlainTar",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(package, newTree(), Compression::none);
                                                         },
                                                         "gzip"},
                                             RefusedCase{"RandomBytes",
                                                         [](const std::string& package, const std::string&) {
                                                             writeBytes(package, randomBytes(4096));
                                                         },
                                                         "gzip"},
                                             // Cut inside the data of a later, incompressible entry, after the first
                                             // entries were unpacked.
                                             RefusedCase{"Truncated",
                                                         [](const std::string& package, const std::string& folder) {
                                                             const std::string whole = gzipped(
                                                                 with(newTree(), {file("share/zovevide/noise",
                                                                                       randomBytes(256 * 1024))}),
                                                                 folder + "/whole.tar.gz");
                                                             writeBytes(package,
                                                                        whole.substr(0, whole.size() - 64 * 1024));
                                                         },
                                                         "损坏"},
                                             RefusedCase{"ParentComponent",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(package, with(newTree(),
                                                                                        {file("../../escaped", "x")}));
                                                         },
                                                         "路径"},
                                             RefusedCase{"ParentComponentInside",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(
                                                                 package,
                                                                 with(newTree(), {file("bin/../../escaped", "x")}));
                                                         },
                                                         "路径"},
                                             RefusedCase{"AbsoluteName",
                                                         [](const std::string& package, const std::string& folder) {
                                                             writePackage(
                                                                 package,
                                                                 with(newTree(), {file(folder + "/escaped", "x")}));
                                                         },
                                                         "路径"},
                                             RefusedCase{"AbsoluteLinkOutAndAFileThroughIt",
                                                         [](const std::string& package, const std::string& folder) {
                                                             writePackage(
                                                                 package,
                                                                 with(newTree(),
                                                                      {symlink("share/out", folder + "/outside"),
                                                                       file("share/out/planted", "x")}));
                                                         },
                                                         "链接"},
                                             RefusedCase{
                                                 "RelativeLinkOutAndAFileThroughIt",
                                                 [](const std::string& package, const std::string&) {
                                                     writePackage(
                                                         package,
                                                         with(newTree(),
                                                              {symlink("share/zovevide/up", "../../../../outside"),
                                                               file("share/zovevide/up/planted", "x")}));
                                                 },
                                                 "链接"},
                                             // "deep/back" leads to the root, so "out" would reach the root's parent
                                             // though it looks inside.
                                             RefusedCase{"LinkOutThroughAnotherLink",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(
                                                                 package,
                                                                 with(newTree(), {folder("lib/deep"),
                                                                                  symlink("lib/deep/back", "../.."),
                                                                                  symlink("out", "lib/deep/back/..")}));
                                                         },
                                                         "链接"},
                                             RefusedCase{"HardLinkOut",
                                                         [](const std::string& package, const std::string& folder) {
                                                             writePackage(
                                                                 package,
                                                                 with(newTree(), {hardlink("bin/keep",
                                                                                           folder + "/outside/keep")}));
                                                         },
                                                         "链接"},
                                             RefusedCase{"CharacterDevice",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(
                                                                 package,
                                                                 with(newTree(),
                                                                      {special("share/null",
                                                                               PackageEntry::Kind::characterDevice)}));
                                                         },
                                                         "设备"},
                                             RefusedCase{"Fifo",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(
                                                                 package,
                                                                 with(newTree(), {special("share/pipe",
                                                                                          PackageEntry::Kind::fifo)}));
                                                         },
                                                         "设备"},
                                             RefusedCase{"NoApplication",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(package,
                                                                          without(newTree(), "bin/ZovevideMac"));
                                                         },
                                                         "bin/ZovevideMac"},
                                             RefusedCase{"ApplicationNotExecutable",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(package,
                                                                          with(without(newTree(), "bin/ZovevideMac"),
                                                                               {file("bin/ZovevideMac",
                                                                                     stubApplication("new"), 0644)}));
                                                         },
                                                         "bin/ZovevideMac"},
                                             RefusedCase{"NoMarker",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(
                                                                 package,
                                                                 without(newTree(), "share/zovevide/self-updating"));
                                                         },
                                                         "share/zovevide/self-updating"},
                                             RefusedCase{"NoKeyringHelper",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(
                                                                 package,
                                                                 without(newTree(), "libexec/zovevide/Vaultkin"));
                                                         },
                                                         "libexec/zovevide/Vaultkin"},
                                             RefusedCase{"NoSignInPage",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(package,
                                                                          without(newTree(),
                                                                                  "libexec/zovevide/zovevide-webpage"));
                                                         },
                                                         "zovevide-webpage"},
                                             RefusedCase{"ProgramForAnotherMachine",
                                                         [](const std::string& package, const std::string&) {
                                                             std::string program = ownElfHeader() + randomBytes(4096);
                                                             const unsigned char other = program[18] == char(EM_AARCH64)
                                                                                             ? EM_X86_64
                                                                                             : EM_AARCH64;
                                                             program[18] = char(other);
                                                             program[19] = 0;
                                                             writePackage(package, withProgram(program));
                                                         },
                                                         "不能在本机运行"},
                                             // It is started (the header is ours) and cannot run: the old tree comes
                                             // back.
                                             RefusedCase{"GarbageBehindAGoodHeader",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(package, withProgram(ownElfHeader() +
                                                                                               randomBytes(4096)));
                                                         },
                                                         "新版本"},
                                             RefusedCase{"ApplicationThatFailsWithoutReporting",
                                                         [](const std::string& package, const std::string&) {
                                                             writePackage(
                                                                 package,
                                                                 withProgram(stubApplication("new", "") + "exit 1\n"));
                                                         },
                                                         "新版本", "new\nold\n"},
                                             // A system install lacks the marker: it is never replaced, whatever the
                                             // package.
                                             RefusedCase{"InstallRootThatDoesNotUpdateItself",
                                                         [](const std::string& package, const std::string& folder) {
                                                             writePackage(package, newTree());
                                                             fs::remove(folder +
                                                                        "/apps/zovevide/share/zovevide/self-updating");
                                                         },
                                                         "自行更新"}),
                         [](const ::testing::TestParamInfo<RefusedCase>& row) { return std::string(row.param.name); });

// About 1 MiB of package unpacking to 1 GiB, and too many entries: refused before anything is written.
INSTANTIATE_TEST_SUITE_P(
    Oversized, RefusedPackageTest,
    ::testing::Values(RefusedCase{"GigabyteOfZeros",
                                  [](const std::string& package, const std::string&) {
                                      writePackageWithZeros(package, newTree(), "share/zovevide/zeros",
                                                            la_int64_t(1) << 30);
                                  },
                                  "过大"},
                      RefusedCase{"DeepFolders",
                                  [](const std::string& package, const std::string&) {
                                      std::vector<PackageEntry> entries = newTree();
                                      std::string name = "share/deep";
                                      for (int level = 0; level < 6000; ++level) {
                                          entries.push_back(folder(name));
                                          name += "/d";
                                      }
                                      writePackage(package, entries);
                                  },
                                  "路径过深"},
                      RefusedCase{"LongName",
                                  [](const std::string& package, const std::string&) {
                                      const std::string part(200, 'n');
                                      writePackage(package,
                                                   with(newTree(), {folder("share/" + part),
                                                                    file("share/" + part + "/" + part + "/" + part +
                                                                             "/" + part + "/" + part + "/" + part,
                                                                         "")}));
                                  },
                                  "过长"},
                      RefusedCase{"TooManyEntries",
                                  [](const std::string& package, const std::string&) {
                                      std::vector<PackageEntry> entries = with(newTree(), {folder("share/many")});
                                      for (int i = 0; i < 100000; ++i)
                                          entries.push_back(file("share/many/" + std::to_string(i), ""));
                                      writePackage(package, entries);
                                  },
                                  "过多"}),
    [](const ::testing::TestParamInfo<RefusedCase>& row) { return std::string(row.param.name); });

TEST_F(ShiftwellTest, LogsEachRunUnderTheStateFolder)
{
    writePackage(m_package, newTree());
    ASSERT_EQ(run({}), 2);
    ASSERT_EQ(install(), 0);

    const std::string log = readBytes(path("state/Zovevide/Shiftwell.log"));
    const QStringList lines = QString::fromStdString(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_GE(lines.size(), 5);
    const QRegularExpression stamped(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z Shiftwell\[\d+\] )"));
    for (const QString& line : lines)
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral("refused a command line")));
    EXPECT_TRUE(lines.filter(QStringLiteral("the new application reports version 0.2.0")).size() == 1) << log;
    EXPECT_EQ(fs::status(path("state/Zovevide")).permissions(), fs::perms::owner_all);
    EXPECT_EQ(record("new\nnew\n"), "new\nnew\n");

    // Without $XDG_STATE_HOME, the state folder under the home.
    QProcessEnvironment homeOnly = environment();
    homeOnly.remove(QStringLiteral("XDG_STATE_HOME"));
    homeOnly.insert(QStringLiteral("HOME"), QString::fromStdString(path("home")));
    ASSERT_EQ(run({}, homeOnly), 2);
    EXPECT_FALSE(readBytes(path("home/.local/state/Zovevide/Shiftwell.log")).empty());
}

// A stand-in application that notes its pid and never reports.
std::string silentApplication(const std::string& pidFile)
{
    return stubApplication("new", "") + "echo $$ > '" + pidFile + "'\nexec sleep 60\n";
}

TEST_F(ShiftwellTest, AnApplicationThatDoesNotReportInTimeIsStoppedAndTheOldTreeComesBack)
{
    writePackage(m_package, withProgram(silentApplication(path("silent pid"))));
    const auto before = snapshot(m_root);
    QProcessEnvironment shortReport = environment();
    shortReport.insert(QStringLiteral("ZOVEVIDE_SHIFTWELL_REPORT_MS"), QStringLiteral("1000"));

    EXPECT_EQ(run(arguments(QCoreApplication::applicationPid()), shortReport), 1);

    EXPECT_EQ(snapshot(m_root), before);
    EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
    EXPECT_EQ(record("new\nold\n"), "new\nold\n");
    const pid_t silent = static_cast<pid_t>(std::atoi(readBytes(path("silent pid")).c_str()));
    ASSERT_GT(silent, 0);
    EXPECT_NE(::kill(silent, 0), 0) << "the silent application was left running";
    // A start that did not report may pass another time: the record says when to try again.
    EXPECT_TRUE(QString::fromStdString(failureRecord())
                    .contains(QRegularExpression(
                        QStringLiteral("^新版本未能按时启动。\nretry 1 \\d+\nsha256 [0-9a-f]{64}\n$"))))
        << failureRecord();
}

// Rows: a start that does not report in time, and one that says another copy runs while no copy holds the
// instance guard (a release whose own check misfires would otherwise be handed over at every start).
TEST_F(ShiftwellTest, AFailureOfTheMachineIsTriedAgainABoundedNumberOfTimes)
{
    const std::pair<const char*, std::string> rows[] = {
        {"no report in time", silentApplication(path("silent pid"))},
        {"another copy runs, and none holds the guard", stubApplication("new", "another copy runs")},
    };
    QProcessEnvironment shortReport = environment();
    shortReport.insert(QStringLiteral("ZOVEVIDE_SHIFTWELL_REPORT_MS"), QStringLiteral("300"));
    const auto retryLine = [&] {
        const std::string text = failureRecord();
        const std::size_t start = text.find("\nretry ");
        return start == std::string::npos ? std::string() : text.substr(start + 1, 7);
    };
    for (const auto& [name, program] : rows) {
        SCOPED_TRACE(name);
        fs::remove(m_package + ".failed");
        writePackage(m_package, withProgram(program));
        std::vector<std::string> retryLines;
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_EQ(run(arguments(QCoreApplication::applicationPid()), shortReport), 1);
            retryLines.push_back(retryLine());
        }
        EXPECT_EQ(retryLines, (std::vector<std::string>{"retry 1", "retry 2", ""}));
        EXPECT_FALSE(failureReason().empty());

        // A record about other bytes under the same name (a corrected package published again) counts for nothing.
        writePackage(m_package, with(withProgram(program), {file("share/zovevide/fix", "")}));
        ASSERT_EQ(run(arguments(QCoreApplication::applicationPid()), shortReport), 1);
        EXPECT_EQ(retryLine(), "retry 1");
    }
}

TEST_F(ShiftwellTest, APackageInstalledBeforeIsNotInstalledAgain)
{
    writePackage(m_package, newTree());
    writeBytes(m_package + ".installed", "0.1.9\n" + digestLine());
    const auto before = snapshot(m_root);

    EXPECT_EQ(install(), 1);

    EXPECT_EQ(snapshot(m_root), before);
    EXPECT_EQ(record("old\n"), "old\n");
    EXPECT_FALSE(exists(m_package + ".failed"));
    EXPECT_EQ(readBytes(m_package + ".installed"), "0.1.9\n" + digestLine());
}

// A corrected package published again under the same version and name is other bytes: records of the earlier one,
// or records that name no bytes, say nothing about it.
TEST_F(ShiftwellTest, RecordsOfOtherBytesUnderTheSameNameAreIgnored)
{
    const std::string otherDigest = "sha256 " + std::string(64, 'a') + "\n";
    for (const char* kind : {".installed", ".failed"}) {
        for (const std::string& text : {"0.2.0\n" + otherDigest, std::string("0.2.0\n")}) {
            SCOPED_TRACE(std::string(kind) + " " + text);
            fs::remove(m_package + ".installed");
            fs::remove(m_package + ".failed");
            fs::remove(path("record"));
            writePackage(m_package, newTree());
            writeBytes(m_package + kind, text);

            EXPECT_EQ(install(), 0);

            EXPECT_EQ(record("new\nnew\n"), "new\nnew\n");
            EXPECT_EQ(readBytes(m_package + ".installed"), "0.2.0\n" + digestLine());
            EXPECT_FALSE(exists(m_package + ".failed"));
        }
    }
}

TEST_F(ShiftwellTest, OneInstallerAtATimeWorksOnAnInstallRoot)
{
    // The second installer comes while the first waits for the new application, which waits for the gate.
    const std::string gate = path("gate");
    QProcess first;
    ASSERT_TRUE(startGatedInstall(first, gate));
    const auto installing = snapshot(m_root);

    EXPECT_EQ(install(), 4);
    EXPECT_EQ(snapshot(m_root), installing);
    // The application quit for the update: the refused installer brings it back as it was, told not to hand the
    // package over again while the other installer works on it.
    EXPECT_EQ(record("new\nold\n"), "new\nold\n");
    waitUntil([&] { return !readBytes(path("record.refused")).empty(); }, 5000);
    EXPECT_EQ(readBytes(path("record.refused")),
              "另一个安装程序正在安装此更新。\t" + sha256Of(m_package) + "\t" + m_package + "\n");

    writeBytes(gate, "");
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(exists(m_package + ".failed"));
    EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
}

TEST_F(ShiftwellTest, InstallersOfInstallRootsSideBySideDoNotWaitForEachOther)
{
    const std::string gate = path("gate");
    QProcess first;
    ASSERT_TRUE(startGatedInstall(first, gate));

    // A second channel installed beside, with a package of its own.
    const std::string beta = path("apps/zovevide-beta");
    fs::copy(m_root, beta, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string betaPackage = path("data/beta.tar.gz");
    writePackage(betaPackage, newTree());
    QStringList betaArguments = arguments(QCoreApplication::applicationPid());
    betaArguments[3] = QString::fromStdString(betaPackage);
    betaArguments[5] = QString::fromStdString(beta);

    EXPECT_EQ(run(betaArguments), 0);
    EXPECT_EQ(snapshot(beta), expectedTree(newTree(), static_cast<mode_t>(fs::status(beta).permissions())));

    writeBytes(gate, "");
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
}

// Whether the run installs or finds the package installed before (it was killed once the trees had traded places,
// and the old tree stayed beside). A probe of whether the root can move that a killed run left goes only when it
// holds nothing but its own empty folder: the root itself may have been moved onto it.
TEST_F(ShiftwellTest, FoldersLeftByAnInterruptedRunAreRemoved)
{
    for (const bool installedBefore : {false, true}) {
        SCOPED_TRACE(installedBefore ? "installed before" : "installing");
        fs::create_directories(path("apps/.zovevide.new-Ab12cd/bin"));
        writeBytes(path("apps/.zovevide.new-Ab12cd/bin/ZovevideMac"), "half a tree");
        fs::create_directories(path("apps/.zovevide.new-longer-name"));
        fs::create_directories(path("apps/other"));
        fs::create_directories(path("apps/.zovevide.probe-Ef34gh/held"));
        fs::create_directories(path("apps/.zovevide.probe-Ij56kl/held"));
        fs::create_directories(path("apps/.zovevide.probe-Ij56kl/bin"));
        fs::create_directories(path("apps/.zovevide.probe-Mn78op/held/bin"));
        writePackage(m_package, newTree());
        if (installedBefore)
            writeBytes(m_package + ".installed", "0.2.0\n" + digestLine());

        EXPECT_EQ(install(), installedBefore ? 1 : 0);

        std::vector<std::string> beside = besideRoot();
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{".zovevide.new-longer-name", ".zovevide.probe-Ij56kl",
                                                    ".zovevide.probe-Mn78op", "other", "zovevide"}));
        EXPECT_TRUE(exists(path("apps/.zovevide.probe-Mn78op/held/bin")));
    }
}

// The new application ends without a report. A silent clean exit may be the machine's doing and is tried again; a
// failing one is the program's.
TEST_F(ShiftwellTest, ACleanExitWithoutAReportIsTriedAgain)
{
    struct Row
    {
        const char* name;
        std::string program;
        std::string reason;
        bool retried;
    };
    const Row rows[] = {
        {"a clean exit, silent", stubApplication("new", ""), "未报告启动就退出", true},
        {"an error status", stubApplication("new", "") + "exit 3\n", "新版本未能启动", false},
        {"killed", stubApplication("new", "") + "kill -9 $$\n", "新版本未能启动", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(m_package + ".failed");
        fs::remove(path("record"));
        fs::remove(path("record.refused"));
        writePackage(m_package, withProgram(row.program));
        const auto before = snapshot(m_root);

        EXPECT_EQ(install(), 1);

        EXPECT_EQ(snapshot(m_root), before);
        EXPECT_EQ(record("new\nold\n"), "new\nold\n");
        waitUntil([&] { return !readBytes(path("record.refused")).empty(); }, 5000);
        EXPECT_NE(readBytes(path("record.refused")).find(row.reason), std::string::npos);
        EXPECT_NE(failureReason().find(row.reason), std::string::npos) << failureRecord();
        EXPECT_EQ(failureIsRetried(), row.retried) << failureRecord();
    }
}

// A new application that says another copy runs hands over to it and ends. The installer looks at the instance
// guard itself: only while another process holds it is that no verdict (the old application comes back, told not
// to hand the package over while it runs, and nothing is recorded); a claim that no copy bears out counts against
// the release like a start that ended cleanly, and is tried again a bounded number of times.
TEST_F(ShiftwellTest, AnotherCopyRunsIsNoVerdictOnlyWhileAProcessHoldsTheInstanceGuard)
{
    const std::string userName = ::getpwuid(::geteuid())->pw_name;
    struct Row
    {
        const char* name;
        // The runtime folder: $XDG_RUNTIME_DIR, else "runtime-<user name>" in $TMPDIR.
        bool givenRuntimeFolder;
        std::string guardFolder;
        enum { held, unheld, missing } guard;
    };
    const Row rows[] = {
        {"a copy holds the guard in $XDG_RUNTIME_DIR", true, path("runtime"), Row::held},
        {"a copy holds the guard in the temporary folder", false, path("tmp/runtime-" + userName), Row::held},
        {"nobody holds the guard", true, path("runtime"), Row::unheld},
        {"no guard at all", true, path("runtime"), Row::missing},
    };
    writePackage(m_package, withProgram(stubApplication("new", "another copy runs")));
    const auto before = snapshot(m_root);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(m_package + ".failed");
        fs::remove(path("record"));
        fs::remove(path("record.refused"));
        fs::remove_all(path("tmp"));
        fs::create_directories(row.guardFolder);
        fs::permissions(row.guardFolder, fs::perms::owner_all);
        fs::remove(instanceGuard(row.guardFolder));
        QProcessEnvironment variables = environment();
        variables.insert(QStringLiteral("TMPDIR"), QString::fromStdString(path("tmp")));
        if (!row.givenRuntimeFolder)
            variables.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        std::optional<HeldLock> guard;
        if (row.guard != Row::missing)
            guard.emplace(instanceGuard(row.guardFolder), row.guard == Row::held ? LOCK_EX : LOCK_SH);
        if (row.guard == Row::unheld)
            guard->release();
        ASSERT_TRUE(row.guard != Row::held || guard->held());

        EXPECT_EQ(run(arguments(QCoreApplication::applicationPid()), variables), 1);

        EXPECT_EQ(snapshot(m_root), before);
        EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
        EXPECT_EQ(record("new\nold\n"), "new\nold\n");
        waitUntil([&] { return !readBytes(path("record.refused")).empty(); }, 5000);
        const std::string refused = readBytes(path("record.refused"));
        if (row.guard == Row::held) {
            EXPECT_FALSE(exists(m_package + ".failed")) << failureRecord();
            EXPECT_EQ(refused,
                      "另一个声笺正在运行，新版本未能启动。\t" + sha256Of(m_package) + "\t" + m_package + "\n");
            continue;
        }
        EXPECT_TRUE(failureIsRetried()) << failureRecord();
        EXPECT_EQ(refused.substr(0, refused.find('\t')), failureReason());
        EXPECT_EQ(exists(instanceGuard(row.guardFolder)), row.guard == Row::unheld) << "the guard was made";
    }
}

// The installer is stopped while it waits for a new application that never reports. The program at the install
// root stays the old one throughout, so whatever the signal, the application the user starts next works; the new
// application ends with the installer, and the old one comes back where the installer can still start it (no
// display was given, so none has gone); the next run removes what this one left and installs.
TEST_F(ShiftwellTest, AnInstallerStoppedWhileItWaitsLeavesTheOldApplicationInPlace)
{
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(m_package + ".failed");
        fs::remove(path("record"));
        fs::remove(path("silent pid"));
        writePackage(m_package, withProgram(silentApplication(path("silent pid"))));
        const auto before = snapshot(m_root);
        QProcess helper;
        helper.setProcessEnvironment(environment());
        helper.setWorkingDirectory(QString::fromStdString(path("work")));
        helper.start(QStringLiteral(ZV_SHIFTWELL), arguments(QCoreApplication::applicationPid()));
        ASSERT_TRUE(helper.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([&] { return !readBytes(path("silent pid")).empty(); }, 10000));
        const pid_t silent = static_cast<pid_t>(std::atoi(readBytes(path("silent pid")).c_str()));
        ASSERT_GT(silent, 0);

        EXPECT_EQ(snapshot(m_root), before) << "the program at the root had not reported";
        ::kill(pid_t(helper.processId()), signal);
        ASSERT_TRUE(helper.waitForFinished(10000));

        EXPECT_EQ(snapshot(m_root), before);
        EXPECT_TRUE(waitUntil([&] { return ::kill(silent, 0) != 0; }, 10000)) << "the new application runs on";
        if (signal != SIGKILL) {
            EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(helper.exitCode(), 1);
            EXPECT_FALSE(exists(m_package + ".failed")) << "an interruption is no verdict: " << failureRecord();
            EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
        }
        const std::string started = signal == SIGKILL ? "new\n" : "new\nold\n";
        EXPECT_EQ(record(started), started);
    }

    fs::remove(m_package + ".failed");
    fs::remove(path("record"));
    writePackage(m_package, newTree());
    EXPECT_EQ(install(), 0);
    EXPECT_EQ(record("new\nnew\n"), "new\nnew\n");
    EXPECT_EQ(snapshot(m_root), expectedTree(newTree(), static_cast<mode_t>(fs::status(m_root).permissions())));
    EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
}

// A release whose start hangs before its report (the case the report's bound is for) acts on SIGTERM only through an
// event loop that never turns: it ignores it, and holds the application's instance guard. The installer is killed
// (the OOM killer, kill -9) while it waits for the report: the trial start ends with it, so that the guard is free
// and the user's next start of the application starts instead of waiting for a hand-over that never comes.
TEST_F(ShiftwellTest, AHungTrialStartEndsWithAKilledInstaller)
{
    const std::string guard = instanceGuard(path("runtime"));
    writePackage(m_package, withProgram(stubApplication("new", "") +
                                        "[ -z \"$ZOVEVIDE_UPDATE_REPORT_FD\" ] && exit 0\n"
                                        "exec 9>'" +
                                        guard + "'\nflock -n 9 || exit 1\ntrap '' TERM\necho $$ > '" +
                                        path("trial pid") + "'\nexec sleep 60\n"));
    const auto before = snapshot(m_root);
    QProcess installer;
    ASSERT_TRUE(startInstaller(installer, environment()));
    ASSERT_TRUE(waitUntil([&] { return !readBytes(path("trial pid")).empty(); }, 10000)) << installLog();
    const pid_t trial = static_cast<pid_t>(std::atoi(readBytes(path("trial pid")).c_str()));
    ASSERT_GT(trial, 0);
    const int trialEnd = static_cast<int>(::syscall(SYS_pidfd_open, trial, 0));
    ASSERT_GE(trialEnd, 0);
    ASSERT_FALSE(HeldLock(guard, LOCK_SH).held()) << "the trial start does not hold the instance guard";

    ::kill(pid_t(installer.processId()), SIGKILL);
    ASSERT_TRUE(installer.waitForFinished(10000));

    pollfd ended{trialEnd, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "the trial start outlived its installer";
    ::close(trialEnd);
    EXPECT_TRUE(HeldLock(guard, LOCK_EX).held()) << "the next start can't claim the instance guard";
    EXPECT_EQ(snapshot(m_root), before);
    EXPECT_EQ(readBytes(path("record")), "new\n");
}

// Runs the helper in a mount namespace of its own (as root of a user namespace) after `setup`, a shell script given
// the test's folder as $1; what the namespace's mounts held is copied to "after" when it ends.
QStringList inMountNamespace(const std::string& folder, const QString& setup)
{
    const QString script = QStringLiteral("folder=$1; shift\n") + setup + QStringLiteral(R"( || exit 99
"$@"; status=$?
mkdir -p "$folder/after" && cp -a "$folder/apps/." "$folder/after/" 2>/dev/null
exit $status)");
    return MountNamespace::command() + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                                                   QStringLiteral("sh"), QString::fromStdString(folder)};
}

// The install root and the package on a file system with no block and no inode left: nothing can be made, not
// even the record. The old application starts once, told not to hand the package over again while it runs.
TEST_F(ShiftwellTest, AFileSystemWithNothingLeftEndsInOneAttempt)
{
    if (!MountNamespace::available())
        GTEST_SKIP() << "no mount namespace of our own here";
    writePackage(m_package, newTree());
    const auto before = snapshot(m_root);
    const QString setup =
        QStringLiteral(R"(mkdir -p "$folder/full" && mount -t tmpfs -o size=1m,nr_inodes=400 zv "$folder/full" &&
mkdir "$folder/full/apps" "$folder/full/data" && cp -a "$folder/apps/." "$folder/full/apps/" &&
cp -a "$folder/data/." "$folder/full/data/" && mount --bind "$folder/full/apps" "$folder/apps" &&
mount --bind "$folder/full/data" "$folder/data" &&
{ dd if=/dev/zero of="$folder/full/fill" bs=4k 2>/dev/null; i=0; while { true > "$folder/full/f$i"; } 2>/dev/null; do i=$((i+1)); done; true; })");

    EXPECT_EQ(run(arguments(QCoreApplication::applicationPid()), environment(), {},
                  inMountNamespace(m_dir.path().toStdString(), setup)),
              1);

    EXPECT_EQ(snapshot(path("after/zovevide")), before);
    EXPECT_EQ(record("old\n"), "old\n");
    waitUntil([&] { return !readBytes(path("record.refused")).empty(); }, 5000);
    const QString refused = QString::fromStdString(readBytes(path("record.refused")));
    EXPECT_TRUE(refused.endsWith(QString::fromStdString("\t" + m_package + "\n"))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("创建临时文件夹"))) << refused.toStdString();
}

// An install root that is a mount point, or lies on an overlay's lower layer, can't trade places with a folder
// beside it, now or later: final, and known before anything is unpacked or started.
TEST_F(ShiftwellTest, AnInstallRootThatCannotMoveIsRefusedForGoodBeforeAnythingIsUnpacked)
{
    if (!MountNamespace::available())
        GTEST_SKIP() << "no mount namespace of our own here";
    const std::pair<const char*, QString> rows[] = {
        {"a mount point", QStringLiteral(R"(mkdir -p "$folder/own" && mount -t tmpfs -o mode=%1 zv "$folder/own" &&
cp -a "$folder/apps/zovevide/." "$folder/own/" && mount --bind "$folder/own" "$folder/apps/zovevide")")
                              .arg(QString::number(unsigned(fs::status(m_root).permissions()), 8))},
        {"an overlay's lower layer",
         QStringLiteral(R"(mkdir -p "$folder/lower" "$folder/upper" "$folder/overlay-work" &&
cp -a "$folder/apps/." "$folder/lower/" && mount -t overlay zv -o "lowerdir=$folder/lower,upperdir=$folder/upper,workdir=$folder/overlay-work" "$folder/apps")")},
    };
    writePackage(m_package, newTree());
    const auto before = snapshot(m_root);
    for (const auto& [name, setup] : rows) {
        SCOPED_TRACE(name);
        fs::remove_all(path("after"));
        fs::remove(m_package + ".failed");
        fs::remove(path("record"));
        fs::remove(path("state/Zovevide/Shiftwell.log"));

        EXPECT_EQ(run(arguments(QCoreApplication::applicationPid()), environment(), {},
                      inMountNamespace(m_dir.path().toStdString(), setup)),
                  1);

        EXPECT_EQ(snapshot(path("after/zovevide")), before);
        EXPECT_EQ(record("old\n"), "old\n") << "no trial start";
        EXPECT_EQ(failureRecord(), "无法替换安装目录。\n" + digestLine());
        const std::string log = readBytes(path("state/Zovevide/Shiftwell.log"));
        EXPECT_EQ(log.find("unpacking"), std::string::npos) << log;
    }
}

// A file system that can't take the package, and a helper short of descriptors: the old tree stays as it was.
class ShiftwellWithinLimitsTest : public ShiftwellTest
{
protected:
    // The old tree, now at `root`, as it was; the reason recorded; the old application started again.
    void expectOldTreeKept(const std::map<std::string, std::string>& before, const std::string& root,
                           const std::string& reasonMentions) const
    {
        EXPECT_EQ(snapshot(root), before);
        std::vector<std::string> beside;
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(root).parent_path()))
            beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"zovevide"});
        EXPECT_EQ(record("old\n"), "old\n");
        const std::string reason = failureRecord();
        EXPECT_NE(reason.find(reasonMentions), std::string::npos) << reason;
        EXPECT_EQ(readBytes(path("outside/keep")), "not the installer's");
    }

    std::vector<PackageEntry> treeWithLibrary(std::size_t size) const
    {
        return with(newTree(), {file("lib/zovevide/libbig.so", randomBytes(size))});
    }
};

TEST_F(ShiftwellWithinLimitsTest, KeepsTheOldTreeOnAFileSystemTooSmallForThePackage)
{
    // The install root's folder becomes a 256 KiB tmpfs in a mount namespace of the helper's own, holding a copy
    // of the old tree; the helper's work is copied out of it when it ends.
    if (!MountNamespace::available())
        GTEST_SKIP() << "no mount namespace of our own here";
    fs::create_directories(path("small"));
    fs::create_directories(path("after"));
    writePackage(m_package, treeWithLibrary(1 << 20));
    const auto before = snapshot(m_root);
    const QString script = QStringLiteral(R"(small=$1 apps=$2 after=$3; shift 3
mount -t tmpfs -o size=256k zv "$small" && cp -a "$apps/." "$small/" && mount --bind "$small" "$apps" || exit 99
"$@"; status=$?
cp -a "$apps/." "$after/"
exit $status)");

    EXPECT_EQ(run(arguments(QCoreApplication::applicationPid()), environment(), {},
                  MountNamespace::command() + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                                                          QStringLiteral("sh"), QString::fromStdString(path("small")),
                                                          QString::fromStdString(path("apps")),
                                                          QString::fromStdString(path("after"))}),
              1);

    expectOldTreeKept(before, path("after/zovevide"), "空间");
}

TEST_F(ShiftwellWithinLimitsTest, KeepsTheOldTreeWhenAFileCannotBeWrittenWhole)
{
    writePackage(m_package, treeWithLibrary(256 * 1024));
    const auto before = snapshot(m_root);
    // Files of at most 128 KiB, and the signal of that limit ignored: write() fails as on a full disk.
    const auto smallFiles = [] {
        const rlimit limit{128 * 1024, 128 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
    };

    EXPECT_EQ(run(arguments(QCoreApplication::applicationPid()), environment(), smallFiles), 1);

    expectOldTreeKept(before, m_root, "写入");
}

TEST_F(ShiftwellWithinLimitsTest, LeavesTheReservedSpaceFree)
{
    writePackage(m_package, newTree());
    const auto before = snapshot(m_root);
    QProcessEnvironment reserve = environment();
    reserve.insert(QStringLiteral("ZOVEVIDE_SHIFTWELL_RESERVE_BYTES"), QStringLiteral("1000000000000000000"));

    EXPECT_EQ(run(arguments(QCoreApplication::applicationPid()), reserve), 1);

    expectOldTreeKept(before, m_root, "空间");
}

TEST_F(ShiftwellWithinLimitsTest, RemovesADeepRefusedTreeWithFewDescriptors)
{
    std::vector<PackageEntry> entries = newTree();
    // Twice the descriptors allowed for a removal holding two per level; libarchive's unpacking takes time cubic in
    // the depth, so not deeper.
    std::string name = "deep";
    for (int level = 0; level < 1200; ++level) {
        entries.push_back(folder(name));
        name += "/d";
    }
    // Refused once the chain is on disk.
    entries.push_back(file("../escaped", "x"));
    writePackage(m_package, entries);
    const auto before = snapshot(m_root);
    const auto fewDescriptors = [] {
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    };

    EXPECT_EQ(run(arguments(QCoreApplication::applicationPid()), environment(), fewDescriptors), 1);

    expectOldTreeKept(before, m_root, "路径");
}

// A package that can't be read is refused without a digest: the refusal names no bytes, only the path.
TEST_F(ShiftwellTest, APackageThatCannotBeReadIsRefusedWithoutADigest)
{
    fs::create_directories(m_package);
    const auto before = snapshot(m_root);

    EXPECT_EQ(install(), 1);

    EXPECT_EQ(snapshot(m_root), before);
    EXPECT_EQ(record("old\n"), "old\n");
    EXPECT_EQ(failureRecord(), "无法读取更新包。\n");
    waitUntil([&] { return !readBytes(path("record.refused")).empty(); }, 5000);
    EXPECT_EQ(readBytes(path("record.refused")), "无法读取更新包。\t\t" + m_package + "\n");
}

// The application looks at the installers' lock for a moment before it hands a package over: at the lock file or,
// when there is none, at the parent folder. An installer that comes at that moment waits it out and installs.
TEST_F(ShiftwellTest, AMomentaryLookAtTheLockDoesNotTurnAnInstallerAway)
{
    writePackage(m_package, newTree());
    fs::create_directories(path("state/Zovevide"));
    for (const bool lockFile : {true, false}) {
        SCOPED_TRACE(lockFile ? "the lock file" : "the parent folder");
        fs::remove(path("record"));
        fs::remove(m_package + ".installed");
        fs::remove(path("state/Zovevide/Shiftwell.log"));
        if (!lockFile) {
            // A folder where the lock file would be: the installer locks the parent folder instead.
            fs::remove(lockPath());
            fs::create_directories(lockPath());
        }
        const int looking = lockFile ? ::open(lockPath().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)
                                     : ::open(path("apps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(looking, 0);
        ASSERT_EQ(::flock(looking, LOCK_SH | LOCK_NB), 0);
        QProcess installer;
        const bool started = startInstaller(installer, environment());
        const bool waiting =
            started && waitUntil([&] { return installLog().find("trying again") != std::string::npos; }, 10000);
        ::close(looking);
        ASSERT_TRUE(started);
        EXPECT_TRUE(waiting) << installLog();

        ASSERT_TRUE(installer.waitForFinished(10000));
        EXPECT_EQ(installer.exitCode(), 0) << installLog();
        EXPECT_EQ(record("new\nnew\n"), "new\nnew\n");
    }
}

// Without a lock file the installers' lock is the parent folder's. Nothing the installer starts may hold it, or
// every later installer would find it taken while that application runs.
TEST_F(ShiftwellTest, ProgramsTheInstallerStartsHoldNoneOfItsDescriptors)
{
    writePackage(m_package, newTree());
    fs::create_directories(lockPath());

    EXPECT_EQ(install(), 0);

    // The trial start and the start from the install root.
    EXPECT_EQ(record("new\nnew\n"), "new\nnew\n");
    const std::string parent = fs::canonical(path("apps")).string();
    const std::string state = fs::canonical(path("state")).string();
    const QStringList held = QString::fromStdString(readBytes(path("record.fds"))).split(QLatin1Char('\n'));
    EXPECT_TRUE(held.contains(QStringLiteral("/dev/null")));
    for (const QString& line : held) {
        EXPECT_NE(line.toStdString(), parent);
        EXPECT_FALSE(line.startsWith(QString::fromStdString(state))) << line.toStdString();
    }
}

// The new application reports its start and dies soon after. A crash is the release's fault, a clean exit is
// tried again; the old tree stays either way. The installer's own watch after the report decides.
TEST_F(ShiftwellTest, ANewApplicationThatDiesSoonAfterItsReportIsNotInstalled)
{
    struct Row
    {
        const char* name;
        std::string after;
        bool retried;
    };
    const Row rows[] = {
        {"crashes 2 s after its report", "sleep 2\nulimit -c 0\nkill -SEGV $$\n", false},
        {"exits cleanly 1 s after its report", "sleep 1\nexit 0\n", true},
    };
    QProcessEnvironment ownWatch = environment();
    ownWatch.remove(QStringLiteral("ZOVEVIDE_SHIFTWELL_TRIAL_MS"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(m_package + ".failed");
        fs::remove(path("record"));
        writePackage(m_package, withProgram(stubApplication("new", "") +
                                            "[ -z \"$ZOVEVIDE_UPDATE_REPORT_FD\" ] && exit 0\n"
                                            "echo 'started 0.2.0' >&3\n" +
                                            row.after));
        const auto before = snapshot(m_root);

        EXPECT_EQ(run(arguments(QCoreApplication::applicationPid()), ownWatch), 1);

        EXPECT_EQ(snapshot(m_root), before);
        EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
        EXPECT_EQ(record("new\nold\n"), "new\nold\n");
        EXPECT_NE(failureReason().find("启动后不久"), std::string::npos) << failureRecord();
        EXPECT_EQ(failureIsRetried(), row.retried) << failureRecord();
        EXPECT_NE(failureRecord().find(digestLine()), std::string::npos) << failureRecord();
    }
}

// The new application on trial is stopped with everything it started, also a program it put in a session of its own:
// nothing runs on from a tree that trades places or is removed.
TEST_F(ShiftwellTest, TheTrialStartIsStoppedWithEverythingItStarted)
{
    writePackage(m_package, withProgram(stubApplication("new", "") +
                                        "[ -z \"$ZOVEVIDE_UPDATE_REPORT_FD\" ] && exit 0\n"
                                        "setsid sleep 60 &\necho $! > '" +
                                        path("trial child") + "'\necho 'started 0.2.0' >&3\nexec sleep 60\n"));

    EXPECT_EQ(install(), 0);

    const pid_t child = static_cast<pid_t>(std::atoi(readBytes(path("trial child")).c_str()));
    ASSERT_GT(child, 0);
    EXPECT_FALSE(runs(child)) << "the trial start's child runs on";
    EXPECT_EQ(record("new\nnew\n"), "new\nnew\n");
}

// A shutdown or a logout that ends the installer during the trial, time after time, is no verdict on the release:
// an earlier record keeps its attempt, and none turns final. While the display it was given answers, the old
// application comes back; at a logout, the display gone, nothing is started.
TEST_F(ShiftwellTest, AnInstallerEndedDuringTheTrialTimeAfterTimeRecordsNothing)
{
    struct Row
    {
        const char* name;
        int signal;
        bool displayGoes;
    };
    const Row rows[] = {
        {"a shutdown's SIGTERM", SIGTERM, false},
        {"a logout: the display goes, then SIGHUP", SIGHUP, true},
        {"a terminal's SIGINT", SIGINT, false},
    };
    writePackage(m_package, withProgram(silentApplication(path("silent pid"))));
    const std::string earlier = "新版本未能按时启动。\nretry 1 1700000000\n" + digestLine();
    writeBytes(m_package + ".failed", earlier);
    const auto before = snapshot(m_root);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(path("silent pid"));
        fs::remove(path("record"));
        fs::remove(path("state/Zovevide/Shiftwell.log"));
        ListeningSocket display(path("x11/X7"));
        ListeningSocket bus(path("bus"));
        ASSERT_TRUE(display.listening() && bus.listening());
        QProcess installer;
        ASSERT_TRUE(startInstaller(installer, sessionEnvironment(path("bus"))));
        ASSERT_TRUE(waitUntil([&] { return !readBytes(path("silent pid")).empty(); }, 10000));
        const pid_t silent = static_cast<pid_t>(std::atoi(readBytes(path("silent pid")).c_str()));
        if (row.displayGoes)
            display.close();

        ::kill(pid_t(installer.processId()), row.signal);
        ASSERT_TRUE(installer.waitForFinished(10000));

        EXPECT_EQ(installer.exitCode(), 1);
        EXPECT_EQ(failureRecord(), earlier);
        EXPECT_EQ(snapshot(m_root), before);
        EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
        const std::string started = row.displayGoes ? "new\n" : "new\nold\n";
        EXPECT_EQ(record(started), started);
        EXPECT_EQ(startedFromTheRoot(), !row.displayGoes) << installLog();
        EXPECT_TRUE(waitUntil([&] { return ::kill(silent, 0) != 0; }, 10000)) << "the new application runs on";
    }
}

// At a logout nothing signals the installer: the display and the session bus go, and the new application on trial
// fails for want of them. That says nothing about the release, and nothing is recorded; with the display gone the
// user is going, so nothing is started, while with only the bus gone the old application comes back. With the
// session in place, the same failure is the release's own.
TEST_F(ShiftwellTest, ATrialThatOutlivesItsSessionIsNoVerdict)
{
    enum class Gone { nothing, displayBeforeTheTrial, displayDuringTheTrial, busDuringTheTrial, displayAfterTheReport };
    const std::pair<const char*, Gone> rows[] = {
        {"the session stays", Gone::nothing},
        {"the display goes before the trial", Gone::displayBeforeTheTrial},
        {"the display goes during the trial", Gone::displayDuringTheTrial},
        {"the session bus goes during the trial", Gone::busDuringTheTrial},
        {"the display goes after the report", Gone::displayAfterTheReport},
    };
    const std::string gate = path("gate");
    const QProcessEnvironment session = sessionEnvironment(path("bus"));
    // It fails once the gate is there, as a program that loses its display does; before its report, or after it
    // when $ZV_REPORT_FIRST is set.
    writePackage(m_package, withProgram(stubApplication("new", "") +
                                        "[ -z \"$ZOVEVIDE_UPDATE_REPORT_FD\" ] && exit 0\n"
                                        "[ -z \"$ZV_REPORT_FIRST\" ] || echo 'started 0.2.0' >&3\nwhile [ ! -e '" +
                                        gate + "' ]; do sleep 0.05; done\nexit 1\n"));
    // After the report, within the installer's own watch.
    QProcessEnvironment reportFirst = session;
    reportFirst.insert(QStringLiteral("ZV_REPORT_FIRST"), QStringLiteral("1"));
    reportFirst.remove(QStringLiteral("ZOVEVIDE_SHIFTWELL_TRIAL_MS"));
    const auto before = snapshot(m_root);
    for (const auto& [name, gone] : rows) {
        SCOPED_TRACE(name);
        fs::remove(m_package + ".failed");
        fs::remove(path("record"));
        fs::remove(path("state/Zovevide/Shiftwell.log"));
        fs::remove(gate);
        ListeningSocket display(path("x11/X7"));
        ListeningSocket bus(path("bus"));
        ASSERT_TRUE(display.listening() && bus.listening());
        int exitCode = -1;
        if (gone == Gone::displayBeforeTheTrial) {
            // It answered when the installer started, and goes while the installer works.
            writeBytes(gate, "");
            exitCode = installHeldAtTheLock(session, [&] { display.close(); });
        } else {
            QProcess installer;
            ASSERT_TRUE(startInstaller(installer, gone == Gone::displayAfterTheReport ? reportFirst : session));
            ASSERT_TRUE(waitUntil([&] { return readBytes(path("record")) == "new\n"; }, 10000));
            if (gone == Gone::displayAfterTheReport) {
                ASSERT_TRUE(waitUntil([&] { return installLog().find("watching it") != std::string::npos; }, 10000));
            }
            if (gone == Gone::displayDuringTheTrial || gone == Gone::displayAfterTheReport)
                display.close();
            if (gone == Gone::busDuringTheTrial)
                bus.close();
            writeBytes(gate, "");
            ASSERT_TRUE(installer.waitForFinished(10000));
            exitCode = installer.exitCode();
        }

        EXPECT_EQ(exitCode, 1);
        EXPECT_EQ(snapshot(m_root), before);
        EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
        if (gone == Gone::nothing) {
            EXPECT_EQ(record("new\nold\n"), "new\nold\n");
            EXPECT_EQ(failureRecord(), "新版本未能启动。\n" + digestLine());
            continue;
        }
        EXPECT_FALSE(exists(m_package + ".failed")) << failureRecord();
        if (gone == Gone::busDuringTheTrial) {
            EXPECT_EQ(record("new\nold\n"), "new\nold\n");
            EXPECT_TRUE(startedFromTheRoot()) << installLog();
            continue;
        }
        EXPECT_FALSE(startedFromTheRoot()) << installLog();
        EXPECT_EQ(readBytes(path("record")), gone == Gone::displayBeforeTheTrial ? "" : "new\n");
    }
}

// A session bus address that outlived its bus (a terminal multiplexer's, a remote session's) names a socket that is
// missing or that nobody listens on; the application runs without a bus. That is no logout: with the display there,
// a good release is installed and a failing one judged.
TEST_F(ShiftwellTest, ASessionBusThatNeverAnsweredIsNoLogout)
{
    struct Row
    {
        const char* name;
        bool socketFileLeft;
        std::string program;
        int exitCode;
        std::string started;
    };
    const Row rows[] = {
        {"a release that crashes; a socket file nobody listens on", true,
         stubApplication("new", "") + "[ -z \"$ZOVEVIDE_UPDATE_REPORT_FD\" ] && exit 0\nulimit -c 0\nkill -SEGV $$\n",
         1, "new\nold\n"},
        {"a good release; no socket at the address", false, stubApplication("new"), 0, "new\nnew\n"},
    };
    ListeningSocket display(path("x11/X7"));
    ASSERT_TRUE(display.listening());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(path("record"));
        fs::remove(m_package + ".installed");
        fs::remove(m_package + ".failed");
        fs::remove(path("dead bus"));
        if (row.socketFileLeft) {
            ListeningSocket left(path("dead bus"));
            ASSERT_TRUE(left.listening());
            left.closeKeepingFile();
        }
        writePackage(m_package, withProgram(row.program));

        EXPECT_EQ(run(arguments(QCoreApplication::applicationPid()), sessionEnvironment(path("dead bus"))),
                  row.exitCode)
            << installLog();

        EXPECT_EQ(record(row.started), row.started);
        if (row.exitCode == 0) {
            EXPECT_EQ(readBytes(m_package + ".installed"), "0.2.0\n" + digestLine());
            continue;
        }
        EXPECT_EQ(failureRecord(), "新版本未能启动。\n" + digestLine()) << "a crash is the release's own";
    }
}

// An end signal while a large package is unpacked stops the unpacking there: a logout or a shutdown doesn't wait
// for the whole package.
TEST_F(ShiftwellTest, AnEndSignalDuringTheUnpackingEndsTheInstallerAtOnce)
{
    std::vector<PackageEntry> entries = with(newTree(), {folder("share/many")});
    for (int i = 0; i < 60000; ++i)
        entries.push_back(file("share/many/" + std::to_string(i), std::to_string(i)));
    writePackage(m_package, entries);
    const auto before = snapshot(m_root);
    // The first entries are on disk beside the root.
    const auto unpacking = [&] {
        std::error_code error;
        for (fs::directory_iterator entry(path("apps"), error), end; !error && entry != end; entry.increment(error)) {
            if (entry->path().filename().string().starts_with(".zovevide.new-") &&
                fs::exists(entry->path() / "bin", error))
                return true;
        }
        return false;
    };
    QProcess installer;
    ASSERT_TRUE(startInstaller(installer, environment()));
    ASSERT_TRUE(waitUntil(unpacking, 20000));

    QElapsedTimer sinceTheSignal;
    sinceTheSignal.start();
    ::kill(pid_t(installer.processId()), SIGTERM);
    ASSERT_TRUE(installer.waitForFinished(20000));

    EXPECT_LT(sinceTheSignal.elapsed(), 1000 * waitScale);
    EXPECT_EQ(installer.exitCode(), 1);
    EXPECT_FALSE(exists(m_package + ".failed")) << failureRecord();
    EXPECT_EQ(snapshot(m_root), before);
    EXPECT_EQ(besideRoot(), std::vector<std::string>{"zovevide"});
    EXPECT_EQ(installLog().find("unpacked "), std::string::npos) << "the whole package was unpacked";
    // No display was given, so none has gone: the old application comes back.
    EXPECT_EQ(record("old\n"), "old\n");
}

// A stand-in for the new application that notes "met" when the first process named in "copy pids" still runs as it
// starts on trial (not ended, or ended and not reaped yet by the test: a zombie).
std::string meetingApplication(const std::string& pids)
{
    return stubApplication("new", "") + "[ -z \"$ZOVEVIDE_UPDATE_REPORT_FD\" ] && exit 0\n" +
           "state=$(cut -d' ' -f3 /proc/$(cut -d' ' -f1 '" + pids +
           "')/stat 2>/dev/null)\n"
           "[ -n \"$state\" ] && [ \"$state\" != Z ] && echo met >> \"$ZV_STUB_RECORD\"\n"
           "echo 'started 0.2.0' >&3\nexec sleep 60\n";
}

// The user starts the application again while the package is unpacked (after the application that handed over has
// ended). That copy and whatever it started are ended before the trial, politely first and by force after the wait,
// so the new application does not find it running and nothing runs on from the old tree; the application comes
// back from the install root at the end.
TEST_F(ShiftwellTest, ACopyStartedDuringTheInstallEndsBeforeTheTrialWithAllItStarted)
{
    struct Row
    {
        const char* name;
        std::string script;
        bool ownGroup;
    };
    const Row rows[] = {
        {"it ends on SIGTERM; a child", "sleep 60 &\n" + UserCopy::notingPids("$$ $!") + "wait\n", false},
        {"it ignores SIGTERM; a child that does too",
         "trap '' TERM\nsleep 60 &\n" + UserCopy::notingPids("$$ $!") + "wait\n", false},
        {"it leads a group of its own and ignores SIGTERM; a grandchild in that group has left its parent",
         "trap '' TERM\n(sleep 60 & echo $! > \"$1.grandchild\")\n" +
             UserCopy::notingPids("$$ $(cat \"$1.grandchild\")") + "sleep 60\n",
         true},
    };
    // A copy that ignores SIGTERM need not be waited for the whole 5 s.
    QProcessEnvironment shortStop = environment();
    shortStop.insert(QStringLiteral("ZOVEVIDE_SHIFTWELL_STOP_MS"), QStringLiteral("1000"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(path("record"));
        fs::remove(path("copy pids"));
        fs::remove(path("state/Zovevide/Shiftwell.log"));
        // The same bytes as the row before when written within the same second: not installed again.
        fs::remove(m_package + ".installed");
        writePackage(m_package, withProgram(meetingApplication(path("copy pids"))));
        std::optional<UserCopy> copy;
        std::vector<pid_t> pids;
        bool leadsItsGroup = false;

        EXPECT_EQ(installHeldAtTheLock(shortStop,
                                       [&] {
                                           copy.emplace(m_root, m_dir.path().toStdString(), row.script, row.ownGroup);
                                           if (copy->started())
                                               pids = copy->pids();
                                           leadsItsGroup = !pids.empty() && ::getpgid(pids[0]) == pids[0];
                                       }),
                  0)
            << installLog();

        ASSERT_EQ(pids.size(), 2U);
        EXPECT_EQ(leadsItsGroup, row.ownGroup);
        for (const pid_t pid : pids)
            EXPECT_FALSE(runs(pid)) << "process " << pid << " runs on";
        EXPECT_EQ(record("new\nnew\n"), "new\nnew\n") << "the new application on trial met the copy";
        EXPECT_NE(installLog().find("started during the install"), std::string::npos) << installLog();
    }
}

// Another login of the same user runs the application from the same install root, with an instance guard of its
// own: a copy that ran before the application handed over is none of the install's business.
TEST_F(ShiftwellTest, ACopyRunningBeforeTheInstallIsLeftRunning)
{
    UserCopy other(m_root, m_dir.path().toStdString(), "sleep 60 &\n" + UserCopy::notingPids("$$ $!") + "wait\n",
                   false);
    ASSERT_TRUE(other.started());
    // More than a tick of the clock that process start times are counted in (10 ms) before the installer starts.
    waitUntil([] { return false; }, 50);
    writePackage(m_package, newTree());

    EXPECT_EQ(install(), 0);

    for (const pid_t pid : other.pids())
        EXPECT_TRUE(runs(pid)) << "process " << pid << " was ended";
    EXPECT_EQ(record("new\nnew\n"), "new\nnew\n");
    EXPECT_EQ(installLog().find("started during the install"), std::string::npos) << installLog();
}

} // namespace
