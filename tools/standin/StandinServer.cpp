#include "StandinServer.h"

#include "HoldingSslServer.h"
#include "StandinWire.h"
#include "StreamSession.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

Q_LOGGING_CATEGORY(standinLog, "zovevide.standin")

QString relative(const QString& path)
{
    // Scripts and requests both pass through here, so "/a/b" and "a/b" name the same route. One
    // leading slash goes, no more.
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

} // namespace

bool StandinServer::routeMatches(const QString& pattern, const QString& route)
{
    if (pattern == route)
        return true;
    if (!pattern.endsWith(QLatin1String("/*")))
        return false;
    const QString prefix = pattern.chopped(1);
    return route.startsWith(prefix) && route.size() > prefix.size() && !route.mid(prefix.size()).contains(u'/');
}

void StandinServer::logRequest(const RecordedRequest& request, const QByteArray& status)
{
    // The path only: queries may carry sign-in state.
    if (request.hasHeader("If-None-Match"))
        qCInfo(standinLog).noquote() << request.method << request.path << status
                                     << "If-None-Match:" << request.header("If-None-Match");
    else
        qCInfo(standinLog).noquote() << request.method << request.path << status;
}

StandinServer::StandinServer(QObject* parent)
    : QAbstractHttpServer(parent), m_transcript(kDefaultTranscript), m_reply(kDefaultReply)
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &StandinServer::onNewWebSocket);
}

StandinServer::~StandinServer() = default;

bool StandinServer::listenTls(const QString& certificatePath, const QString& keyPath, quint16 port)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath, QSsl::Pem);
    if (certificates.isEmpty()) {
        m_error = QStringLiteral("no PEM certificate in %1").arg(certificatePath);
        return false;
    }
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read %1: %2").arg(keyPath, keyFile.errorString());
        return false;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        m_error = QStringLiteral("no usable PEM private key in %1").arg(keyPath);
        return false;
    }
    return listenTls(certificates.first(), key, port);
}

bool StandinServer::listenTls(const QSslCertificate& certificate, const QSslKey& key, quint16 port)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Our own listener rather than sslSetup() + listen(), so that chosen connections can be held.
    auto* listener = new HoldingSslServer(this);
    listener->setSslConfiguration(configuration);
    if (!listener->listen(QHostAddress::LocalHost, port)) {
        m_error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(listener->errorString());
        delete listener;
        return false;
    }
    // Set only once listening has worked, so a failed attempt leaves port() as it was. bind()
    // needs a server that is already listening.
    m_listener = listener;
    bind(listener);
    return true;
}

quint16 StandinServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

QUrl StandinServer::baseUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port()));
}

void StandinServer::script(const QByteArray& method, const QString& path, const StandinReply& reply)
{
    const QString route = relative(path);
    // A second reply for the same method and path joins the queue of the first, and takeScripted()
    // hands them out in that order, once each.
    for (ScriptedRoute& scripted : m_scripts) {
        if (scripted.method == method && scripted.path == route) {
            scripted.replies.enqueue(reply);
            return;
        }
    }
    ScriptedRoute scripted{method, route, {}};
    scripted.replies.enqueue(reply);
    m_scripts.append(scripted);
}

void StandinServer::scriptStream(const StreamScript& script)
{
    m_streamScripts.enqueue(script);
}

void StandinServer::clearScripts()
{
    m_scripts.clear();
    m_streamScripts.clear();
    m_packageReplies.clear();
}

void StandinServer::holdNextConnections(int count)
{
    if (m_listener)
        m_listener->holdNextConnections(count);
}

QList<RecordedRequest> StandinServer::requestsTo(const QString& path) const
{
    // Recorded paths keep their percent-encoding and leading slash, so the wanted path must be
    // encoded too. Wildcards aren't understood here.
    const QString wanted = QLatin1Char('/') + relative(path);
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : m_requests) {
        if (request.path == wanted)
            matching.append(request);
    }
    return matching;
}

QList<StreamRecord> StandinServer::streams() const
{
    QList<StreamRecord> snapshots;
    for (const auto& record : m_streams)
        snapshots.append(*record);
    return snapshots;
}

void StandinServer::clearRecords()
{
    m_requests.clear();
    m_streams.clear();
    m_asrUploads.clear();
    m_doverevidRequests.clear();
}

bool StandinServer::hasOpenConnections() const
{
    const QList<QTcpSocket*> sockets = findChildren<QTcpSocket*>();
    return std::any_of(sockets.cbegin(), sockets.cend(),
                       [](const QTcpSocket* socket) { return socket->state() != QAbstractSocket::UnconnectedState; });
}

void StandinServer::closeConnections()
{
    // abort() closes at once and discards data not yet written, so a client can see a reply cut
    // short.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        socket->abort();
}

void StandinServer::reset()
{
    // The listener and open connections stay as they are, so baseUrl() holds across a reset.
    clearScripts();
    clearRecords();
    m_acceptedStreams.clear();
    m_heldBodies.clear();
    m_accessTokens.clear();
    m_refreshTokens.clear();
    m_library.clear();
    m_content.reset();
    m_updatePackage.reset();
    m_trustedUpdateHost = kDefaultTrustedUpdateHost;
    m_loginSessions.clear();
    m_lastLoginSessionId.clear();
    m_transcript = kDefaultTranscript;
    m_reply = kDefaultReply;
    m_qrHost = kDefaultQrHost;
    m_qrPageScansItself = false;
    m_loginLifetimeSeconds = kDefaultLoginLifetimeSeconds;
    m_loginPollIntervalSeconds = kDefaultLoginPollIntervalSeconds;
}

bool StandinServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    RecordedRequest record;
    record.method = methodName(request.method());
    record.path = request.url().path(QUrl::FullyEncoded);
    record.query = request.url().query(QUrl::FullyEncoded);
    record.headers = request.headers();
    record.body = request.body();
    record.webSocketUpgrade = request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    // Recorded before anything is decided, so requests that are refused, dropped or stalled show
    // up too.
    m_requests.append(record);
    Q_EMIT requestReceived(record);

    const QString route = relative(record.path);
    if (record.webSocketUpgrade) {
        // Returning false makes the server call missingHandler() and close; true hands the socket over to
        // the WebSocket server, so nothing may be written here.
        if (route != kStreamPath) {
            // missingHandler() gets no reason for the refusal, so the status waits in this member
            // until it runs.
            m_refusalStatus = 404;
            logRequest(record, QByteArray::number(m_refusalStatus));
            return false;
        }
        // A script is used up by a refusal as well as by an accepted stream, but not by an upgrade
        // on another path. With none queued, a default StreamScript applies.
        const StreamScript script = m_streamScripts.isEmpty() ? StreamScript() : m_streamScripts.dequeue();
        if (script.handshake == StreamScript::Handshake::Refuse) {
            m_refusalStatus = script.refusalStatus;
            logRequest(record, QByteArray::number(m_refusalStatus));
            return false;
        }
        logRequest(record, "101");
        auto streamRecord = std::make_shared<StreamRecord>();
        streamRecord->target = record.target();
        m_streams.append(streamRecord);
        // The socket doesn't exist yet. onNewWebSocket() takes entries from the front, so script
        // and socket match only as long as upgrades finish in the order they were accepted.
        m_acceptedStreams.enqueue({script, streamRecord});
        return true;
    }

    const std::optional<StandinReply> scripted = takeScripted(record.method, route);
    const StandinReply reply = scripted ? *scripted : defaultReply(record, route);
    logRequest(record, reply.drop    ? QByteArray("dropped")
                       : reply.stall ? QByteArray("stalled")
                                     : QByteArray::number(reply.status));
    deliver(reply, socket);
    // Also true for a stalled or dropped reply: false would bring in missingHandler(), which would
    // write an answer.
    return true;
}

void StandinServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    // Cleared after use so that a status doesn't carry over to the next refusal; 0 stands for none
    // and gives 404.
    const int status = m_refusalStatus ? m_refusalStatus : 404;
    m_refusalStatus = 0;
    StandinReply reply = StandinReply::json(
        status, QJsonObject{{QStringLiteral("message"), QStringLiteral("请求被拒绝（HTTP %1）。").arg(status)}});
    reply.headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
    StandinWire::write(reply, socket);
}

std::optional<StandinReply> StandinServer::takeScripted(const QByteArray& method, const QString& route)
{
    for (const bool exact : {true, false}) {
        for (ScriptedRoute& scripted : m_scripts) {
            const bool matches = exact ? scripted.path == route : routeMatches(scripted.path, route);
            if (scripted.method == method && matches && !scripted.replies.isEmpty())
                return scripted.replies.dequeue();
        }
    }
    return std::nullopt;
}

void StandinServer::deliver(const StandinReply& reply, QTcpSocket* socket)
{
    // The checks go by precedence: stall beats holdBody, which beats trickling. delayMs comes last
    // and so bears only on replies that go through StandinWire::write().
    if (reply.stall)
        return;
    if (reply.holdBody) {
        socket->write(StandinWire::head(reply));
        m_heldBodies.append({socket, StandinWire::body(reply)});
        return;
    }
    // A body from a file paces itself, trickled or not.
    if (reply.trickleBytes > 0 && !reply.drop && !reply.truncate && !reply.file) {
        socket->write(StandinWire::head(reply));
        trickle(reply, socket);
        return;
    }
    if (reply.delayMs <= 0) {
        StandinWire::write(reply, socket);
        return;
    }
    // The client may give up (time-out, cancellation) before the delay ends and take its socket with it.
    QPointer<QTcpSocket> guard(socket);
    // The reply is captured by value because this call has returned by then; with this as context,
    // the timer won't fire after the server is gone.
    QTimer::singleShot(reply.delayMs, this, [guard, reply] {
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            StandinWire::write(reply, guard.data());
    });
}

void StandinServer::trickle(const StandinReply& reply, QTcpSocket* socket)
{
    auto* timer = new QTimer(this);
    QPointer<QTcpSocket> guard(socket);
    // The lambda's captures are const, so the remaining bytes sit behind a shared pointer. With 10
    // bytes and trickleBytes 4, the ticks write 4, 4 and 2, and the third also ends the body; the
    // first piece waits one interval.
    auto rest = std::make_shared<QByteArray>(StandinWire::body(reply));
    connect(timer, &QTimer::timeout, timer, [timer, guard, rest, reply] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
            timer->deleteLater();
            return;
        }
        guard->write(rest->left(reply.trickleBytes));
        rest->remove(0, reply.trickleBytes);
        if (rest->isEmpty()) {
            StandinWire::finishBody(reply, guard.data());
            timer->deleteLater();
        }
    });
    timer->start(reply.trickleIntervalMs);
}

void StandinServer::releaseHeldBody(qsizetype bytes)
{
    // Replies whose client has gone are skipped, or they would block the ones behind them.
    while (!m_heldBodies.isEmpty() && !m_heldBodies.first().socket)
        m_heldBodies.removeFirst();
    if (m_heldBodies.isEmpty())
        return;
    HeldBody& held = m_heldBodies.first();
    // Only the oldest held reply is fed. With 10 bytes left, 4 sends 4 and keeps 6; a later 100
    // sends those 6 and takes the entry out, with the surplus not passed on to the next reply.
    held.socket->write(held.rest.left(bytes));
    held.rest.remove(0, bytes);
    if (held.rest.isEmpty())
        m_heldBodies.removeFirst();
}

void StandinServer::onNewWebSocket()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket)
            return;
        AcceptedStream accepted =
            m_acceptedStreams.isEmpty() ? AcceptedStream{StreamScript(), nullptr} : m_acceptedStreams.dequeue();
        // No entry was waiting, for example after reset() emptied the queue, so the record is made
        // here from the URL; dropping scheme and authority leaves path and query.
        if (!accepted.record) {
            accepted.record = std::make_shared<StreamRecord>();
            accepted.record->target =
                socket->requestUrl().toString(QUrl::FullyEncoded | QUrl::RemoveScheme | QUrl::RemoveAuthority);
            m_streams.append(accepted.record);
        }
        // The position is fixed now and reported with streamClosed() later. It matches streams()
        // until clearRecords() empties the list.
        const int index = int(m_streams.indexOf(accepted.record));
        auto* session = new StreamSession(std::move(socket), accepted.script, m_transcript, accepted.record, this);
        connect(session, &StreamSession::closed, this, [this, index] { Q_EMIT streamClosed(index); });
    }
}
