#pragma once

#include "domain/library/LibraryState.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Each account's library on disk between launches: one file per account, sealed with AES-256-GCM under the
// one 32-byte library key from the keyring (the library-key helper makes it the first time), the owner bound
// in as additional data. A file that can't be read is never overwritten: every failure is a
// LibraryFailure::cache whose text says so. Synchronous, on the caller's thread; copies share the key and the
// written entries, each behind its own lock.
class AccountLibraryCache
{
public:
    // Gives the library key; `mayCreate` says whether one may be made when none exists. Throws on failure.
    using KeyProvider = std::function<QByteArray(bool mayCreate)>;

    static constexpr int keyLength = 32;
    static constexpr int nonceLength = 12;
    static constexpr int tagLength = 16;

    AccountLibraryCache(QString root, KeyProvider keyProvider = defaultKeyProvider);

    // The application-data folder's child of that name (a path only; nothing is created).
    static QString defaultRoot(const QString& folderName);
    // Runs the library-key helper: "get-or-create" when a key may be made, else "read".
    static QByteArray key(bool mayCreate);
    static const KeyProvider defaultKeyProvider;

    const QString& root() const { return m_root; }
    // The account's stored library, or a fresh one when it has no file (the key is not fetched then).
    LibraryState load(const QString& owner) const;
    // Seals and writes the whole state as its owner's file, then reads it back and compares the opened bytes with
    // those sealed. Each entry is serialised, read back and checked once and its text reused while it is unchanged,
    // so a save costs little more than sealing and writing the file.
    void save(const LibraryState& state);
    // `root` plus the SHA-256 of the owner's UTF-8 in lowercase hex and ".sealed".
    QString file(const QString& owner) const;

private:
    struct WrittenEntries;

    QByteArray encryptionKey(bool mayCreate) const;
    // The file's plaintext: the state as one compact JSON object that a load decodes back into the same state.
    QByteArray serialized(const LibraryState& state) const;

    QString m_root;
    KeyProvider m_keyProvider;
    // Guards the cached key and serialises the provider: one helper run at a time.
    std::shared_ptr<std::mutex> m_keyLock = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<QByteArray>> m_cachedKey = std::make_shared<std::optional<QByteArray>>();
    std::shared_ptr<WrittenEntries> m_written;
};
