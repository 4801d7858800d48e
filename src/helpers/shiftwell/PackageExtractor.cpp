#include "shiftwell/PackageExtractor.h"

#include "shiftwell/InstallFailure.h"
#include "shiftwell/UniqueFd.h"

#include <algorithm>
#include <memory>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

const std::string notGzipTar = "更新包不是 gzip 压缩的 tar 归档。";
const std::string damaged = "更新包已损坏，无法读取。";
const std::string unsafeName = "更新包中含有不安全的路径。";
const std::string unsafeLink = "更新包中含有指向包外的链接。";
const std::string specialFile = "更新包中含有设备文件或其他特殊文件。";
const std::string notWritten = "无法写入解压的文件。";

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string errorOf(archive* handle)
{
    const char* text = archive_error_string(handle);
    return text ? text : "unknown error";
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
        if (::fchdir(folderFd) != 0)
            throw InstallFailure{notWritten, "cannot enter the fresh folder"};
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

PackageExtractor::PackageExtractor(InstallLog& log) : m_log(log) {}

void PackageExtractor::extract(int packageFd, int folderFd)
{
    // First in, last out: the writer applies its pending folder modes and times when it is freed, by relative
    // names, so it must go while the fresh folder is still the working folder.
    const WorkingFolder inside(folderFd);
    Reader reader(archive_read_new(), archive_read_free);
    Writer writer(archive_write_disk_new(), archive_write_free);
    if (!reader || !writer)
        throw InstallFailure{notWritten, "libarchive could not start"};
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Without ARCHIVE_EXTRACT_OWNER and ARCHIVE_EXTRACT_PERM: files belong to us, the umask applies and set-id bits
    // are dropped. The secure flags repeat admit()'s name checks and refuse to write through any link on disk.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    if (archive_read_open_fd(reader.get(), packageFd, 64 * 1024) != ARCHIVE_OK)
        throw InstallFailure{notGzipTar, "not readable as an archive: " + errorOf(reader.get())};

    std::size_t count = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF && count == 0 && archive_filter_count(reader.get()) < 2)
            throw InstallFailure{notGzipTar, "an empty file or no gzip stream"};
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN) {
            if (count == 0)
                throw InstallFailure{notGzipTar, "not a tar archive: " + errorOf(reader.get())};
            throw InstallFailure{damaged, "reading entry " + std::to_string(count + 1) + ": " + errorOf(reader.get())};
        }
        if (status == ARCHIVE_WARN)
            m_log.line("warning reading the package: " + errorOf(reader.get()));
        // The bare "none" filter reads a plain tar too, so the stream's filters are checked: gzip, once.
        if (count == 0 &&
            (archive_filter_count(reader.get()) != 2 || archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)) {
            const char* filter = archive_filter_name(reader.get(), 0);
            throw InstallFailure{notGzipTar, std::string("filtered as ") + (filter ? filter : "?") + ", not gzip"};
        }
        ++count;
        admit(entry);
        if (archive_entry_pathname(entry)[0] == '\0')
            continue; // the folder itself: ours already
        const int written = archive_write_header(writer.get(), entry);
        if (written < ARCHIVE_WARN)
            throw InstallFailure{notWritten, std::string("writing ") + archive_entry_pathname(entry) + ": " +
                                                 errorOf(writer.get())};
        if (written == ARCHIVE_WARN)
            m_log.line(std::string("warning writing ") + archive_entry_pathname(entry) + ": " + errorOf(writer.get()));
        for (;;) {
            const void* data = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int read = archive_read_data_block(reader.get(), &data, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read < ARCHIVE_WARN)
                throw InstallFailure{damaged, std::string("reading ") + archive_entry_pathname(entry) + ": " +
                                                  errorOf(reader.get())};
            if (archive_write_data_block(writer.get(), data, size, offset) < ARCHIVE_WARN)
                throw InstallFailure{notWritten, std::string("writing ") + archive_entry_pathname(entry) + ": " +
                                                     errorOf(writer.get())};
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            throw InstallFailure{notWritten, std::string("finishing ") + archive_entry_pathname(entry) + ": " +
                                                 errorOf(writer.get())};
    }
    // Folder modes and times are set at the close, after their contents.
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        throw InstallFailure{notWritten, "completing the folders: " + errorOf(writer.get())};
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
