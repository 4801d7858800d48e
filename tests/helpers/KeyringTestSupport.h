#pragma once

#include "support/TestSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Running programs from a test, and the keyring as seen from outside the code under test.

struct ProcessRun
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errorOutput;
};

// Runs `program` with `arguments`, feeding `input`; the exit code is -1 when it did not exit normally.
inline ProcessRun runProcess(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    ProcessRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errorOutput = process.readAllStandardError();
    return run;
}

// The keyring as any program of the user sees it.
// Asks the Secret Service for the matching items' paths, locked ones included. A listing such as
// `secret-tool search` prints each secret too, and a secret can hold whatever marks an item there.
inline int keyringItemCount(const QString& service)
{
    const ProcessRun run = runProcess(QStringLiteral("gdbus"),
                                      {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                       QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
                                       QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("--method"),
                                       QStringLiteral("org.freedesktop.Secret.Service.SearchItems"),
                                       QStringLiteral("{'service': '%1'}").arg(service)});
    if (run.exitCode != 0)
        return -1;
    return int(run.output.count("'/org/freedesktop/secrets/"));
}

inline void clearKeyringItems(const QString& service)
{
    runProcess(QStringLiteral("secret-tool"), {QStringLiteral("clear"), QStringLiteral("service"), service});
}

inline bool storeKeyringItem(const QString& service, const QString& account, const QByteArray& value)
{
    return runProcess(QStringLiteral("secret-tool"),
                      {QStringLiteral("store"), QStringLiteral("--label=test"), QStringLiteral("service"), service,
                       QStringLiteral("account"), account},
                      value)
               .exitCode == 0;
}
