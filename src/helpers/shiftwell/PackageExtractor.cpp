#include "shiftwell/PackageExtractor.h"

#include "shiftwell/InstallFailure.h"
#include "shiftwell/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const std::string notGzipTar = "更新包不是 gzip 压缩的 tar 归档。";
const std::string damaged = "更新包已损坏，无法读取。";
const std::string unsafeName = "更新包中含有不安全的路径。";
const std::string unsafeLink = "更新包中含有指向包外的链接。";
const std::string specialFile = "更新包中含有设备文件或其他特殊文件。";
const std::string notWritten = "无法写入解压的文件。";
const std::string noSpace = "磁盘空间不足，无法解压更新包。";
const std::string tooLarge = "更新包解压后过大。";
const std::string tooManyEntries = "更新包中的文件过多。";
const std::string tooDeep = "更新包中的路径过深或过长。";

// What a package may unpack to, so that a small one can't fill the disk: 20 times its own size (programs and
// libraries compress to a third or so), but 64 MiB whatever its size and never more than 8 GiB; 100,000 entries.
constexpr std::int64_t sizeFactor = 20;
constexpr std::int64_t smallestSizeCap = std::int64_t(64) << 20;
constexpr std::int64_t largestSizeCap = std::int64_t(8) << 30;
constexpr std::size_t entryCap = 100000;
// An install is a few folders deep with short names; unpacking costs time that grows with the cube of the depth, so
// a deeper or longer name is refused while the headers are read, before anything is written.
constexpr std::size_t depthCap = 32;
constexpr std::size_t nameLengthCap = 1024;
// What an entry takes beyond its data: its inode, its name in its folder, its last block's unused part.
constexpr std::int64_t entryAllowance = 4096;
// Tests raise the space that must stay free after unpacking with this; it can't lower it.
constexpr const char* reserveVariable = "ZOVEVIDE_SHIFTWELL_RESERVE_BYTES";

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string errorOf(archive* handle)
{
    const char* text = archive_error_string(handle);
    return text ? text : "unknown error";
}

std::int64_t reservedBytes()
{
    const char* text = std::getenv(reserveVariable);
    const std::string_view digits = text ? text : "";
    std::int64_t value = 0;
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string_view::npos ||
        std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc())
        return 0;
    return value;
}

InstallFailure writeFailure(archive* writer, const std::string& what)
{
    const int error = archive_errno(writer);
    return {error == ENOSPC || error == EDQUOT ? noSpace : notWritten, what + ": " + errorOf(writer),
            ofTheMachine(error)};
}

InstallFailure readFailure(archive* reader, const std::string& what)
{
    return {damaged, what + ": " + errorOf(reader), ofTheMachine(archive_errno(reader))};
}

// The current entry's data, block by block, to `block`; an end signal is looked at between blocks, so that one large
// file does not hold it.
template<typename Block>
void readData(archive* reader, const std::function<void()>& checkpoint, const std::string& what, Block&& block)
{
    for (;;) {
        const void* data = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader, &data, &length, &offset);
        if (read == ARCHIVE_EOF)
            return;
        checkpoint();
        if (read < ARCHIVE_WARN)
            throw readFailure(reader, what);
        block(data, length, offset);
    }
}

// The size a regular file's data takes; 0 for anything else.
std::int64_t dataSize(archive_entry* entry)
{
    if (archive_entry_filetype(entry) != AE_IFREG || !archive_entry_size_is_set(entry))
        return 0;
    return std::max<std::int64_t>(archive_entry_size(entry), 0);
}

// fstatat() of a relative name, walking it a folder at a time when it is longer than the kernel takes at once.
bool statBeneath(int folderFd, const std::string& name, struct stat& st)
{
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno != ENAMETOOLONG)
        return false;
    UniqueFd current;
    std::size_t start = 0;
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', start)) {
        const std::string component = name.substr(start, slash - start);
        UniqueFd next(::openat(current.valid() ? current.get() : folderFd, component.c_str(),
                               O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return false;
        current = std::move(next);
        start = slash + 1;
    }
    return ::fstatat(current.valid() ? current.get() : folderFd, name.substr(start).c_str(), &st,
                     AT_SYMLINK_NOFOLLOW) == 0;
}

Reader openReader(int packageFd)
{
    if (::lseek(packageFd, 0, SEEK_SET) != 0) {
        const int error = errno;
        throw InstallFailure{damaged, std::string("rewinding the package: ") + std::strerror(error),
                             ofTheMachine(error)};
    }
    Reader reader(archive_read_new(), archive_read_free);
    if (!reader)
        throw InstallFailure{notWritten, "libarchive could not start", true};
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_fd(reader.get(), packageFd, 64 * 1024) != ARCHIVE_OK)
        throw InstallFailure{notGzipTar, "not readable as an archive: " + errorOf(reader.get())};
    return reader;
}

// The next entry, or null at the end; `count` entries came before it.
archive_entry* nextEntry(archive* reader, std::size_t count, InstallLog& log)
{
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF && count == 0 && archive_filter_count(reader) < 2)
        throw InstallFailure{notGzipTar, "an empty file or no gzip stream"};
    if (status == ARCHIVE_EOF)
        return nullptr;
    if (status < ARCHIVE_WARN) {
        if (count == 0)
            throw InstallFailure{notGzipTar, "not a tar archive: " + errorOf(reader)};
        throw readFailure(reader, "reading entry " + std::to_string(count + 1));
    }
    if (status == ARCHIVE_WARN)
        log.line("warning reading the package: " + errorOf(reader));
    // The bare "none" filter reads a plain tar too, so the stream's filters are checked: gzip, once.
    if (count == 0 && (archive_filter_count(reader) != 2 || archive_filter_code(reader, 0) != ARCHIVE_FILTER_GZIP)) {
        const char* filter = archive_filter_name(reader, 0);
        throw InstallFailure{notGzipTar, std::string("filtered as ") + (filter ? filter : "?") + ", not gzip"};
    }
    return entry;
}

// Refuses a name (or a link's target) deeper or longer than any install holds.
void requireShallow(const char* name, std::size_t entry)
{
    if (!name)
        return;
    const std::string_view text(name);
    const auto depth = std::size_t(std::count(text.begin(), text.end(), '/')) + 1;
    if (text.size() > nameLengthCap || depth > depthCap)
        throw InstallFailure{tooDeep, "entry " + std::to_string(entry) + " has a name of " +
                                          std::to_string(text.size()) + " bytes in " + std::to_string(depth) +
                                          " components"};
}

// What the package unpacks to: the data of its files and the number of its entries.
struct Extent
{
    std::int64_t bytes = 0;
    std::size_t entries = 0;
};

// Reads every header, skipping the data, and stops at the first entry beyond the bounds.
Extent measure(int packageFd, InstallLog& log, const std::function<void()>& checkpoint)
{
    struct stat st
    {
    };
    if (::fstat(packageFd, &st) != 0) {
        const int error = errno;
        throw InstallFailure{damaged, std::string("package: ") + std::strerror(error), ofTheMachine(error)};
    }
    const std::int64_t packageSize = st.st_size;
    const std::int64_t cap = packageSize > largestSizeCap / sizeFactor
                                 ? largestSizeCap
                                 : std::clamp(packageSize * sizeFactor, smallestSizeCap, largestSizeCap);
    Reader reader = openReader(packageFd);
    Extent extent;
    while (archive_entry* entry = nextEntry(reader.get(), extent.entries, log)) {
        checkpoint();
        if (++extent.entries > entryCap)
            throw InstallFailure{tooManyEntries, "more than " + std::to_string(entryCap) + " entries"};
        requireShallow(archive_entry_pathname(entry), extent.entries);
        requireShallow(archive_entry_symlink(entry), extent.entries);
        requireShallow(archive_entry_hardlink(entry), extent.entries);
        const std::int64_t size = dataSize(entry);
        if (size > cap - extent.bytes)
            throw InstallFailure{tooLarge, "a package of " + std::to_string(packageSize) +
                                               " bytes unpacks to more than " + std::to_string(cap)};
        extent.bytes += size;
        // Read through rather than skipped: a gzip stream is unpacked either way, and a signal is looked at between
        // blocks of one large file too.
        readData(reader.get(), checkpoint, "reading entry " + std::to_string(extent.entries),
                 [](const void*, std::size_t, la_int64_t) {});
    }
    return extent;
}

void requireSpace(int folderFd, const Extent& extent, InstallLog& log)
{
    struct statvfs fs
    {
    };
    if (::fstatvfs(folderFd, &fs) != 0) {
        const int error = errno;
        throw InstallFailure{notWritten, std::string("free space: ") + std::strerror(error), ofTheMachine(error)};
    }
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t free = fs.f_frsize != 0 && fs.f_bavail > most / fs.f_frsize
                                   ? most
                                   : std::uint64_t(fs.f_bavail) * std::uint64_t(fs.f_frsize);
    const std::int64_t reserve = reservedBytes();
    // At most 8 GiB, 100,000 allowances and 2^63 bytes of reserve: within 64 bits.
    const auto needed =
        std::uint64_t(extent.bytes) + std::uint64_t(extent.entries) * entryAllowance + std::uint64_t(reserve);
    if (free < needed)
        throw InstallFailure{noSpace,
                             std::to_string(needed) + " bytes needed (" + std::to_string(reserve) +
                                 " of them kept free), " + std::to_string(free) + " free",
                             true};
    log.line("the package unpacks to " + std::to_string(extent.bytes) + " bytes in " + std::to_string(extent.entries) +
             " entries; " + std::to_string(free) + " bytes free");
}

// fsync() of every file and folder written; those the package made unreadable are flushed with their file system.
void flush(int folderFd, const std::set<std::string>& names, const std::function<void()>& checkpoint)
{
    bool unreachable = false;
    for (const std::string& name : names) {
        checkpoint();
        const UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid())
            unreachable = true;
        else if (::fsync(fd.get()) != 0) {
            const int error = errno;
            throw InstallFailure{notWritten, "flushing " + name + ": " + std::strerror(error), ofTheMachine(error)};
        }
    }
    if (::fsync(folderFd) != 0 || (unreachable && ::syncfs(folderFd) != 0)) {
        const int error = errno;
        throw InstallFailure{notWritten, std::string("flushing the new tree: ") + std::strerror(error),
                             ofTheMachine(error)};
    }
}

std::string joined(const std::vector<std::string>& components)
{
    std::string name;
    for (const std::string& component : components)
        name += (name.empty() ? "" : "/") + component;
    return name;
}

// libarchive writes relative to the working folder; the previous one comes back afterwards.
class WorkingFolder
{
public:
    explicit WorkingFolder(int folderFd) : m_previous(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC))
    {
        if (::fchdir(folderFd) != 0) {
            const int error = errno;
            throw InstallFailure{notWritten, std::string("cannot enter the fresh folder: ") + std::strerror(error),
                                 ofTheMachine(error)};
        }
    }
    ~WorkingFolder()
    {
        if (!m_previous.valid() || ::fchdir(m_previous.get()) != 0) [[maybe_unused]]
            const int ignored = ::chdir("/");
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    UniqueFd m_previous;
};

} // namespace

bool relativeComponents(const std::string& name, std::vector<std::string>& components)
{
    components.clear();
    if (name.empty() || name.front() == '/')
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        const std::string component = name.substr(start, slash - start);
        if (component == "..")
            return false;
        if (!component.empty() && component != ".")
            components.push_back(component);
        start = slash + 1;
    }
    return true;
}

bool linkStaysInside(const std::vector<std::string>& linkComponents, const std::string& target)
{
    if (target.empty() || target.front() == '/' || linkComponents.empty())
        return false;
    const std::size_t depth = linkComponents.size() - 1;
    std::size_t climbs = 0;
    bool descended = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        const std::size_t slash = std::min(target.find('/', start), target.size());
        const std::string component = target.substr(start, slash - start);
        if (component == "..") {
            if (descended || ++climbs > depth)
                return false;
        } else if (!component.empty() && component != ".") {
            descended = true;
        }
        start = slash + 1;
    }
    return true;
}

PackageExtractor::PackageExtractor(InstallLog& log, std::function<void()> checkpoint)
    : m_log(log), m_checkpoint(std::move(checkpoint))
{}

void PackageExtractor::extract(int packageFd, int folderFd)
{
    // Nothing is written before the whole package is known to fit its bounds and the disk.
    const Extent extent = measure(packageFd, m_log, m_checkpoint);
    requireSpace(folderFd, extent, m_log);

    // First in, last out: the writer applies its pending folder modes and times when it is freed, by relative
    // names, so it must go while the fresh folder is still the working folder.
    const WorkingFolder inside(folderFd);
    Reader reader = openReader(packageFd);
    Writer writer(archive_write_disk_new(), archive_write_free);
    if (!writer)
        throw InstallFailure{notWritten, "libarchive could not start", true};
    // Without ARCHIVE_EXTRACT_OWNER and ARCHIVE_EXTRACT_PERM: files belong to us, the umask applies and set-id bits
    // are dropped. The secure flags repeat admit()'s name checks and refuse to write through any link on disk.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);

    // The package is read a second time: it must not have grown since it was measured.
    const InstallFailure changed{damaged, "the package changed while it was unpacked"};
    std::size_t count = 0;
    std::int64_t bytes = 0;
    while (archive_entry* entry = nextEntry(reader.get(), count, m_log)) {
        m_checkpoint();
        ++count;
        const std::int64_t size = dataSize(entry);
        if (count > extent.entries || size > extent.bytes - bytes)
            throw changed;
        bytes += size;
        admit(entry);
        const std::string name = archive_entry_pathname(entry);
        if (name.empty())
            continue; // the folder itself: ours already
        // libarchive 3.6 answers a failed write() with ARCHIVE_WARN and fills the file up with a hole, so on a full
        // disk anything short of ARCHIVE_OK is a failure.
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            throw writeFailure(writer.get(), "writing " + name);
        readData(reader.get(), m_checkpoint, "reading " + name,
                 [&](const void* data, std::size_t length, la_int64_t offset) {
                     if (archive_write_data_block(writer.get(), data, length, offset) != ARCHIVE_OK)
                         throw writeFailure(writer.get(), "writing " + name);
                 });
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            throw writeFailure(writer.get(), "finishing " + name);
        const bool regular = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
        if (regular) {
            struct stat st
            {
            };
            if (!statBeneath(folderFd, name, st) || !S_ISREG(st.st_mode) || st.st_size != size)
                throw InstallFailure{notWritten, name + " is not on disk with its " + std::to_string(size) + " bytes",
                                     true};
        }
        if (regular || archive_entry_filetype(entry) == AE_IFDIR)
            m_written.insert(name);
        // Folders made on the way to an entry hold names too; once one is known, so are those above it.
        for (std::size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0;
             slash = name.rfind('/', slash - 1))
            if (!m_written.insert(name.substr(0, slash)).second)
                break;
    }
    if (count != extent.entries)
        throw changed;
    // Folder modes and times are set at the close, after their contents.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw writeFailure(writer.get(), "completing the folders");
    flush(folderFd, m_written, m_checkpoint);
    m_log.line("unpacked " + std::to_string(count) + " entries");
}

void PackageExtractor::admit(archive_entry* entry)
{
    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    std::vector<std::string> components;
    if (!rawName || !relativeComponents(name, components))
        throw InstallFailure{unsafeName, "refused entry \"" + name + "\": absolute, empty or with \"..\""};
    const std::string clean = joined(components);
    // A name that reduces to nothing is the folder itself, which only a folder entry may stand for.
    if (clean.empty() && (archive_entry_hardlink(entry) || archive_entry_filetype(entry) != AE_IFDIR))
        throw InstallFailure{unsafeName, "refused entry \"" + name + "\" standing for the folder itself"};
    archive_entry_set_pathname(entry, clean.c_str());

    if (const char* rawTarget = archive_entry_hardlink(entry)) {
        std::vector<std::string> targetComponents;
        if (!relativeComponents(rawTarget, targetComponents) || !m_files.contains(joined(targetComponents)))
            throw InstallFailure{unsafeLink, "refused hard link \"" + name + "\" to \"" + rawTarget +
                                                 "\": not a file unpacked before it"};
        archive_entry_set_hardlink(entry, joined(targetComponents).c_str());
        m_files.insert(clean);
        return;
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
        m_files.insert(clean);
        return;
    case AE_IFDIR:
        m_files.erase(clean);
        return;
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target || !linkStaysInside(components, target))
            throw InstallFailure{unsafeLink, "refused link \"" + name + "\" to \"" + (target ? target : "") + "\""};
        m_files.erase(clean);
        return;
    }
    default:
        throw InstallFailure{specialFile,
                             "refused entry \"" + name + "\" of type " + std::to_string(archive_entry_filetype(entry))};
    }
}
