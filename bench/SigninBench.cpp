// The sign-in dialog's QR-login page against a bare QWebEngineView loading the same page: the time from
// opening to the page going to its callback (the stand-in's page follows its approve link by itself once
// shown), the first time in a process (cold: the page's program and the web engine start) and the second
// time (warm: the dialog's page starts its program again, the bare view's engine is up), and the memory
// (PSS of the process and all its children: the page's program and the engine's processes) before, while
// the page is open and after it is closed. Each measurement runs in a fresh
// child process; the stand-in service serves the page from this process. Run it through
// scripts/bench-signin (the engine offscreen, the test host names mapped to 127.0.0.1).

#include "domain/core/Clock.h"
#include "ui/account/AuthorizationPageProcess.h"

#include "StandinServer.h"
#include "SigninBenchSupport.h"
#include "support/TestCertificates.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kDefaultRuns = 5;

// The dialog's way: the page's program, with the application's settings.
int runDialogChild(const QUrl& url)
{
    return SigninBench::measure([&url](QWidget* host, std::function<void()> reached) {
        AuthorizationPageFields fields;
        fields.url = url.toString(QUrl::FullyEncoded);
        fields.onCallback = std::move(reached);
        AuthorizationPage* page = AuthorizationPageProcess::make(fields, host, Clock::system());
        if (!page)
            return false;
        host->layout()->addWidget(page);
        return true;
    });
}

struct Figures
{
    std::vector<double> cold, warm, before, open, after;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool runChild(const QString& program, const QStringList& arguments, Figures& figures)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    // The page comes from this process's stand-in: keep serving while the child runs.
    QElapsedTimer limit;
    limit.start();
    while (child.state() != QProcess::NotRunning && limit.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        std::fprintf(stderr, "bench_signin: %s did not finish\n", qPrintable(program));
        return false;
    }
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 6 && fields.first() == "RESULT") {
            figures.cold.push_back(fields.at(1).toDouble());
            figures.warm.push_back(fields.at(2).toDouble());
            figures.before.push_back(fields.at(3).toDouble());
            figures.open.push_back(fields.at(4).toDouble());
            figures.after.push_back(fields.at(5).toDouble());
            return true;
        }
    }
    std::fprintf(stderr, "bench_signin: %s gave no figures (%s)\n", qPrintable(program),
                 qPrintable(child.exitStatus() == QProcess::NormalExit ? QStringLiteral("exit %1").arg(child.exitCode())
                                                                       : QStringLiteral("crashed")));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption childOption(QStringLiteral("child"), QStringLiteral("Measure once: the page's URL."),
                                         QStringLiteral("url"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Child processes of each kind."),
                                        QStringLiteral("n"), QString::number(kDefaultRuns));
    parser.addOptions({childOption, runsOption});
    parser.process(application);
    if (parser.isSet(childOption))
        return runDialogChild(QUrl(parser.value(childOption)));

    const TestCertificates& certificates = TestCertificates::get();
    if (!certificates.isValid()) {
        std::fprintf(stderr, "bench_signin: %s\n", qPrintable(certificates.error));
        return 1;
    }
    StandinServer server;
    if (!server.listenTls(certificates.certPem, certificates.keyPem)) {
        std::fprintf(stderr, "bench_signin: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    qputenv("ZOVEVIDE_EXTRA_CA_CERTS", QFile::encodeName(certificates.caPem));
    qputenv("ZOVEVIDE_WECHAT_QR_HOST", "open.wx.test");
    qputenv("ZOVEVIDE_WECHAT_DOMAIN", "wx.test");
    server.setQrHost(QStringLiteral("open.wx.test"));
    server.setQrPageScansItself(true);
    const QString url =
        QStringLiteral("https://open.wx.test:%1/connect/qrconnect?appid=bench&redirect_uri=%2&state=bench")
            .arg(server.port())
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(server.loginCallbackUrl().toString())));

    const int runs = std::max(1, parser.value(runsOption).toInt());
    Figures dialog, bare;
    for (int run = 0; run < runs; ++run) {
        // Alternating, so drift on a shared machine touches both alike.
        if (!runChild(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), url}, dialog) ||
            !runChild(QStringLiteral(ZV_BENCH_SIGNIN_BARE), {url}, bare))
            return 1;
    }
    std::printf("QR-login page, %d fresh processes each (medians)\n", runs);
    std::printf("%-34s %12s %12s %8s\n", "", "dialog", "bare view", "ratio");
    const auto row = [](const char* name, double ours, double baseline, const char* unit) {
        std::printf("%-34s %9.1f %-2s %9.1f %-2s %8.2f\n", name, ours, unit, baseline, unit,
                    baseline > 0 ? ours / baseline : 0.0);
    };
    row("open to callback reached, cold", median(dialog.cold), median(bare.cold), "ms");
    row("open to callback reached, warm", median(dialog.warm), median(bare.warm), "ms");
    row("memory before (PSS, with children)", median(dialog.before), median(bare.before), "MiB");
    row("memory added while open", median(dialog.open) - median(dialog.before), median(bare.open) - median(bare.before),
        "MiB");
    row("memory added after close", median(dialog.after) - median(dialog.before),
        median(bare.after) - median(bare.before), "MiB");
    return 0;
}
