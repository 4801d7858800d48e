#include "common/ParentTrust.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>

namespace {

// The executable a process runs, read through its /proc directory: the open file is what the process
// runs, even if its path has been replaced since; the path finds the signature beside it.
std::optional<CodeSignature> signatureOfProcess(const std::string& procPath)
{
    const int directory = ::open(procPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return std::nullopt;
    std::optional<CodeSignature> signature;
    std::array<char, 4096> path{};
    const ssize_t length = ::readlinkat(directory, "exe", path.data(), path.size() - 1);
    const int executable = ::openat(directory, "exe", O_RDONLY | O_CLOEXEC);
    if (length > 0 && static_cast<std::size_t>(length) < path.size() - 1 && executable >= 0)
        signature = readCodeSignature(executable, std::string(path.data(), static_cast<std::size_t>(length)));
    if (executable >= 0)
        ::close(executable);
    ::close(directory);
    return signature;
}

} // namespace

bool parentIsTrusted()
{
    const auto own = signatureOfProcess(std::string("/proc/self"));
    if (!own)
        return false;
    const CodeRequirement requirement{ZV_APPLICATION_IDENTIFIER, own->leafDigest};

    const pid_t parent = ::getppid();
    if (parent <= 1)
        return false;
    const auto parentSignature = signatureOfProcess("/proc/" + std::to_string(parent));
    // Had the parent exited meanwhile, its process id could belong to someone else by now: we
    // would have been handed to another parent, which getppid() shows.
    if (::getppid() != parent)
        return false;
    return parentSignature && requirement.isSatisfiedBy(*parentSignature);
}
