#include "StandinTestClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QWebSocket>

namespace {

// Samples of 16 bits at 16000 per second on one channel make 32000 bytes for a second of audio.
const QString kStart =
    QStringLiteral(R"({"type":"start","format":"pcm_s16le","sampleRate":16000,"channels":1,"commonWords":["声笺"]})");
const QString kEnd = QStringLiteral(R"({"type":"end"})");

// A recognition WebSocket client that trusts the test CA and keeps every event it receives.
class StreamClient
{
public:
    // The handlers are connected before open() is called, so no event or early error is missed.
    // The lambdas keep a pointer to this object, which therefore has to stay at its address; the
    // socket member already rules out copying.
    explicit StreamClient(const QUrl& base)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            m_events.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        // Qt 6.4 names the signal error(); errorOccurred() came later.
        QObject::connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                         [this](QAbstractSocket::SocketError) { m_error = m_socket.errorString(); });
        QUrl url = base.resolved(QUrl(StandinServer::kStreamPath));
        // The base address is resolved first and its scheme replaced afterwards, which keeps the
        // server's host and port.
        url.setScheme(QStringLiteral("wss"));
        url.setQuery(QStringLiteral("lightFormatting=false"));
        QNetworkRequest request(url);
        // A fixed token that was not issued by the server; the stream accepts it in these tests.
        request.setRawHeader("Authorization", "Bearer token-1");
        // Has to be set before open(), which starts the TLS handshake with the configuration in
        // place.
        m_socket.setSslConfiguration(StandinFixture::trustingSsl());
        m_socket.open(request);
    }

    bool waitConnected()
    {
        return waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }
    // Searches everything received so far, so an event that arrived before the call still counts.
    // Returns false if the wait runs out.
    bool waitForEvent(const QString& type)
    {
        return waitUntil([&] {
            for (const QJsonObject& event : m_events) {
                if (event.value(QLatin1String("type")).toString() == type)
                    return true;
            }
            return false;
        });
    }
    QWebSocket& socket() { return m_socket; }
    const QList<QJsonObject>& events() const { return m_events; }
    QString error() const { return m_error; }

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_events;
    QString m_error;
};

using StandinStreamTest = StandinFixture;

TEST_F(StandinStreamTest, StartAudioEndGivePartialsThenTheFinalText)
{
    // Created before the client so that the close signal cannot be missed.
    QSignalSpy closed(&server(), &StandinServer::streamClosed);
    StreamClient client(server().baseUrl());
    ASSERT_TRUE(client.waitConnected()) << client.error().toStdString();
    client.socket().sendTextMessage(kStart);
    // Half a second of audio each. The different fill bytes make a swapped or merged frame show up
    // in the comparison below.
    const QList<QByteArray> frames = {QByteArray(16000, '\x11'), QByteArray(16000, '\x22')};
    for (const QByteArray& frame : frames)
        client.socket().sendBinaryMessage(frame);
    client.socket().sendTextMessage(kEnd);
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("final")));

    const QList<QJsonObject>& events = client.events();
    // With the default script, two frames lead to three events, the last of them the final text.
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events.at(0).value(QLatin1String("type")).toString(), QStringLiteral("partial"));
    EXPECT_EQ(events.at(2).value(QLatin1String("text")).toString(), StandinServer::kDefaultTranscript);

    client.socket().close(QWebSocketProtocol::CloseCodeGoingAway);
    // The close code reaches the record when the server notices the close, so the record is read
    // after the signal.
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }));
    const StreamRecord record = server().streams().constFirst();
    EXPECT_EQ(record.target, QStringLiteral("/api/client/asr/stream?lightFormatting=false"));
    EXPECT_EQ(record.start.value(QLatin1String("commonWords")).toArray(), QJsonArray{QStringLiteral("声笺")});
    EXPECT_EQ(record.audioFrames, frames);
    EXPECT_TRUE(record.endReceived);
    // The number behind CloseCodeGoingAway.
    EXPECT_EQ(record.clientCloseCode, 1001);
    EXPECT_EQ(server().requestsTo(StandinServer::kStreamPath).constFirst().header("Authorization"), "Bearer token-1");
}

TEST_F(StandinStreamTest, ScriptedEndings)
{
    // A close code of 0 means that the row expects an event with the given type and text. Any
    // other value means that the server ends the connection with that code, and type and text are
    // not looked at.
    struct Row
    {
        const char* name;
        StreamScript script;
        QString expectedType;
        QString expectedText;
        int expectedCloseCode;
    };
    StreamScript error;
    error.ending = StreamScript::Ending::Error;
    error.errorMessage = QStringLiteral("识别服务繁忙");
    StreamScript closing;
    closing.ending = StreamScript::Ending::Close;
    closing.closeCode = 4001;
    StreamScript delayed;
    // Sends one partial, then the final text 150 ms after it is due, which the wait for the event
    // has to bridge.
    delayed.partials = QStringList{QStringLiteral("一")};
    delayed.finalText = QStringLiteral("一二");
    delayed.endingDelayMs = 150;
    const QList<Row> rows = {
        {"error event", error, QStringLiteral("error"), QStringLiteral("识别服务繁忙"), 0},
        {"server close", closing, QString(), QString(), 4001},
        {"delayed final after a scripted partial", delayed, QStringLiteral("final"), QStringLiteral("一二"), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The script must be in place before the next line, because the client connects as soon as
        // it is constructed.
        server().scriptStream(row.script);
        StreamClient client(server().baseUrl());
        ASSERT_TRUE(client.waitConnected()) << client.error().toStdString();
        client.socket().sendTextMessage(kStart);
        client.socket().sendBinaryMessage(QByteArray(320, '\x01'));
        client.socket().sendTextMessage(kEnd);
        if (row.expectedCloseCode) {
            ASSERT_TRUE(waitUntil([&] { return client.socket().state() == QAbstractSocket::UnconnectedState; }));
            EXPECT_EQ(int(client.socket().closeCode()), row.expectedCloseCode);
            continue;
        }
        ASSERT_TRUE(client.waitForEvent(row.expectedType));
        const QJsonObject last = client.events().constLast();
        // Error events carry their text under "message", final events under "text".
        EXPECT_EQ(
            last.value(row.expectedType == QLatin1String("error") ? QLatin1String("message") : QLatin1String("text"))
                .toString(),
            row.expectedText);
    }
}

TEST_F(StandinStreamTest, RefusedHandshakeNames401)
{
    StreamScript refused;
    refused.handshake = StreamScript::Handshake::Refuse;
    server().scriptStream(refused);
    StreamClient client(server().baseUrl());
    // Waits for the error instead of a connection; the socket's error text is where the HTTP
    // status of the refusal appears.
    ASSERT_TRUE(waitUntil([&] { return !client.error().isEmpty(); }));
    EXPECT_TRUE(client.error().contains(QLatin1String("401"))) << client.error().toStdString();
    // A refused handshake never becomes a stream, so there is no record of one.
    EXPECT_TRUE(server().streams().isEmpty());
}

TEST_F(StandinStreamTest, HeldConnectionNeverCompletesTheHandshake)
{
    server().holdNextConnections();
    StreamClient client(server().baseUrl());
    // Expects the wait to run out: for a full second there may be neither a connection nor an
    // error. A passing run therefore takes at least that long.
    EXPECT_FALSE(waitUntil(
        [&] { return client.socket().state() == QAbstractSocket::ConnectedState || !client.error().isEmpty(); }, 1000));
    client.socket().abort();
    // Only the held connection was held.
    StreamClient next(server().baseUrl());
    EXPECT_TRUE(next.waitConnected()) << next.error().toStdString();
}

} // namespace
