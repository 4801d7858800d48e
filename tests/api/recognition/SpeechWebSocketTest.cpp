#include "api/recognition/RealtimeSpeechUrl.h"
#include "api/recognition/RealtimeTranscription.h"
#include "api/recognition/SpeechWebSocket.h"

#include "support/ManualClock.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The lines written in the "RealtimeSpeech" category while it lives.
class RealtimeSpeechLog
{
public:
    // A Qt message handler is a plain function without an object, so the lines are static and
    // shared by all instances. Creating a second log inside the first one's lifetime therefore
    // starts again from an empty list.
    RealtimeSpeechLog()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&RealtimeSpeechLog::handle);
    }
    // Instances must end in the reverse order of their creation, or a handler that was already
    // replaced would come back.
    ~RealtimeSpeechLog() { qInstallMessageHandler(m_previous); }

    static QStringList linesStartingWith(const QString& prefix)
    {
        // The prefix is escaped because the names of the log lines contain dots, which would
        // otherwise match any character.
        return s_lines.filter(QRegularExpression(u'^' + QRegularExpression::escape(prefix)));
    }

private:
    // While this handler is installed, messages of other categories are neither kept nor passed on
    // to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (context.category && QByteArrayView(context.category) == "RealtimeSpeech")
            s_lines.append(message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

QByteArray chunk(int index)
{
    // One repeated letter per chunk: index 0 gives 640 times 'a', index 25 gives 'z'. Callers stay
    // within 0 to 25.
    return QByteArray(640, char('a' + index));
}

class SpeechWebSocketTest : public StandinFixture
{
protected:
    std::unique_ptr<RealtimeTranscription> makeSession()
    {
        // The flag true is what the server later sees as lightFormatting=true in the request
        // target.
        QNetworkRequest request(realtimeSpeechUrl(server().baseUrl(), true));
        request.setSslConfiguration(trustingSsl());
        return std::make_unique<RealtimeTranscription>(
            std::make_unique<SpeechWebSocket>(request, clock), QStringList{QStringLiteral("声笺")},
            [this](const QString& text) { texts.append(text); }, [this] { ++unavailable; }, [this] { ++ready; }, clock);
    }

    ManualClock clock;
    // Lives in the fixture so that it is installed before a test makes its session and still there
    // when that session is destroyed.
    RealtimeSpeechLog log;
    QStringList texts;
    int unavailable = 0;
    int ready = 0;
};

TEST_F(SpeechWebSocketTest, StreamsOverTlsAndClosesGoingAway)
{
    StreamScript script;
    script.finalText = QStringLiteral("你好，世界");
    server().scriptStream(script);
    auto session = makeSession();
    const auto sink = session->audioSink();
    // These three are offered before the test has waited for ready, the fourth one after. The
    // server must receive all four in order, so early audio has to wait behind the start message.
    for (int i = 0; i < 3; ++i)
        sink(chunk(i));
    ASSERT_TRUE(waitUntil([&] { return ready == 1; }));
    sink(chunk(3));

    const TaskOutcome<QString> outcome = runTask(session->complete(12));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, QStringLiteral("你好，世界"));
    EXPECT_EQ(unavailable, 0);
    // The close reaches the server on its own time, possibly after complete() has returned, so the
    // record is read only once it is marked closed.
    ASSERT_TRUE(waitUntil([&] { return !server().streams().isEmpty() && server().streams().first().closed; }));

    const StreamRecord stream = server().streams().first();
    EXPECT_EQ(stream.target, QStringLiteral("/api/client/asr/stream?lightFormatting=true"));
    EXPECT_EQ(stream.start.value(u"commonWords"), QJsonValue(QJsonArray{QStringLiteral("声笺")}));
    EXPECT_EQ(stream.audioFrames, (QList<QByteArray>{chunk(0), chunk(1), chunk(2), chunk(3)}));
    EXPECT_TRUE(stream.endReceived);
    EXPECT_EQ(stream.textFrames.last(), QByteArray(R"({"type":"end"})"));
    // In the WebSocket standard 1001 means "going away".
    EXPECT_EQ(stream.clientCloseCode, 1001);
    EXPECT_EQ(RealtimeSpeechLog::linesStartingWith(QStringLiteral("realtime.socket.connected")),
              QStringList{QStringLiteral("realtime.socket.connected httpStatus=101")});
    EXPECT_TRUE(RealtimeSpeechLog::linesStartingWith(QStringLiteral("realtime.socket.failed")).isEmpty());
}

TEST_F(SpeechWebSocketTest, FailuresAreLoggedOnceAndReportedOnce)
{
    struct Row
    {
        const char* name;
        StreamScript script;
        // Compared with the end of the logged line, so the first row leaves the domain and code of
        // a refused handshake open, while the second fixes the whole line.
        QString failureLine;
    };
    StreamScript refused;
    refused.handshake = StreamScript::Handshake::Refuse;
    refused.refusalStatus = 401;
    StreamScript closing;
    closing.ending = StreamScript::Ending::Close;
    closing.endingAt = StreamScript::EndingAt::Start;
    closing.closeCode = 1011;
    const QList<Row> rows = {
        {"handshake refused", refused, QStringLiteral("httpStatus=401 connected=false")},
        {"service closes before the final", closing,
         QStringLiteral("realtime.socket.failed domain=QWebSocketProtocol code=1011 httpStatus=101 connected=true")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().reset();
        // Empties the shared lines, so the count of one failure below belongs to this row alone.
        // The session is declared later and so destroyed first, while this log still listens.
        RealtimeSpeechLog rowLog;
        unavailable = 0;
        server().scriptStream(row.script);
        auto session = makeSession();
        ASSERT_TRUE(waitUntil([&] { return unavailable > 0; }));
        // The stream has already failed, so complete() must pass on an error without causing a
        // second report or a second log line.
        const TaskOutcome<QString> outcome = runTask(session->complete(12));
        EXPECT_TRUE(outcome.error);
        EXPECT_EQ(unavailable, 1);
        const QStringList failures = RealtimeSpeechLog::linesStartingWith(QStringLiteral("realtime.socket.failed"));
        ASSERT_EQ(failures.size(), 1) << failures.join(u'\n').toStdString();
        EXPECT_TRUE(failures.first().endsWith(row.failureLine)) << failures.first().toStdString();
    }
}

TEST_F(SpeechWebSocketTest, AHandshakeWithoutAnswerTimesOut)
{
    server().holdNextConnections(1);
    auto session = makeSession();
    // Stops one millisecond short of the limit; the next advance reaches it exactly.
    clock.advance(SpeechWebSocket::defaultHandshakeTimeout - 1ms);
    EXPECT_EQ(unavailable, 0);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return unavailable > 0; }));
    EXPECT_EQ(ready, 0);
    const QStringList failures = RealtimeSpeechLog::linesStartingWith(QStringLiteral("realtime.socket.failed"));
    ASSERT_EQ(failures.size(), 1);
    // No answer was received, so the status is 0, where a refused handshake logs the status it was
    // given.
    EXPECT_EQ(failures.first(),
              QStringLiteral("realtime.socket.failed domain=QAbstractSocket code=5 httpStatus=0 connected=false"));
}

TEST_F(SpeechWebSocketTest, CancelMidStreamLogsNoFailure)
{
    StreamScript silent;
    silent.ending = StreamScript::Ending::Silent;
    server().scriptStream(silent);
    auto session = makeSession();
    session->audioSink()(chunk(0));
    // Waits until audio has reached the server, so that the cancel meets an open stream and not a
    // handshake.
    ASSERT_TRUE(
        waitUntil([&] { return !server().streams().isEmpty() && !server().streams().first().audioFrames.isEmpty(); }));
    session->cancel();
    ASSERT_TRUE(waitUntil([&] { return server().streams().first().closed; }));
    EXPECT_EQ(server().streams().first().clientCloseCode, 1001);
    EXPECT_EQ(unavailable, 0);
    EXPECT_TRUE(RealtimeSpeechLog::linesStartingWith(QStringLiteral("realtime.socket.failed")).isEmpty());
}

// A service that completes the WebSocket handshake and then reads nothing more, as over a network
// that has stalled: once the kernel's buffers are full, whatever is sent stays in the client.
class StalledService
{
public:
    StalledService()
    {
        // Port 0 lets the system choose a free port, which url() reads back afterwards.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // The handshake must be answered once only; a second reply would land in the
                // middle of the WebSocket frames.
                if (socket->property("answered").toBool())
                    return;
                // Peeking leaves the request in the socket's buffer. Nothing here ever takes it
                // out, so with the limit set below the buffer stays full and reading from the
                // kernel stops.
                const QByteArray request = socket->peek(socket->bytesAvailable());
                // The request may arrive in pieces; the empty line marks the end of its headers.
                if (!request.contains("\r\n\r\n"))
                    return;
                socket->setProperty("answered", true);
                QByteArray key;
                for (const QByteArray& line : request.split('\n'))
                    if (line.toLower().startsWith("sec-websocket-key:"))
                        key = line.mid(line.indexOf(':') + 1).trimmed();
                // The reply the WebSocket standard asks for: the client's key with a fixed string
                // appended, hashed with SHA-1 and written as Base64. The client rejects the
                // handshake if it doesn't match.
                const QByteArray accept =
                    QCryptographicHash::hash(QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                             QCryptographicHash::Sha1)
                        .toBase64();
                socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " +
                              accept + "\r\n\r\n");
                // Qt stops taking data from the kernel once this little is buffered and unread.
                socket->setReadBufferSize(1);
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
};

// Audio that can't leave piles up in the session's bounded queue, not in the socket: the stream
// ends (and the recording falls back to the upload) instead of holding ever more memory.
TEST(SpeechWebSocketBackPressure, AServiceThatReadsNothingEndsTheStreamInsteadOfBufferingWithoutEnd)
{
    // The service and the counters are declared before the session, so they are still alive while
    // the session is being destroyed.
    StalledService service;
    ManualClock clock;
    int ready = 0;
    int unavailable = 0;
    RealtimeTranscription session(
        std::make_unique<SpeechWebSocket>(QNetworkRequest(service.url()), clock), {}, [](const QString&) {},
        [&] { ++unavailable; }, [&] { ++ready; }, clock);
    ASSERT_TRUE(waitUntil([&] { return ready == 1; }));

    // About 60 MB of audio, far beyond what the kernel buffers on a loopback connection.
    const auto sink = session.audioSink();
    // An upper limit only, 100000 times 640 bytes. The loop normally ends as soon as the session
    // reports unavailable.
    constexpr int chunks = 100000;
    int offered = 0;
    while (unavailable == 0 && offered < chunks) {
        sink(chunk(offered++ % 26));
        // The event loop gets a turn after every 64 chunks, so that the session can send. A burst
        // of 64 can't fill the 512 places by itself; the queue fills only when sending stops
        // making progress.
        if (offered % 64 == 0)
            QCoreApplication::processEvents();
    }
    waitUntil([&] { return unavailable > 0; }, 1000);
    EXPECT_EQ(unavailable, 1) << offered << " chunks offered";
    const TaskOutcome<QString> outcome = runTask(session.complete(12));
    EXPECT_TRUE(outcome.error);
    EXPECT_EQ(unavailable, 1);
}

TEST(RealtimeSpeechUrlTest, SchemePathAndQuery)
{
    // The scheme turns from https to wss. The second case shows that the port and the base path
    // are kept, that the slash at the end of "/base/" is not doubled, and that the query of the
    // base address is replaced.
    EXPECT_EQ(realtimeSpeechUrl(QUrl(QStringLiteral("https://api.example.com")), false),
              QUrl(QStringLiteral("wss://api.example.com/api/client/asr/stream?lightFormatting=false")));
    EXPECT_EQ(realtimeSpeechUrl(QUrl(QStringLiteral("https://127.0.0.1:8443/base/?x=1")), true),
              QUrl(QStringLiteral("wss://127.0.0.1:8443/base/api/client/asr/stream?lightFormatting=true")));
}

} // namespace
