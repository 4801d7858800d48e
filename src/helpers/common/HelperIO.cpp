#include "common/HelperIO.h"

#include "common/WriteAll.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace HelperIO {

bool readInput(std::vector<unsigned char>& data, std::size_t limit)
{
    data.clear();
    data.resize(limit);
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t count = ::read(STDIN_FILENO, data.data() + filled, limit - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            data.clear();
            return false;
        }
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    data.resize(filled);
    return true;
}

bool writeOutput(const std::vector<unsigned char>& data)
{
    // A reader that went away is a failed run, reported by the exit status, not by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    return writeAll(STDOUT_FILENO, data.data(), data.size());
}

} // namespace HelperIO
