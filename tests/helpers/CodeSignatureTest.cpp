// Reading signatures: only a manifest that verifies, names these very bytes and has one signer counts.

#include "common/CodeSignature.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks readCodeSignature against signature files made on the spot with the openssl command, and
// against the programs the build signed. The fixture writes a small program file, sign() puts a
// signed manifest beside it as program.sig, and read() opens the program and passes its descriptor
// and path on. Failing cases differ from the valid one in a single point, so an empty result can
// be traced to that point. sign() has to come before read(), and each call replaces the signature
// left by the one before.
const QString certificate = QStringLiteral(ZV_SIGNING_CERTIFICATE);
const QString key = QStringLiteral(ZV_SIGNING_KEY);
const QString otherCertificate = QStringLiteral(ZV_OTHER_CERTIFICATE);
const QString otherKey = QStringLiteral(ZV_OTHER_KEY);

class CodeSignatureTest : public ::testing::Test
{
protected:
    // The local QFile closes when SetUp returns, which flushes the bytes; until then a reader
    // could find the program file empty.
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        m_executable = m_directory.filePath(QStringLiteral("program"));
        QFile file(m_executable);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(m_bytes);
    }

    // Builds the accepted form: identifier line first, then the digest as 64 lowercase hex digits,
    // each line ended by a newline. The bytes are a parameter so that a test can name the digest
    // of something other than the program.
    QByteArray manifestFor(const QByteArray& bytes, const char* identifier = "vorereve.ZovevideMac") const
    {
        return QByteArray("identifier=") + identifier +
               "\nsha256=" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "\n";
    }

    // Signs `manifest` into program.sig with openssl, as the build does; extra signers optional.
    void sign(const QByteArray& manifest, const QStringList& extraOptions = {}) const
    {
        const QString manifestPath = m_directory.filePath(QStringLiteral("manifest"));
        QFile file(manifestPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(manifest);
        // openssl reads the manifest by path, so the buffered text must be on disk before it
        // starts.
        file.close();
        QProcess openssl;
        // -nodetach stores the manifest inside the signature file, and -binary keeps its newlines
        // as written instead of turning them into CRLF. The extra options come last; a further
        // -signer and -inkey pair there adds a second signer.
        openssl.start(QStringLiteral("openssl"),
                      QStringList{QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-binary"),
                                  QStringLiteral("-nodetach"), QStringLiteral("-outform"), QStringLiteral("DER"),
                                  QStringLiteral("-in"), manifestPath, QStringLiteral("-signer"), certificate,
                                  QStringLiteral("-inkey"), key, QStringLiteral("-out"),
                                  m_executable + QStringLiteral(".sig")} +
                          extraOptions);
        ASSERT_TRUE(openssl.waitForFinished(10000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    }

    std::optional<CodeSignature> read() const
    {
        const int fd = ::open(QFile::encodeName(m_executable).constData(), O_RDONLY | O_CLOEXEC);
        // A fatal ASSERT needs a function returning void, so a failed open is only recorded here
        // and the call below still runs.
        EXPECT_GE(fd, 0);
        auto signature = readCodeSignature(fd, QFile::encodeName(m_executable).toStdString());
        ::close(fd);
        return signature;
    }

    // Computes the expected leaf digest independently: SHA-1 over the DER form of the certificate,
    // not over the PEM text, as lowercase hex.
    static std::string sha1Of(const QString& pemPath)
    {
        QFile file(pemPath);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QSslCertificate pem(&file, QSsl::Pem);
        return QCryptographicHash::hash(pem.toDer(), QCryptographicHash::Sha1).toHex().toStdString();
    }

    QTemporaryDir m_directory;
    QString m_executable;
    // The literal is split because E is a hex digit: written in one piece, the escape would read
    // on as \x7fE.
    QByteArray m_bytes = QByteArrayLiteral("\x7f"
                                           "ELF pretend program");
};

TEST_F(CodeSignatureTest, AValidSignatureNamesItsIdentifierAndSigner)
{
    sign(manifestFor(m_bytes));
    const auto signature = read();
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(signature->identifier, "vorereve.ZovevideMac");
    EXPECT_EQ(signature->leafDigest, sha1Of(certificate));
    // SHA-1 gives 20 bytes, hence 40 hex digits.
    EXPECT_EQ(signature->leafDigest.size(), 40u);
}

TEST_F(CodeSignatureTest, AnythingElseIsNoSignature)
{
    // The right digest of the program, so rows that use it unchanged can fail only through the
    // layout of the manifest.
    const QByteArray digest = QCryptographicHash::hash(m_bytes, QCryptographicHash::Sha256).toHex();
    struct Case
    {
        const char* name;
        QByteArray manifest;
        QStringList extraOptions;
    };
    const std::vector<Case> cases = {
        {"digest of other bytes", manifestFor(m_bytes + "x"), {}},
        {"digest in capitals", "identifier=vorereve.ZovevideMac\nsha256=" + digest.toUpper() + "\n", {}},
        {"no final newline", "identifier=vorereve.ZovevideMac\nsha256=" + digest, {}},
        {"extra line", manifestFor(m_bytes) + "note=x\n", {}},
        {"empty identifier", "identifier=\nsha256=" + digest + "\n", {}},
        {"lines swapped", "sha256=" + digest + "\nidentifier=vorereve.ZovevideMac\n", {}},
        {"two signers",
         manifestFor(m_bytes),
         {QStringLiteral("-signer"), otherCertificate, QStringLiteral("-inkey"), otherKey}},
        {"signer certificate left out", manifestFor(m_bytes), {QStringLiteral("-nocerts")}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        sign(row.manifest, row.extraOptions);
        EXPECT_FALSE(read().has_value());
    }
}

TEST_F(CodeSignatureTest, DamagedOrMissingSignatureFiles)
{
    sign(manifestFor(m_bytes));
    QFile signature(m_executable + QStringLiteral(".sig"));
    // ReadWrite keeps the existing content, where WriteOnly would truncate it.
    ASSERT_TRUE(signature.open(QIODevice::ReadWrite));
    QByteArray bytes = signature.readAll();
    // The manifest sits inside the signed data; change one of its bytes.
    const qsizetype at = bytes.indexOf("identifier=");
    ASSERT_GE(at, 0);
    // One byte replaces another, so the lengths in the DER structure still hold and only the
    // signed content differs.
    bytes[at] = 'I';
    // readAll() left the position at the end; without the seek the changed copy would be appended
    // after the intact one.
    signature.seek(0);
    signature.write(bytes);
    signature.close();
    EXPECT_FALSE(read().has_value());

    ASSERT_TRUE(QFile::remove(m_executable + QStringLiteral(".sig")));
    EXPECT_FALSE(read().has_value());

    QFile empty(m_executable + QStringLiteral(".sig"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_FALSE(read().has_value());

    // Not a regular file: a FIFO with no writer would block a plain read for ever.
    ASSERT_TRUE(QFile::remove(m_executable + QStringLiteral(".sig")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_executable + QStringLiteral(".sig")).constData(), 0600), 0);
    EXPECT_FALSE(read().has_value());
}

std::optional<CodeSignature> signatureOf(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto signature = readCodeSignature(fd, path);
    ::close(fd);
    return signature;
}

// What the build made: the application as itself, its helpers by the same signer.
TEST(BuiltSignatures, ApplicationAndHelpersShareTheirSigner)
{
    const auto application = signatureOf(ZV_APPLICATION_FILE);
    const auto vaultkin = signatureOf(ZV_VAULTKIN);
    const auto razoduzu = signatureOf(ZV_RAZODUZU);
    // The optionals are dereferenced below, so all three must hold a value first.
    ASSERT_TRUE(application && vaultkin && razoduzu);
    EXPECT_EQ(application->identifier, "vorereve.ZovevideMac");
    EXPECT_EQ(vaultkin->leafDigest, application->leafDigest);
    EXPECT_EQ(razoduzu->leafDigest, application->leafDigest);
}

TEST(LowercaseHex, TwoLowercaseDigitsPerByte)
{
    // 0x00 and 0x0a show that leading zeros are kept: four bytes must give eight digits.
    const unsigned char bytes[] = {0x00, 0x0a, 0xab, 0xff};
    EXPECT_EQ(lowercaseHex(bytes, sizeof bytes), "000aabff");
}

} // namespace
