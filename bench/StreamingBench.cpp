// The time from the last PCM chunk to the final text reaching the caller, for RealtimeTranscription and
// for a bare QWebSocket client that sends the same frames and waits for the same final event, both
// against the stand-in service over TLS in this process. Prints median, p95 and their ratio. Each
// time is read where the text arrives (complete() returning, the final event's signal), not when the
// event loop is next idle, so work queued behind the text (such as closing the socket) does not count.

#include "api/core/APIClient.h"
#include "api/recognition/RealtimeTranscription.h"
#include "api/recognition/SpeechWebSocket.h"

#include "StandinServer.h"
#include "support/TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

// 20 ms of 16 kHz mono 16-bit audio per chunk; one second per run.
constexpr int kChunkBytes = 640;
constexpr int kChunks = 50;
constexpr int kDefaultRuns = 30;
constexpr int kRunLimitMs = 15000;

QByteArray chunk(int index)
{
    return QByteArray(kChunkBytes, char(index & 0x7f));
}

// Spins the event loop until `done` holds or the limit passes; false on time-out.
template<typename Predicate>
bool spinUntil(Predicate done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > kRunLimitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Notes when complete()'s text reaches its caller.
QCoro::Task<> finish(QCoro::Task<QString> task, const QElapsedTimer& clock, std::optional<QString>* text,
                     qint64* arrivedNs, bool* ended)
{
    try {
        *text = co_await std::move(task);
        *arrivedNs = clock.nsecsElapsed();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "session failed: %s\n", error.what());
    }
    *ended = true;
}

// Waits until the stand-in holds `count` audio frames of the newest stream: as in a real
// recording, where a chunk arrives every 20 ms, everything before the last chunk has gone out.
bool waitForFrames(StandinServer& server, int count)
{
    return spinUntil([&] {
        const auto streams = server.streams();
        return !streams.isEmpty() && streams.last().audioFrames.size() >= count;
    });
}

// Milliseconds from the last chunk to the final text; negative on failure.
double ourClient(APIClient& client, StandinServer& server)
{
    bool ready = false;
    RealtimeTranscription session(
        std::make_unique<SpeechWebSocket>(client.realtimeSpeechSocket(false)), {}, [](const QString&) {}, [] {},
        [&ready] { ready = true; });
    if (!spinUntil([&] { return ready; }))
        return -1;
    const auto sink = session.audioSink();
    for (int i = 0; i + 1 < kChunks; ++i)
        sink(chunk(i));
    if (!waitForFrames(server, kChunks - 1))
        return -1;
    QElapsedTimer clock;
    clock.start();
    sink(chunk(kChunks - 1));
    std::optional<QString> text;
    qint64 arrivedNs = 0;
    bool ended = false;
    finish(session.complete(12), clock, &text, &arrivedNs, &ended);
    if (!spinUntil([&] { return ended; }) || !text)
        return -1;
    return double(arrivedNs) / 1e6;
}

double bareClient(APIClient& client, const QSslConfiguration& tls, StandinServer& server)
{
    QWebSocket socket;
    socket.setSslConfiguration(tls);
    socket.setProxy(QNetworkProxy::NoProxy);
    bool open = false;
    bool final = false;
    QElapsedTimer clock;
    qint64 arrivedNs = 0;
    QObject::connect(&socket, &QWebSocket::connected, &socket, [&] { open = true; });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString& message) {
        if (QJsonDocument::fromJson(message.toUtf8()).object().value(QStringLiteral("type")).toString() == u"final") {
            final = true;
            arrivedNs = clock.nsecsElapsed();
        }
    });
    socket.open(client.realtimeSpeechSocket(false));
    if (!spinUntil([&] { return open; }))
        return -1;
    socket.sendTextMessage(RealtimeTranscription::startMessage({}));
    for (int i = 0; i + 1 < kChunks; ++i)
        socket.sendBinaryMessage(chunk(i));
    if (!waitForFrames(server, kChunks - 1))
        return -1;
    clock.start();
    socket.sendBinaryMessage(chunk(kChunks - 1));
    socket.sendTextMessage(QStringLiteral(R"({"type":"end"})"));
    if (!spinUntil([&] { return final; }))
        return -1;
    socket.close(QWebSocketProtocol::CloseCodeGoingAway);
    return double(arrivedNs) / 1e6;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index =
        std::size_t(std::clamp(fraction * double(values.size() - 1) + 0.5, 0.0, double(values.size() - 1)));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = kDefaultRuns;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArrayView(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    }

    const TestCertificates& certificates = TestCertificates::get();
    if (!certificates.isValid()) {
        std::fprintf(stderr, "cannot make test certificates: %s\n", qPrintable(certificates.error));
        return 1;
    }
    StandinServer server;
    if (!server.listenTls(certificates.certPem, certificates.keyPem)) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Read once, at the client's first use.
    qputenv("ZOVEVIDE_BASE_URL", server.baseUrl().toString().toUtf8());
    qputenv("ZOVEVIDE_EXTRA_CA_CERTS", QFile::encodeName(certificates.caPem));
    APIClient client;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(tls.caCertificates() + QSslCertificate::fromPath(certificates.caPem));

    std::vector<double> ours;
    std::vector<double> bare;
    // One warm-up of each, then alternate so drifts of the machine fall on both alike.
    for (int i = -1; i < runs; ++i) {
        const double a = (i % 2 == 0) ? ourClient(client, server) : bareClient(client, tls, server);
        const double b = (i % 2 == 0) ? bareClient(client, tls, server) : ourClient(client, server);
        const double ourTime = (i % 2 == 0) ? a : b;
        const double bareTime = (i % 2 == 0) ? b : a;
        if (ourTime < 0 || bareTime < 0) {
            std::fprintf(stderr, "run %d failed\n", i);
            return 1;
        }
        if (i >= 0) {
            ours.push_back(ourTime);
            bare.push_back(bareTime);
        }
        server.clearRecords();
    }

    const double ourMedian = percentile(ours, 0.5);
    const double bareMedian = percentile(bare, 0.5);
    const double ourP95 = percentile(ours, 0.95);
    const double bareP95 = percentile(bare, 0.95);
    std::printf("last PCM chunk -> final text, %d runs of %d chunks of %d bytes (ms)\n", runs, kChunks, kChunkBytes);
    std::printf("%-24s median %8.3f  p95 %8.3f\n", "RealtimeTranscription", ourMedian, ourP95);
    std::printf("%-24s median %8.3f  p95 %8.3f\n", "bare QWebSocket", bareMedian, bareP95);
    std::printf("ratio (ours / bare)      median %8.3f  p95 %8.3f\n", ourMedian / bareMedian, ourP95 / bareP95);
    return 0;
}
