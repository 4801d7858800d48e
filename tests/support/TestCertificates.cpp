/*
 * Builds a small certificate chain with the openssl command: a self-signed CA, a server key with
 * its signing request, and the server certificate that the CA signs. The first call of get() runs
 * make(), which writes the extension file and then sends the steps one by one through
 * runOpenssl(), in a single temporary folder. The first failure ends the run and leaves its text
 * in error, with the three paths empty.
 */
#include "support/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

// Key generation is the slow step; a loaded machine may take a few seconds.
constexpr int kOpensslTimeoutMs = 30000;

// Returns an empty string on success and a readable reason otherwise, so the caller can store the
// result as its error text.
QString runOpenssl(const QString& folder, const QStringList& arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    // openssl reports problems on standard error; merged, they are part of what readAll() returns
    // for the failure message.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForStarted())
        return QStringLiteral("cannot run openssl: %1").arg(openssl.errorString());
    if (!openssl.waitForFinished(kOpensslTimeoutMs)) {
        // The second wait lets the killed process end before the QProcess is destroyed.
        openssl.kill();
        openssl.waitForFinished();
        return QStringLiteral("openssl did not finish in time");
    }
    if (openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return QStringLiteral("openssl %1 failed: %2")
            .arg(arguments.value(0), QString::fromLocal8Bit(openssl.readAll()).trimmed());
    return {};
}

TestCertificates make()
{
    // Static, so the folder outlives this call: the returned paths point into it.
    static std::unique_ptr<QTemporaryDir> folder =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zv-test-ca-XXXXXX"));
    TestCertificates result;
    if (!folder->isValid()) {
        result.error = QStringLiteral("cannot make a temporary folder: %1").arg(folder->errorString());
        return result;
    }
    const QDir dir(folder->path());
    QFile extensions(dir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:*.wx.test,DNS:open.wx.test\n"
                         "basicConstraints=CA:FALSE\n"
                         "extendedKeyUsage=serverAuth\n") < 0) {
        result.error = QStringLiteral("cannot write %1").arg(extensions.fileName());
        return result;
    }
    // Closing flushes the buffered text to disk, where openssl, a separate process, reads it.
    extensions.close();

    // The order matters: the last step reads ca.pem, ca.key and server.csr, which the first two
    // write. File names are relative to the folder runOpenssl() works in, and -nodes leaves the
    // keys without a passphrase, so nothing prompts.
    const QList<QStringList> steps = {
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
         QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
         QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
         QStringLiteral("/CN=Test CA"), QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
         QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), QStringLiteral("key.pem"), QStringLiteral("-out"), QStringLiteral("server.csr"),
         QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
         QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("cert.pem"), QStringLiteral("-days"),
         QStringLiteral("30"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
    };
    for (const QStringList& step : steps) {
        result.error = runOpenssl(folder->path(), step);
        if (!result.error.isEmpty())
            return result;
    }
    result.caPem = dir.filePath(QStringLiteral("ca.pem"));
    result.certPem = dir.filePath(QStringLiteral("cert.pem"));
    result.keyPem = dir.filePath(QStringLiteral("key.pem"));
    return result;
}

} // namespace

const TestCertificates& TestCertificates::get()
{
    // A failed attempt is kept as well: later calls return the same error and do not run openssl
    // again.
    static const TestCertificates certificates = make();
    return certificates;
}
