#include "support/MountNamespace.h"

#include <QProcess>

namespace MountNamespace {

bool available()
{
    QProcess probe;
    const QStringList line = command();
    // A mount, not just the namespace: some machines give the namespace but refuse mounting in it. Over /tmp, which
    // every machine has; the mount ends with the namespace, and with it the probe.
    probe.start(line.first(),
                line.mid(1) + QStringList{QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                          QStringLiteral("zv"), QStringLiteral("/tmp")});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

QStringList command()
{
    return {QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("--map-root-user"),
            QStringLiteral("--mount")};
}

} // namespace MountNamespace
