#include "platform/library/AccountLibraryCache.h"

#include "domain/core/AppError.h"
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

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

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

// The whole file, read only when it is a regular file (a FIFO or a device at the path is refused without
// blocking).
std::optional<QByteArray> readRegularFile(const QString& path)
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
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        failWith(file.errorString());
    return data;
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
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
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
    const QByteArray object = QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact);
    const QJsonDocument back = QJsonDocument::fromJson(object);
    if (!back.isObject() || LibraryLocalEntry::fromJson(back.object()) != entry)
        failWith(kReadBackFailed);
    return quoted(key) + ':' + object;
}

} // namespace

struct AccountLibraryCache::WrittenEntries
{
    struct Written
    {
        LibraryLocalEntry entry;
        QByteArray text;
    };
    std::mutex lock;
    QString owner;
    QHash<QString, Written> byKey;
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
    const QByteArray digest = QCryptographicHash::hash(owner.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(m_root).filePath(QString::fromLatin1(digest) + QStringLiteral(".sealed"));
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
        const std::optional<QByteArray> sealed = readRegularFile(file(owner));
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
        const LibraryState state = LibraryState::fromJson(document.object());
        if (state.owner != owner || state.schema != 1)
            throw LibraryFailure::accountChanged();
        for (auto it = state.entries.cbegin(); it != state.entries.cend(); ++it) {
            if (it.key() != it->entry.key)
                throw LibraryFailure::invalid(QStringLiteral("缓存key不一致。"));
            LibraryRules::validate(it->entry);
            if (it->remote)
                LibraryRules::validate(*it->remote);
        }
        if (state.ready && !state.currentRole())
            throw LibraryFailure::invalid(QStringLiteral("缓存缺少角色索引。"));
        return state;
    });
}

void AccountLibraryCache::save(const LibraryState& state)
{
    asCacheFailure([&] {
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
        const QByteArray plaintext = serialized(state);
        const QByteArray sealed = seal(key, plaintext, state.owner.toUtf8());

        const QString path = file(state.owner);
        const QFileInfo existing(path);
        if (existing.exists() && !existing.isFile())
            failWith(QStringLiteral("缓存路径不是普通文件。"));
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
    });
}

QByteArray AccountLibraryCache::serialized(const LibraryState& state) const
{
    // What a load refuses is never written.
    if (state.schema != 1)
        throw LibraryFailure::accountChanged();
    if (state.ready && !state.currentRole())
        throw LibraryFailure::invalid(QStringLiteral("缓存缺少角色索引。"));

    const std::lock_guard lock(m_written->lock);
    if (m_written->owner != state.owner) {
        m_written->byKey.clear();
        m_written->owner = state.owner;
    }
    QHash<QString, WrittenEntries::Written> kept;
    kept.reserve(state.entries.size());
    QByteArray text = QByteArrayLiteral("{\"entries\":{");
    for (auto it = state.entries.cbegin(); it != state.entries.cend(); ++it) {
        const auto found = m_written->byKey.constFind(it.key());
        const WrittenEntries::Written written = found != m_written->byKey.cend() && found->entry == *it
                                                    ? *found
                                                    : WrittenEntries::Written{*it, member(it.key(), *it)};
        if (it != state.entries.cbegin())
            text += ',';
        text += written.text;
        kept.insert(it.key(), written);
    }
    m_written->byKey = std::move(kept);
    text += QByteArrayLiteral("},\"owner\":") + quoted(state.owner) + QByteArrayLiteral(",\"ready\":") +
            (state.ready ? QByteArrayLiteral("true") : QByteArrayLiteral("false")) +
            QByteArrayLiteral(",\"schema\":1}");
    return text;
}
