/*
 * Builds the bundle's candidate paths in order of preference, by text alone: for "/opt/app/bin"
 * the first lies in "/opt/app/share/zovevide", its ".." folded away.
 */
#include "ui/design/ResourceBundle.h"

#include <QCoreApplication>
#include <QDir>

namespace ResourceBundle {

QStringList candidateFolders(const QString& executableFolder)
{
    return {QDir::cleanPath(executableFolder + QStringLiteral("/../share/zovevide/") + name),
            QDir::cleanPath(executableFolder + QLatin1Char('/') + name)};
}

QStringList candidateFolders()
{
    return candidateFolders(QCoreApplication::applicationDirPath());
}

} // namespace ResourceBundle
