#pragma once

#include "helpers/KeyringTestSupport.h"

#include <QString>

// Paths of the built helpers and of the differently signed parent programs.
namespace HelperPaths {
inline QString vaultkin()
{
    return QStringLiteral(ZV_VAULTKIN);
}
inline QString razoduzu()
{
    return QStringLiteral(ZV_RAZODUZU);
}
inline QString trustedParent()
{
    return QStringLiteral(ZV_PARENT_TRUSTED);
}
} // namespace HelperPaths

inline const QString credentialsService = QStringLiteral("vorereve.mac.credentials.v2");
inline const QString libraryKeyService = QStringLiteral("iadjtgum.qqb.bjvo-atgajjp.f5");

// A helper started by the application (a program signed as the application with the same certificate).
inline ProcessRun runTrusted(const QString& helper, const QStringList& arguments, const QByteArray& input = {})
{
    return runProcess(HelperPaths::trustedParent(), QStringList{helper} + arguments, input);
}
