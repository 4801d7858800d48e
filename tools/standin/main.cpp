// zovevide-standin: the local stand-in service for the demo (scripts/run) and manual testing.
#include "StandinServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QUrl>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // A handler may interrupt any code, so it makes just one async-signal-safe call, write(), and
    // leaves the quitting to the event loop.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zovevide-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local stand-in of the remote service (HTTPS and WSS on 127.0.0.1)."));
    parser.addHelpOption();
    const QCommandLineOption certOption(QStringLiteral("cert"), QStringLiteral("PEM certificate of the server."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("PEM private key of the server."),
                                       QStringLiteral("file"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption transcriptOption(
        QStringLiteral("transcript"), QStringLiteral("Text every recognition returns."), QStringLiteral("text"));
    const QCommandLineOption replyOption(QStringLiteral("reply"), QStringLiteral("Text every AI reply returns."),
                                         QStringLiteral("text"));
    const QCommandLineOption qrHostOption(
        QStringLiteral("qr-host"),
        QStringLiteral("Host name the QR sign-in page's link names (the web page must map it to 127.0.0.1)."),
        QStringLiteral("host"), StandinServer::kDefaultQrHost);
    const QCommandLineOption updatePackageOption(
        QStringLiteral("update-package"),
        QStringLiteral("Publish this file as the application update (with --update-version)."), QStringLiteral("file"));
    const QCommandLineOption updateVersionOption(QStringLiteral("update-version"),
                                                 QStringLiteral("Version of the published update package."),
                                                 QStringLiteral("version"));
    parser.addOptions({certOption, keyOption, portOption, transcriptOption, replyOption, qrHostOption,
                       updatePackageOption, updateVersionOption});
    // Handles --help and unknown options itself by printing and exiting, so the checks below see
    // only options that parsed.
    parser.process(app);

    if (!parser.isSet(certOption) || !parser.isSet(keyOption)) {
        std::fprintf(stderr, "zovevide-standin: --cert and --key are required\n");
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // toUInt rejects text and negative numbers, but 70000 parses. Without the range check the
    // later cast to quint16 would turn it into 4464.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "zovevide-standin: --port must be a number from 0 to 65535\n");
        return 2;
    }

    // Unequal flags mean one option came without the other. An empty version is refused too, as
    // the package would be announced with no version.
    if (parser.isSet(updatePackageOption) != parser.isSet(updateVersionOption) ||
        (parser.isSet(updateVersionOption) && parser.value(updateVersionOption).isEmpty())) {
        std::fprintf(stderr, "zovevide-standin: --update-package and --update-version go together\n");
        return 2;
    }

    QUrl qrHostCheck;
    // Strict mode rejects a value that is not a plain host, leaving the URL invalid or its host
    // empty. The server is later given the host as QUrl normalised it, not the raw option.
    qrHostCheck.setHost(parser.value(qrHostOption), QUrl::StrictMode);
    if (!qrHostCheck.isValid() || qrHostCheck.host().isEmpty()) {
        std::fprintf(stderr, "zovevide-standin: --qr-host must be a host name\n");
        return 2;
    }

    // SIGTERM and SIGINT reach the event loop through a socket pair, so the server stops cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        std::perror("zovevide-standin: socketpair");
        return 1;
    }
    // The pair must exist before the handlers are installed, since onSignal writes to its other
    // end. A signal that arrives before exec() is not lost: its byte waits in the socket until the
    // loop runs and the notifier fires.
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are restarted where the platform allows it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    StandinServer server;
    if (parser.isSet(transcriptOption))
        server.setTranscript(parser.value(transcriptOption));
    if (parser.isSet(replyOption))
        server.setReply(parser.value(replyOption));
    server.setQrHost(qrHostCheck.host());
    // Published before listening, so no client can connect and be told there is no update. An
    // unreadable package ends the program here.
    if (parser.isSet(updatePackageOption) &&
        !server.publishUpdatePackage(parser.value(updatePackageOption), parser.value(updateVersionOption))) {
        std::fprintf(stderr, "zovevide-standin: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    if (!server.listenTls(parser.value(certOption), parser.value(keyOption), quint16(port))) {
        std::fprintf(stderr, "zovevide-standin: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Printed once listening has succeeded, so a script can wait for this line and read the port
    // from it, which matters when --port is 0.
    std::printf("listening %u\n", unsigned(server.port()));
    // Output to a pipe is buffered in full, so without the flush a waiting reader would not see
    // the line while the server runs.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
