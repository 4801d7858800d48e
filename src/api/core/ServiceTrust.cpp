#include "api/core/ServiceTrust.h"

#include "domain/core/Logging.h"

#include <QList>
#include <QSslCertificate>
#include <QSslSocket>

namespace {

// Read once per process: the store is some 300 files (about 90 ms here) and does not change while
// the application runs. Left to itself, TLS loads only the authorities a handshake needs; a list of
// our own replaces that, so it must hold the system's too.
const QList<QSslCertificate>& systemCaCertificates()
{
    static const QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    return certificates;
}

} // namespace

QSslConfiguration ServiceTrust::tlsConfiguration(const QString& extraCaCertificatesFile)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!extraCaCertificatesFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(extraCaCertificatesFile, QSsl::Pem);
        if (extra.isEmpty())
            qCWarning(lcApi) << "ZOVEVIDE_EXTRA_CA_CERTS holds no readable PEM certificate:" << extraCaCertificatesFile;
        else
            tls.setCaCertificates(systemCaCertificates() + extra);
    }
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return tls;
}
