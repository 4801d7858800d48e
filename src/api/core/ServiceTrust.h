#pragma once

#include <QSslConfiguration>
#include <QString>

// Whom every connection to the service trusts: the system's certificate authorities plus those of
// one extra PEM file (ZOVEVIDE_EXTRA_CA_CERTS), peers always verified. Nothing else loosens it.
namespace ServiceTrust {

// Loads the TLS backend and, once per process, the system's certificate store. An empty file name
// adds nothing; a file without a readable certificate is logged and adds nothing either.
QSslConfiguration tlsConfiguration(const QString& extraCaCertificatesFile);

} // namespace ServiceTrust
