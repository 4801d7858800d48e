#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

// Writes all `size` bytes to `fd`, going on after an interrupted write. False when a write fails or writes
// nothing. Header-only: the installer helper shares it without linking the keychain helpers' library.
inline bool writeAll(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(fd, bytes + written, size - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}
