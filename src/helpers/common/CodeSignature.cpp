/*
 * Establishes who signed an executable. It loads the CMS file beside it, has OpenSSL verify that
 * and hand out the manifest inside, then compares the manifest's digest with one computed from the
 * descriptor the caller already holds open. The executable is hashed last, after the signature,
 * the signer count and the manifest's form have passed. A failure at any step gives the same empty
 * result, so a caller cannot tell a missing signature from a wrong one.
 */
#include "common/CodeSignature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// A manifest is a few dozen bytes; anything large is not ours.
constexpr std::size_t maximumSignatureSize = 64 * 1024;

// The free function is part of the type, so each pointer alias below is bound to its own OpenSSL
// release call and stores no extra state.
template<typename T, void (*Free)(T*)>
struct Deleter
{
    void operator()(T* value) const { Free(value); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using DigestPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Owns one descriptor. A negative value is accepted, so the result of a failed open can be wrapped
// first and checked afterwards.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and by the second time it might belong to another
    // file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::optional<std::vector<unsigned char>> readSmallFile(const std::string& path)
{
    // Not blocking, and only a regular file: a FIFO put in its place must not hold the helper.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status
    {
    };
    // The type is asked of the open descriptor, not of the path, so the file checked is the file
    // read.
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    std::vector<unsigned char> contents;
    std::array<unsigned char, 4096> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return contents;
        contents.insert(contents.end(), buffer.begin(), buffer.begin() + count);
        // Checked after each chunk, so memory stays bounded whatever the file's length: 16 full
        // chunks make 65536 bytes and pass, one byte more fails.
        if (contents.size() > maximumSignatureSize)
            return std::nullopt;
    }
}

std::optional<std::string> sha1OfCertificate(X509* certificate)
{
    // Given a null pointer, i2d_X509 allocates the buffer itself, which makes this function
    // responsible for freeing it.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    const int status =
        EVP_Digest(der, static_cast<std::size_t>(length), digest.data(), &digestLength, EVP_sha1(), nullptr);
    // Freed before the status is looked at, so both outcomes release it.
    OPENSSL_free(der);
    if (status != 1)
        return std::nullopt;
    return lowercaseHex(digest.data(), digestLength);
}

struct Manifest
{
    std::string identifier;
    std::string sha256;
};

// Exactly "identifier=<text>\nsha256=<64 lowercase hex>\n".
std::optional<Manifest> parseManifest(std::string_view text)
{
    constexpr std::string_view identifierKey = "identifier=";
    constexpr std::string_view digestKey = "sha256=";
    if (!text.starts_with(identifierKey))
        return std::nullopt;
    text.remove_prefix(identifierKey.size());
    const auto lineEnd = text.find('\n');
    // A missing line end and an empty identifier are both refused.
    if (lineEnd == std::string_view::npos || lineEnd == 0)
        return std::nullopt;
    Manifest manifest{std::string(text.substr(0, lineEnd)), {}};
    text.remove_prefix(lineEnd + 1);
    if (!text.starts_with(digestKey))
        return std::nullopt;
    text.remove_prefix(digestKey.size());
    // 64 digits plus the line end make 65, which also rules out any text after the digest.
    if (text.size() != 65 || text.back() != '\n')
        return std::nullopt;
    text.remove_suffix(1);
    // Capitals are refused because the digest is later compared as text with the lowercase output
    // of sha256OfFile.
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    manifest.sha256 = std::string(text);
    return manifest;
}

} // namespace

std::optional<CodeSignature> readCodeSignature(int executableFd, const std::string& path)
{
    const auto signature = readSmallFile(path + ".sig");
    if (!signature || signature->empty())
        return std::nullopt;
    // The BIO reads straight from `signature` without copying, so the vector must outlive it. The
    // size limit keeps the cast to int from overflowing.
    const BioPtr input(BIO_new_mem_buf(signature->data(), static_cast<int>(signature->size())));
    const BioPtr content(BIO_new(BIO_s_mem()));
    if (!input || !content)
        return std::nullopt;
    const CmsPtr cms(d2i_CMS_bio(input.get(), nullptr));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return std::nullopt;
    // The signer is self-signed and trusted by identity (the helpers compare it with their own),
    // not through a chain: verify the signature itself, not the certificate's issuer.
    if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, content.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        return std::nullopt;
    // The signers are known only once CMS_verify has succeeded, so this cannot move above it.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    const int signerCount = signers ? sk_X509_num(signers) : 0;
    std::optional<std::string> leafDigest;
    if (signerCount == 1)
        leafDigest = sha1OfCertificate(sk_X509_value(signers, 0));
    // Frees the list alone: the certificates in it still belong to `cms`, and the digest has been
    // taken by now.
    sk_X509_free(signers);
    if (!leafDigest)
        return std::nullopt;

    char* data = nullptr;
    // `data` points into the memory of `content`; parseManifest copies what it keeps.
    const long size = BIO_get_mem_data(content.get(), &data);
    if (size <= 0 || !data)
        return std::nullopt;
    const auto manifest = parseManifest(std::string_view(data, static_cast<std::size_t>(size)));
    if (!manifest)
        return std::nullopt;
    const auto digest = sha256OfFile(executableFd);
    if (!digest || *digest != manifest->sha256)
        return std::nullopt;
    return CodeSignature{manifest->identifier, *leafDigest};
}
