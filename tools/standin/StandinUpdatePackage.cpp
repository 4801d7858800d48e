/*
 * Turns a file on disk into the description that is published with it: name, version, size and
 * SHA-256. The size and the digest come from the same single pass, so they describe the same
 * bytes. They are not refreshed if the file changes afterwards.
 */
#include "StandinUpdatePackage.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

#include <openssl/evp.h>

std::optional<StandinUpdatePackage> StandinUpdatePackage::measure(const QString& filePath, const QString& version,
                                                                  QString& error)
{
    const QFileInfo info(filePath);
    QFile file(filePath);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the update package %1").arg(filePath);
        return std::nullopt;
    }
    // OpenSSL rather than QCryptographicHash: about ten times faster here, which counts for a 128 MiB package.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
        error = QStringLiteral("no SHA-256 digest available");
        return std::nullopt;
    }
    // One buffer of 1 MiB is reused for each read, so memory use does not grow with the package.
    QByteArray piece(1 << 20, Qt::Uninitialized);
    qint64 size = 0;
    for (qint64 read; (read = file.read(piece.data(), piece.size())) > 0; size += read)
        EVP_DigestUpdate(digest.get(), piece.constData(), size_t(read));
    // read() ends the loop with 0 at the end of the file and with -1 on failure; only error()
    // tells a complete pass from a broken one.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read the update package %1: %2").arg(filePath, file.errorString());
        return std::nullopt;
    }
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashSize = 0;
    EVP_DigestFinal_ex(digest.get(), hash, &hashSize);
    return StandinUpdatePackage{
        filePath, info.fileName(), version, size,
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(hash), int(hashSize)).toHex())};
}
