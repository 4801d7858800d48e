#include "support/MountNamespace.h"

#include <QProcess>

namespace MountNamespace {

bool available()
{
    QProcess probe;
    const QStringList line = command();
    probe.start(line.first(), line.mid(1) + QStringList{QStringLiteral("true")});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

QStringList command()
{
    return {QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("--map-root-user"),
            QStringLiteral("--mount")};
}

} // namespace MountNamespace
