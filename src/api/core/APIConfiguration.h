#pragma once

#include <QString>
#include <QUrl>

// "ServiceAPI": the HTTP client and its configuration.

// Where the service is and whom to trust besides the system's certificate authorities. Only names:
// reading a configuration loads nothing of TLS, so an application that never calls the service
// never loads the TLS backend or reads the system's certificate store.
struct APIConfiguration
{
    QUrl baseURL;                    // https, path "/"
    QString trustedUpdateHost;       // besides the base URL's host
    QString extraCaCertificatesFile; // a PEM file trusted besides the system's; empty: none

    // The build settings, overridden by ZOVEVIDE_BASE_URL, ZOVEVIDE_UPDATE_HOST and
    // ZOVEVIDE_EXTRA_CA_CERTS; read once, at the first call.
    static const APIConfiguration& standard();
    // For tests that must reach nothing: a loopback address where nothing listens, so a stray
    // request is refused at once and no name is ever looked up.
    static APIConfiguration unreachable();
};
