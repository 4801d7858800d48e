#pragma once

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

// Lower-case hexadecimal, two digits a byte.
inline std::string lowercaseHex(const unsigned char* bytes, std::size_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

// The SHA-256 of all of `fd` from its start (positioned reads: its offset stays), as 64 lower-case hexadecimal
// digits; none when a read fails (errno says why). Header-only: the installer helper shares it without linking the
// keychain helpers' library.
inline std::optional<std::string> sha256OfFile(int fd)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        errno = ENOMEM;
        return std::nullopt;
    }
    std::vector<unsigned char> chunk(1 << 20);
    for (off_t offset = 0;;) {
        const ssize_t count = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(count)) != 1) {
            errno = ENOMEM;
            return std::nullopt;
        }
        offset += count;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
        errno = ENOMEM;
        return std::nullopt;
    }
    return lowercaseHex(digest.data(), length);
}
