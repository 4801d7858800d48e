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
// in as additional data. Beside it, a journal of the entries changed since: a save that changes a few entries
// of the files this object wrote or loaded appends one sealed record instead of rewriting the library. tidy() folds
// a journal that weighs as much as the file into it without holding up a save that comes meanwhile (the fold then
// gives way); a save does so itself only once the journal weighs twice the file. A file that can't be read is never
// overwritten: every failure is a LibraryFailure::cache whose text says so. Synchronous, on the caller's thread;
// copies share the key and what was written, each behind its own lock; tidy() may run beside a save or a load.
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
    // The account's stored library, or a fresh one when it has no file (the key is not fetched then). The files read
    // count as written by this object: the next save appends to them.
    LibraryState load(const QString& owner) const;
    // Makes the owner's files hold the state, then reads back what it wrote and compares the opened bytes with
    // those sealed: a journal record of what changed since this object's last write, or the whole state sealed as
    // the owner's file. Each entry is serialised, read back and checked once and its text reused while it is
    // unchanged.
    void save(const LibraryState& state);
    // `root` plus the SHA-256 of the owner's UTF-8 in lowercase hex and ".sealed".
    QString file(const QString& owner) const;
    // The same name with ".journal": the records appended since the file was last written.
    QString journal(const QString& owner) const;
    // Writes the last saved state whole when its journal weighs as much as the file (or the allowance, whichever
    // is more) or holds half the records it may; otherwise nothing.
    void tidy();

    // The records a journal holds at most before the file is written whole again.
    static constexpr int maximumJournalRecords = 4096;
    // A journal may always grow to this size, however small the file it follows.
    static constexpr qint64 journalAllowance = 256 * 1024;

private:
    struct WrittenEntries;

    QByteArray encryptionKey(bool mayCreate) const;
    QString ownerPath(const QString& owner, QStringView extension) const;
    // The state's changes since the last write as one journal record; false when the file must be written whole.
    // The written entries' lock is held.
    bool appendToJournal(const QByteArray& key, const LibraryState& state);
    void writeWhole(const QByteArray& key, const LibraryState& state);
    // The file's plaintext: the state as one compact JSON object that a load decodes back into the same state. Reuses
    // the texts `written` holds of unchanged entries and leaves it holding those of the state.
    QByteArray serialized(const LibraryState& state, WrittenEntries& written) const;
    // Records the file just put in place as the state's, its entries' texts `byKey`, and drops the journal it
    // replaced. The written entries' lock is held.
    void installWritten(const LibraryState& state, const QByteArray& sealed, WrittenEntries& texts);

    QString m_root;
    KeyProvider m_keyProvider;
    // Guards the cached key and serialises the provider: one helper run at a time.
    std::shared_ptr<std::mutex> m_keyLock = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<QByteArray>> m_cachedKey = std::make_shared<std::optional<QByteArray>>();
    std::shared_ptr<WrittenEntries> m_written;
};
