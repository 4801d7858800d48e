#include "platform/library/AccountLibraryCache.h"

#include "domain/core/AppError.h"
#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"
#include "domain/desktop/DesktopWording.h"
#include "domain/library/LibraryFailure.h"
#include "domain/library/LibraryRules.h"
#include "platform/keychain/HelperProcess.h"
#include "platform/storage/AppDirectories.h"
#include "platform/storage/AtomicFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QString kInvalidKey = QStringLiteral("资料加密密钥无效。");
const QString kReadBackFailed = QStringLiteral("写后校验失败。");
const QString kKeyUnavailable = DesktopWording::shown(QStringLiteral("钥匙串资料密钥不可用，请勿删除缓存，稍后重试。"));

// The reason of any failure inside the cache, prefixed once.
[[noreturn]] void failWith(const QString& reason)
{
    throw LibraryFailure::cache(reason);
}

struct CipherContext
{
    CipherContext() = default;
    ~CipherContext() { EVP_CIPHER_CTX_free(context); }
    Q_DISABLE_COPY_MOVE(CipherContext)

    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
};

QByteArray seal(const QByteArray& key, const QByteArray& plaintext, const QByteArray& additional)
{
    QByteArray nonce(AccountLibraryCache::nonceLength, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(nonce.size())) != 1)
        failWith(QStringLiteral("加密失败。"));
    CipherContext cipher;
    QByteArray ciphertext(plaintext.size(), Qt::Uninitialized);
    QByteArray tag(AccountLibraryCache::tagLength, Qt::Uninitialized);
    int written = 0;
    int finalLength = 0;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    const bool ok =
        cipher.context && EVP_EncryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
        EVP_EncryptInit_ex(cipher.context, nullptr, nullptr, keyBytes,
                           reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
        EVP_EncryptUpdate(cipher.context, nullptr, &written,
                          reinterpret_cast<const unsigned char*>(additional.constData()),
                          int(additional.size())) == 1 &&
        EVP_EncryptUpdate(cipher.context, reinterpret_cast<unsigned char*>(ciphertext.data()), &written,
                          reinterpret_cast<const unsigned char*>(plaintext.constData()), int(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(cipher.context, reinterpret_cast<unsigned char*>(ciphertext.data()) + written,
                            &finalLength) == 1 &&
        written + finalLength == plaintext.size() &&
        EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_GET_TAG, int(tag.size()), tag.data()) == 1;
    if (!ok)
        failWith(QStringLiteral("加密失败。"));
    return nonce + ciphertext + tag;
}

QByteArray open(const QByteArray& key, const QByteArray& combined, const QByteArray& additional)
{
    const qsizetype minimum = AccountLibraryCache::nonceLength + AccountLibraryCache::tagLength;
    if (combined.size() < minimum)
        failWith(QStringLiteral("缓存文件不完整。"));
    const QByteArray nonce = combined.first(AccountLibraryCache::nonceLength);
    const QByteArray tag = combined.last(AccountLibraryCache::tagLength);
    const QByteArray ciphertext = combined.mid(AccountLibraryCache::nonceLength, combined.size() - minimum);
    CipherContext cipher;
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    int written = 0;
    int finalLength = 0;
    QByteArray expectedTag = tag;
    const bool ok =
        cipher.context && EVP_DecryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
        EVP_DecryptInit_ex(cipher.context, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
        EVP_DecryptUpdate(cipher.context, nullptr, &written,
                          reinterpret_cast<const unsigned char*>(additional.constData()),
                          int(additional.size())) == 1 &&
        EVP_DecryptUpdate(cipher.context, reinterpret_cast<unsigned char*>(plaintext.data()), &written,
                          reinterpret_cast<const unsigned char*>(ciphertext.constData()),
                          int(ciphertext.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_TAG, int(expectedTag.size()), expectedTag.data()) == 1 &&
        EVP_DecryptFinal_ex(cipher.context, reinterpret_cast<unsigned char*>(plaintext.data()) + written,
                            &finalLength) == 1;
    if (!ok)
        failWith(QStringLiteral("缓存文件无法验证。"));
    return plaintext;
}

// What identifies the file this object wrote: another write, a removal or a replacement changes it.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The whole file, read only when it is a regular file (a FIFO or a device at the path is refused without
// blocking).
std::optional<QByteArray> readRegularFile(const QString& path, FileIdentity* identity = nullptr)
{
    const QByteArray name = QFile::encodeName(path);
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        failWith(QString::fromLocal8Bit(strerror(errno)));
    }
    QFile file;
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        failWith(QStringLiteral("缓存路径不是普通文件。"));
    }
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        failWith(file.errorString());
    }
    if (identity) {
        *identity =
            FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        failWith(file.errorString());
    return data;
}

// The file's bytes from `offset` to its end, read only when it is a regular file.
std::optional<QByteArray> readTail(const QString& path, qint64 offset)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return std::nullopt;
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < offset ||
        status.st_size - offset > std::numeric_limits<int>::max()) {
        ::close(descriptor);
        return std::nullopt;
    }
    QByteArray bytes(qsizetype(status.st_size - offset), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t read = ::pread(descriptor, bytes.data() + done, size_t(bytes.size() - done), offset + done);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        done += read;
    }
    ::close(descriptor);
    if (done != bytes.size())
        return std::nullopt;
    return bytes;
}

// Runs `work`; any failure inside reaches the caller as a cache failure, its text prefixed once.
template<typename Work>
auto asCacheFailure(Work work)
{
    try {
        return work();
    } catch (const LibraryFailure& failure) {
        if (failure.kind() == LibraryFailure::Kind::cache)
            throw;
        failWith(failure.description());
    } catch (const std::exception& error) {
        failWith(describeError(error));
    }
}

// The string as a JSON string literal, once it is known to read back unchanged.
QByteArray quoted(const QString& text)
{
    const QByteArray array =
        JsonEncode::withByteOrderMarksEscaped(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    if (QJsonDocument::fromJson(array).array().at(0).toString() != text)
        failWith(kReadBackFailed);
    return array.mid(1, array.size() - 2);
}

// The checks a load makes of every entry.
void checkEntry(const QString& key, const LibraryLocalEntry& entry)
{
    if (key != entry.entry.key)
        throw LibraryFailure::invalid(QStringLiteral("缓存key不一致。"));
    LibraryRules::validate(entry.entry);
    if (entry.remote)
        LibraryRules::validate(*entry.remote);
}

// `"key":{…}`, once the entry passes a load's checks and its text decodes back into the same entry.
QByteArray member(const QString& key, const LibraryLocalEntry& entry)
{
    checkEntry(key, entry);
    const QByteArray object =
        JsonEncode::withByteOrderMarksEscaped(QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact));
    const QJsonDocument back = QJsonDocument::fromJson(object);
    if (!back.isObject() || LibraryLocalEntry::fromJson(back.object()) != entry)
        failWith(kReadBackFailed);
    return quoted(key) + ':' + object;
}

// The journal: a header naming the file it follows (by that file's nonce, fresh at every whole write), then records,
// each a big-endian length, its complement, and a sealed box whose additional data binds the owner, that nonce, the
// record's place and its length. The complement tells a damaged length from a cut tail; the sealed length makes a
// length altered along with its complement fail to open. The first format had the length alone and bound no length.
const QByteArray kJournalMagic = QByteArrayLiteral("ZVJ2");
const QByteArray kJournalMagicFirst = QByteArrayLiteral("ZVJ1");
constexpr qsizetype kJournalHeaderLength = 4 + AccountLibraryCache::nonceLength;
constexpr qsizetype kRecordHeaderLength = 8;
constexpr qsizetype kRecordHeaderLengthFirst = 4;
constexpr qsizetype kRecordMinimum = AccountLibraryCache::nonceLength + AccountLibraryCache::tagLength;
constexpr qsizetype kRecordMaximum = 64 * 1024 * 1024;
const QString kJournalDamaged = QStringLiteral("缓存日志无法验证。");

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The first format bound no length.
QByteArray recordAdditional(const QString& owner, const QByteArray& baseNonce, quint32 index,
                            std::optional<quint32> length)
{
    return owner.toUtf8() + baseNonce + bigEndian(index) + (length ? bigEndian(*length) : QByteArray());
}

// A record as appended: its length, the length's complement, the sealed box.
QByteArray framedRecord(const QByteArray& sealed)
{
    const auto length = quint32(sealed.size());
    return bigEndian(length) + bigEndian(~length) + sealed;
}

std::optional<FileIdentity> identityOf(const QString& path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

// Writes the bytes through the descriptor, flushes them to the disk and closes it; throws when any of it fails.
void writeDurably(int descriptor, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const QString reason = QString::fromLocal8Bit(strerror(written < 0 ? errno : EIO));
            ::close(descriptor);
            failWith(reason);
        }
        done += written;
    }
    if (::fdatasync(descriptor) != 0) {
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        ::close(descriptor);
        failWith(reason);
    }
    if (::close(descriptor) != 0)
        failWith(QString::fromLocal8Bit(strerror(errno)));
}

// Appends the bytes to the journal at `path` when it is still a regular file of `expectedSize`, and flushes them to
// the disk. False when it is not; throws when the write fails.
bool appendDurably(const QString& path, qint64 expectedSize, const QByteArray& bytes)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return false;
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != expectedSize) {
        ::close(descriptor);
        return false;
    }
    writeDurably(descriptor, bytes);
    return true;
}

// The bytes as a private file at `path`, flushed to the disk, for a rename to put in place.
void writeBeside(const QString& path, const QByteArray& bytes)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (descriptor < 0 || ::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0) {
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        if (descriptor >= 0)
            ::close(descriptor);
        failWith(reason);
    }
    writeDurably(descriptor, bytes);
}

// What a load found in the journal.
struct JournalRead
{
    // Records folded in.
    quint32 records = 0;
    // The journal's size as read.
    qint64 size = 0;
    // The journal can take the next record as it is: it is of this format and ends with a whole record, or it follows
    // another file (or there is none) and the next record starts it anew.
    bool appendable = true;
};

// The largest journal a save leaves beside a file of that size: its header and twice what tidy() lets the records
// weigh (the first record is measured without the header). The first format had the same bounds.
qint64 largestJournal(qint64 baseSize)
{
    return kJournalHeaderLength + 2 * std::max(baseSize, AccountLibraryCache::journalAllowance);
}

// The journal beside a file, read piece by piece: its size is known before any of its bytes are read.
class JournalFile
{
public:
    explicit JournalFile(const QString& path)
        : m_descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW))
    {
        if (m_descriptor < 0) {
            if (errno == ENOENT)
                return;
            failWith(QString::fromLocal8Bit(strerror(errno)));
        }
        struct stat status = {};
        if (::fstat(m_descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(m_descriptor);
            failWith(QStringLiteral("缓存路径不是普通文件。"));
        }
        m_size = status.st_size;
    }
    ~JournalFile()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Q_DISABLE_COPY_MOVE(JournalFile)

    bool exists() const { return m_descriptor >= 0; }
    qint64 size() const { return m_size; }
    // The bytes from `offset`, at most `length` of them: fewer where the file ends.
    QByteArray read(qint64 offset, qint64 length) const
    {
        length = std::clamp<qint64>(m_size - offset, 0, length);
        QByteArray bytes(qsizetype(length), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t count =
                ::pread(m_descriptor, bytes.data() + done, size_t(bytes.size() - done), offset + done);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                failWith(QString::fromLocal8Bit(strerror(errno)));
            if (count == 0)
                break;
            done += count;
        }
        bytes.truncate(done);
        return bytes;
    }

private:
    int m_descriptor = -1;
    qint64 m_size = 0;
};

// One record's place in the journal as its length gives it.
struct RecordFrame
{
    enum class Kind { whole, pastTheEnd, zeros };
    Kind kind = Kind::whole;
    quint32 length = 0;
};

// Reads the length of record `index`, whose bytes from `offset` to the journal's end are `rest`. Only what can be the
// last append may run past the end (its length intact, its bytes never all arrived): a length whose complement
// differs, that no record can have, or that takes the journal past the `largest` a save leaves, is damage.
RecordFrame frameAt(QByteArrayView rest, bool current, quint32 index, qint64 offset, qint64 largest)
{
    const qsizetype headerLength = current ? kRecordHeaderLength : kRecordHeaderLengthFirst;
    // A file system may leave zeros where an append's bytes never arrived.
    if (rest.size() < headerLength || std::all_of(rest.begin(), rest.end(), [](char c) { return c == 0; }))
        return {RecordFrame::Kind::zeros, 0};
    const quint32 length = qFromBigEndian<quint32>(rest.data());
    if (current && qFromBigEndian<quint32>(rest.data() + 4) != quint32(~length))
        failWith(kJournalDamaged);
    if (length < kRecordMinimum || length > kRecordMaximum ||
        index >= quint32(AccountLibraryCache::maximumJournalRecords))
        failWith(kJournalDamaged);
    if (rest.size() - headerLength < qsizetype(length)) {
        if (offset + headerLength + qint64(length) > largest)
            failWith(kJournalDamaged);
        return {RecordFrame::Kind::pastTheEnd, length};
    }
    return {RecordFrame::Kind::whole, length};
}

// Folds the journal's records, sealed under `nonce`, into the state the file held. Only the record that ends the
// journal may be an append that never finished (cut short, zero bytes in place of its tail, or not opening while it
// reaches the end): the save that wrote it failed, so it is left out. Any other damage fails the load, a damaged
// length wherever it is included.
JournalRead applyJournal(const QByteArray& key, const QString& owner, const QByteArray& nonce,
                         const QByteArray& journal, qint64 largest, LibraryState& state)
{
    const bool current = journal.startsWith(kJournalMagic);
    JournalRead read;
    read.appendable = current;
    const qsizetype headerLength = current ? kRecordHeaderLength : kRecordHeaderLengthFirst;
    qsizetype offset = kJournalHeaderLength;
    const auto unfinished = [&] {
        read.appendable = false;
        return read;
    };
    for (quint32 index = 0; offset < journal.size(); ++index) {
        const QByteArrayView rest = QByteArrayView(journal).sliced(offset);
        const RecordFrame frame = frameAt(rest, current, index, offset, largest);
        if (frame.kind != RecordFrame::Kind::whole)
            return unfinished();
        const quint32 length = frame.length;
        const bool last = rest.size() == headerLength + qsizetype(length);
        QByteArray plaintext;
        try {
            plaintext = open(key, journal.mid(offset + headerLength, length),
                             recordAdditional(owner, nonce, index, current ? std::optional(length) : std::nullopt));
        } catch (const LibraryFailure&) {
            if (last)
                return unfinished();
            failWith(kJournalDamaged);
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(plaintext, &error);
        if (error.error != QJsonParseError::NoError)
            failWith(error.errorString());
        const QJsonObject record = JsonDecode::object(document.object());
        const QJsonObject changed = JsonDecode::requiredObject(record, u"entries");
        for (auto it = changed.begin(); it != changed.end(); ++it)
            state.entries.insert(it.key(), LibraryLocalEntry::fromJson(it.value()));
        const QJsonArray removed = JsonDecode::requiredArray(record, u"removed");
        for (const QJsonValue& removedKey : removed)
            state.entries.remove(JsonDecode::string(removedKey));
        state.ready = JsonDecode::requiredBool(record, u"ready");
        offset += headerLength + length;
        ++read.records;
    }
    return read;
}

// Whether the journal's first record opens under `nonce`.
bool firstRecordOpens(const QByteArray& key, const QString& owner, const QByteArray& nonce, bool current,
                      const QByteArray& record)
{
    const qsizetype headerLength = current ? kRecordHeaderLength : kRecordHeaderLengthFirst;
    const quint32 length = quint32(record.size() - headerLength);
    try {
        open(key, record.sliced(headerLength),
             recordAdditional(owner, nonce, 0, current ? std::optional(length) : std::nullopt));
        return true;
    } catch (const LibraryFailure&) {
        return false;
    }
}

// Reads the journal beside a file and folds its records into the state the file held. A header that names another
// file's nonce is either a stale journal (the file was written whole since, and the journal's removal never happened)
// or a damaged header: the first record tells them apart, since the records are sealed under the nonce of the file
// they follow. A stale journal is passed over, unread past its first record; a damaged header's records are taken, and
// the next save writes the file whole. A journal larger than any a save leaves beside the file is refused unread.
JournalRead loadJournal(const QByteArray& key, const QString& owner, const QByteArray& sealed, const QString& path,
                        LibraryState& state)
{
    const JournalFile file(path);
    if (!file.exists())
        return {};
    const QByteArray header = file.read(0, kJournalHeaderLength);
    const bool current = header.startsWith(kJournalMagic);
    if (header.size() < kJournalHeaderLength || (!current && !header.startsWith(kJournalMagicFirst)))
        failWith(kJournalDamaged);
    const QByteArray baseNonce = sealed.first(AccountLibraryCache::nonceLength);
    const qint64 largest = largestJournal(sealed.size());
    const QByteArray headerNonce = header.sliced(kJournalMagic.size());
    const bool foreignHeader = headerNonce != baseNonce;
    if (foreignHeader) {
        const qsizetype headerLength = current ? kRecordHeaderLength : kRecordHeaderLengthFirst;
        const QByteArray start = file.read(kJournalHeaderLength, headerLength);
        const quint32 length = start.size() == headerLength ? qFromBigEndian<quint32>(start.constData()) : 0;
        const bool framed = start.size() == headerLength &&
                            (!current || qFromBigEndian<quint32>(start.constData() + 4) == quint32(~length)) &&
                            length >= kRecordMinimum && length <= kRecordMaximum &&
                            file.size() - kJournalHeaderLength - headerLength >= qint64(length);
        if (framed) {
            const QByteArray first = start + file.read(kJournalHeaderLength + headerLength, length);
            if (firstRecordOpens(key, owner, headerNonce, current, first))
                return {};
        }
        // Otherwise the records can only be the file's: read as such, they are taken, or they are an append that never
        // finished, or the load fails.
    }
    if (file.size() > largest)
        failWith(QStringLiteral("缓存日志大于本机写过的任何日志。"));
    const QByteArray bytes = file.read(0, file.size());
    JournalRead read = applyJournal(key, owner, baseNonce, bytes, largest, state);
    read.size = bytes.size();
    // A damaged header is not written after: the next save writes the file whole.
    if (foreignHeader)
        read.appendable = false;
    return read;
}

// A directory or a device at the path is never replaced by a write.
void refuseAnotherKindOfFile(const QString& path)
{
    const QFileInfo existing(path);
    if (existing.exists() && !existing.isFile())
        failWith(QStringLiteral("缓存路径不是普通文件。"));
}

// The checks a load makes of a whole state, which a save makes before writing anything.
void checkState(const LibraryState& state)
{
    if (state.schema != 1)
        throw LibraryFailure::accountChanged();
    if (state.ready && !state.currentRole())
        throw LibraryFailure::invalid(QStringLiteral("缓存缺少角色索引。"));
}

} // namespace

struct AccountLibraryCache::WrittenEntries
{
    struct Written
    {
        LibraryLocalEntry entry;
        QByteArray text;
    };
    // The files as this object last wrote them, while nothing else has changed them.
    struct OnDisk
    {
        QByteArray baseNonce;
        qint64 baseSize = 0;
        FileIdentity base;
        bool ready = false;
        qint64 journalSize = 0;
        quint32 records = 0;
    };
    std::mutex lock;
    QString owner;
    // The entries of the last write; only while `onDisk` is set are they also what the files hold.
    QHash<QString, Written> byKey;
    std::optional<OnDisk> onDisk;

    // What tidy() lets the journal weigh; a save lets it grow to twice that.
    qint64 journalLimit() const { return std::max(onDisk->baseSize, AccountLibraryCache::journalAllowance); }
};

const AccountLibraryCache::KeyProvider AccountLibraryCache::defaultKeyProvider = &AccountLibraryCache::key;

AccountLibraryCache::AccountLibraryCache(QString root, KeyProvider keyProvider)
    : m_root(std::move(root)), m_keyProvider(std::move(keyProvider)), m_written(std::make_shared<WrittenEntries>())
{}

QString AccountLibraryCache::defaultRoot(const QString& folderName)
{
    return QDir(AppDirectories::applicationSupport()).filePath(folderName);
}

QByteArray AccountLibraryCache::key(bool mayCreate)
{
    const HelperRun run =
        HelperProcess::run(HelperProcess::location(QStringLiteral("Razoduzu")),
                           {mayCreate ? QStringLiteral("get-or-create") : QStringLiteral("read")}, {}, 5s);
    if (!run.exitedNormally || run.exitCode != 0 || run.output.size() != keyLength)
        failWith(kKeyUnavailable);
    return run.output;
}

QString AccountLibraryCache::file(const QString& owner) const
{
    return ownerPath(owner, u".sealed");
}

QString AccountLibraryCache::journal(const QString& owner) const
{
    return ownerPath(owner, u".journal");
}

QString AccountLibraryCache::ownerPath(const QString& owner, QStringView extension) const
{
    const QByteArray digest = QCryptographicHash::hash(owner.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(m_root).filePath(QString::fromLatin1(digest) + extension);
}

QByteArray AccountLibraryCache::encryptionKey(bool mayCreate) const
{
    const std::lock_guard lock(*m_keyLock);
    if (*m_cachedKey)
        return **m_cachedKey;
    QByteArray key;
    // Marked, so that the library may ask again later: nothing was read or written for want of it.
    try {
        key = m_keyProvider(mayCreate);
    } catch (const LibraryFailure& failure) {
        throw LibraryFailure::keyUnavailable(failure.kind() == LibraryFailure::Kind::cache ? failure.message()
                                                                                           : failure.description());
    } catch (const std::exception& error) {
        throw LibraryFailure::keyUnavailable(describeError(error));
    }
    if (key.size() != keyLength)
        failWith(kInvalidKey);
    *m_cachedKey = key;
    return key;
}

LibraryState AccountLibraryCache::load(const QString& owner) const
{
    return asCacheFailure([&] {
        // Held while both files are read, so that a fold does not replace them in between.
        const std::lock_guard lock(m_written->lock);
        FileIdentity identity;
        const std::optional<QByteArray> sealed = readRegularFile(file(owner), &identity);
        if (!sealed) {
            LibraryState fresh;
            fresh.owner = owner;
            return fresh;
        }
        const QByteArray key = encryptionKey(false);
        const QByteArray plaintext = open(key, *sealed, owner.toUtf8());
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(plaintext, &error);
        if (error.error != QJsonParseError::NoError)
            failWith(error.errorString());
        LibraryState state = LibraryState::fromJson(document.object());
        if (state.owner != owner || state.schema != 1)
            throw LibraryFailure::accountChanged();
        const JournalRead read = loadJournal(key, owner, *sealed, journal(owner), state);
        for (auto it = state.entries.cbegin(); it != state.entries.cend(); ++it)
            checkEntry(it.key(), *it);
        checkState(state);

        // The files hold this state: the next save appends what changes from it, instead of writing the library
        // whole. A journal that ends in an unfinished append, or of the first format, is written whole first.
        m_written->owner = owner;
        m_written->byKey.clear();
        m_written->onDisk.reset();
        if (read.appendable) {
            for (auto it = state.entries.cbegin(); it != state.entries.cend(); ++it)
                m_written->byKey.insert(it.key(), WrittenEntries::Written{*it, {}});
            m_written->onDisk =
                WrittenEntries::OnDisk{sealed->first(nonceLength),       sealed->size(), identity, state.ready,
                                       read.records > 0 ? read.size : 0, read.records};
        }
        return state;
    });
}

void AccountLibraryCache::save(const LibraryState& state)
{
    asCacheFailure([&] {
        // What a load refuses is never written.
        checkState(state);
        QDir root(m_root);
        if (!root.exists()) {
            if (!QDir().mkpath(QFileInfo(m_root).path()) ||
                !QDir().mkdir(m_root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
                failWith(QStringLiteral("无法创建缓存文件夹。"));
        }
        // A new key only while no sealed file exists that an old key would be needed for.
        const bool mayCreate =
            QDir(m_root)
                .entryList({QStringLiteral("*.sealed")}, QDir::AllEntries | QDir::System | QDir::Hidden)
                .isEmpty();
        const QByteArray key = encryptionKey(mayCreate);
        if (key.size() != keyLength)
            failWith(kInvalidKey);

        const std::lock_guard lock(m_written->lock);
        if (m_written->owner != state.owner) {
            m_written->byKey.clear();
            m_written->onDisk.reset();
            m_written->owner = state.owner;
        }
        try {
            if (!appendToJournal(key, state))
                writeWhole(key, state);
        } catch (...) {
            // Whatever the files hold now, the next save writes the whole state.
            m_written->onDisk.reset();
            throw;
        }
    });
}

bool AccountLibraryCache::appendToJournal(const QByteArray& key, const LibraryState& state)
{
    if (!m_written->onDisk || m_written->onDisk->records >= quint32(maximumJournalRecords))
        return false;
    WrittenEntries::OnDisk& disk = *m_written->onDisk;
    if (identityOf(file(state.owner)) != disk.base)
        return false;
    if (disk.records > 0) {
        const std::optional<FileIdentity> records = identityOf(journal(state.owner));
        if (!records || records->size != disk.journalSize)
            return false;
    }

    QList<std::pair<QString, WrittenEntries::Written>> changed;
    QByteArray text = QByteArrayLiteral("{\"entries\":{");
    for (auto it = state.entries.cbegin(); it != state.entries.cend(); ++it) {
        const auto found = m_written->byKey.constFind(it.key());
        if (found != m_written->byKey.cend() && found->entry == *it)
            continue;
        WrittenEntries::Written written{*it, member(it.key(), *it)};
        if (!changed.isEmpty())
            text += ',';
        text += written.text;
        changed.append({it.key(), std::move(written)});
    }
    QStringList removed;
    QByteArray removedText;
    for (auto it = m_written->byKey.cbegin(); it != m_written->byKey.cend(); ++it) {
        if (state.entries.contains(it.key()))
            continue;
        removedText += (removed.isEmpty() ? QByteArray() : QByteArrayLiteral(",")) + quoted(it.key());
        removed.append(it.key());
    }
    if (changed.isEmpty() && removed.isEmpty() && state.ready == disk.ready)
        return true;
    text += QByteArrayLiteral("},\"removed\":[") + removedText + QByteArrayLiteral("],\"ready\":") +
            (state.ready ? QByteArrayLiteral("true") : QByteArrayLiteral("false")) + '}';

    const qint64 recordSize = kRecordHeaderLength + text.size() + kRecordMinimum;
    if (disk.journalSize + recordSize > 2 * m_written->journalLimit() || recordSize > kRecordMaximum)
        return false;
    const QByteArray additional =
        recordAdditional(state.owner, disk.baseNonce, disk.records, quint32(text.size() + kRecordMinimum));
    const QByteArray record = framedRecord(seal(key, text, additional));
    const QString path = journal(state.owner);
    const qint64 offset = disk.records == 0 ? kJournalHeaderLength : disk.journalSize;
    if (disk.records == 0) {
        refuseAnotherKindOfFile(path);
        if (const std::optional<QString> failure = writeFileAtomically(
                path, kJournalMagic + disk.baseNonce + record, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            failWith(*failure);
    } else if (!appendDurably(path, disk.journalSize, record)) {
        return false;
    }
    // The record ends the journal and opens, in its place, to the bytes sealed.
    const std::optional<QByteArray> stored = readTail(path, offset);
    if (!stored || *stored != record || open(key, stored->sliced(kRecordHeaderLength), additional) != text)
        failWith(kReadBackFailed);

    for (auto& [entryKey, written] : changed)
        m_written->byKey.insert(entryKey, std::move(written));
    for (const QString& entryKey : std::as_const(removed))
        m_written->byKey.remove(entryKey);
    disk.ready = state.ready;
    disk.journalSize = offset + record.size();
    ++disk.records;
    return true;
}

void AccountLibraryCache::tidy()
{
    asCacheFailure([&] {
        // What to fold is taken under the lock and folded without it, so that a save meanwhile (an edit's record)
        // does not wait for the fold; a fold that a save overtook is dropped, and the next one starts afresh.
        WrittenEntries folded;
        WrittenEntries::OnDisk before;
        {
            const std::lock_guard lock(m_written->lock);
            if (!m_written->onDisk || (m_written->onDisk->journalSize <= m_written->journalLimit() &&
                                       m_written->onDisk->records < quint32(maximumJournalRecords / 2)))
                return;
            folded.owner = m_written->owner;
            folded.byKey = m_written->byKey;
            before = *m_written->onDisk;
        }
        LibraryState state;
        state.owner = folded.owner;
        state.ready = before.ready;
        for (auto it = folded.byKey.cbegin(); it != folded.byKey.cend(); ++it)
            state.entries.insert(it.key(), it->entry);
        const QByteArray key = encryptionKey(false);
        const QByteArray plaintext = serialized(state, folded);
        const QByteArray sealed = seal(key, plaintext, state.owner.toUtf8());
        const QString path = file(state.owner);
        const QString folding = path + u".folding";
        writeBeside(folding, sealed);
        const std::optional<QByteArray> stored = readRegularFile(folding);
        if (!stored || open(key, *stored, state.owner.toUtf8()) != plaintext) {
            QFile::remove(folding);
            failWith(kReadBackFailed);
        }

        const std::lock_guard lock(m_written->lock);
        const auto& now = m_written->onDisk;
        if (m_written->owner != state.owner || !now || now->base != before.base || now->records != before.records ||
            now->journalSize != before.journalSize || identityOf(path) != before.base) {
            QFile::remove(folding);
            return;
        }
        refuseAnotherKindOfFile(path);
        if (::rename(QFile::encodeName(folding).constData(), QFile::encodeName(path).constData()) != 0) {
            const QString reason = QString::fromLocal8Bit(strerror(errno));
            QFile::remove(folding);
            failWith(reason);
        }
        installWritten(state, sealed, folded);
    });
}

void AccountLibraryCache::writeWhole(const QByteArray& key, const LibraryState& state)
{
    m_written->onDisk.reset();
    const QByteArray plaintext = serialized(state, *m_written);
    const QByteArray sealed = seal(key, plaintext, state.owner.toUtf8());

    const QString path = file(state.owner);
    refuseAnotherKindOfFile(path);
    if (const std::optional<QString> failure =
            writeFileAtomically(path, sealed, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        failWith(*failure);
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        failWith(QStringLiteral("无法设置缓存文件权限。"));
    // The plaintext decodes into the state (each piece was checked), so opening the file to the same bytes
    // proves it holds the state.
    const std::optional<QByteArray> stored = readRegularFile(path);
    if (!stored || open(key, *stored, state.owner.toUtf8()) != plaintext)
        failWith(kReadBackFailed);
    installWritten(state, sealed, *m_written);
}

void AccountLibraryCache::installWritten(const LibraryState& state, const QByteArray& sealed, WrittenEntries& texts)
{
    m_written->onDisk.reset();
    const std::optional<FileIdentity> identity = identityOf(file(state.owner));
    if (!identity)
        failWith(kReadBackFailed);
    // The journal followed the file replaced; a load would pass over it, so a failed removal changes nothing.
    if (QFileInfo(journal(state.owner)).isFile())
        QFile::remove(journal(state.owner));
    if (&texts != m_written.get())
        m_written->byKey = std::move(texts.byKey);
    m_written->onDisk = WrittenEntries::OnDisk{sealed.first(nonceLength), sealed.size(), *identity, state.ready, 0, 0};
}

QByteArray AccountLibraryCache::serialized(const LibraryState& state, WrittenEntries& written) const
{
    QHash<QString, WrittenEntries::Written> kept;
    kept.reserve(state.entries.size());
    QByteArray text = QByteArrayLiteral("{\"entries\":{");
    for (auto it = state.entries.cbegin(); it != state.entries.cend(); ++it) {
        const auto found = written.byKey.constFind(it.key());
        // A load leaves the text to be made when it is first needed.
        const WrittenEntries::Written entry =
            found != written.byKey.cend() && found->entry == *it && !found->text.isEmpty()
                ? *found
                : WrittenEntries::Written{*it, member(it.key(), *it)};
        if (it != state.entries.cbegin())
            text += ',';
        text += entry.text;
        kept.insert(it.key(), entry);
    }
    written.byKey = std::move(kept);
    text += QByteArrayLiteral("},\"owner\":") + quoted(state.owner) + QByteArrayLiteral(",\"ready\":") +
            (state.ready ? QByteArrayLiteral("true") : QByteArrayLiteral("false")) +
            QByteArrayLiteral(",\"schema\":1}");
    return text;
}
