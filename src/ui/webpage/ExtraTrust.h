#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// Whether a server's certificate chain (leaf first) leads to one of `authorities` and names `host`.
// For a certificate the web engine's own store refused: the local stand-in's throw-away CA.
bool trustedByExtraAuthorities(const QList<QSslCertificate>& chain, const QString& host,
                               const QList<QSslCertificate>& authorities);
