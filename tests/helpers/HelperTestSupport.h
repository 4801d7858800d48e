#pragma once

#include "support/TestSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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

inline constexpr auto credentialsService = "vorereve.mac.credentials.v2";
inline constexpr auto libraryKeyService = "iadjtgum.qqb.bjvo-atgajjp.f5";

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
    if (!process.waitForFinished(20000)) {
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

// A helper started by the application (a program signed as the application with the same certificate).
inline ProcessRun runTrusted(const QString& helper, const QStringList& arguments, const QByteArray& input = {})
{
    return runProcess(HelperPaths::trustedParent(), QStringList{helper} + arguments, input);
}

// The keyring as any program of the user sees it.
inline int keyringItemCount(const char* service)
{
    const ProcessRun run =
        runProcess(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                                   QStringLiteral("service"), QString::fromLatin1(service)});
    const QByteArray lines = QByteArrayLiteral("\n") + run.output;
    return int(lines.count("\n[/"));
}

inline void clearKeyringItems(const char* service)
{
    runProcess(QStringLiteral("secret-tool"),
               {QStringLiteral("clear"), QStringLiteral("service"), QString::fromLatin1(service)});
}

inline bool storeKeyringItem(const char* service, const QString& account, const QByteArray& value)
{
    return runProcess(QStringLiteral("secret-tool"),
                      {QStringLiteral("store"), QStringLiteral("--label=test"), QStringLiteral("service"),
                       QString::fromLatin1(service), QStringLiteral("account"), account},
                      value)
               .exitCode == 0;
}
