#include "api/core/APITransport.h"

#include "api/core/APIError.h"
#include "api/core/ServiceTrust.h"
#include "api/core/TransportError.h"
#include "domain/core/BuildSettings.h"
#include "domain/core/Clock.h"
#include "domain/core/DecodingError.h"
#include "domain/core/Logging.h"
#include "platform/storage/DeviceIdentity.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <algorithm>
#include <exception>
#include <memory>

#include <qcoro/qcoronetworkreply.h>

using namespace std::chrono_literals;

namespace {

constexpr auto defaultTimeout = 20s;
// The direct session's limit for a whole transfer, however steadily the bytes arrive.
constexpr auto directResourceTimeout = 45s;
// What a streamed reply may hold before we hand it on: enough for a steady stream, and small
// enough that the running count, not Qt's buffer, decides how much of an overlong body is read.
constexpr qint64 streamBufferSize = 64 * 1024;

struct DeleteLater
{
    void operator()(QObject* object) const { object->deleteLater(); }
};

[[noreturn]] void throwCancelled()
{
    throw TransportError(TransportError::Kind::cancelled);
}

// What is left of a whole-transfer limit that began at `started`; none left is a time-out.
std::chrono::milliseconds remainingOf(std::chrono::milliseconds limit, std::chrono::nanoseconds started,
                                      const Clock& clock)
{
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(limit - (clock.monotonicNow() - started));
    if (remaining <= 0ms)
        throw TransportError(TransportError::Kind::timedOut, QStringLiteral("whole transfer took too long"));
    return remaining;
}

// Aborts a reply that makes no progress for `idle` (as Qt's transfer time-out would, but on the
// injected clock) and, when given, one whose whole transfer takes longer than `whole`. Its pending
// timers die with it.
class TransferWatch : public QObject
{
public:
    enum class Expiry { none, idle, whole };

    TransferWatch(Clock& clock, QNetworkReply* reply, std::chrono::milliseconds idle,
                  std::optional<std::chrono::milliseconds> whole)
        : m_clock(clock), m_reply(reply), m_idle(idle)
    {
        if (idle > 0ms) {
            progressed();
            // Progress only moves the deadline; the one pending timer re-arms itself when it finds
            // the deadline moved, so a large upload does not leave a timer per chunk. Qt holds
            // back download progress for 100 ms after each report, but not readyRead.
            connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64, qint64) { progressed(); });
            connect(reply, &QNetworkReply::readyRead, this, &TransferWatch::progressed);
            armIdle(idle);
        }
        if (whole)
            m_clock.singleShot(*whole, this, [this] { expire(Expiry::whole); });
    }

    Expiry expiry() const { return m_expiry; }

private:
    void progressed() { m_idleDeadline = m_clock.monotonicNow() + m_idle; }

    void armIdle(std::chrono::milliseconds delay)
    {
        m_clock.singleShot(delay, this, [this] {
            const std::chrono::nanoseconds remaining = m_idleDeadline - m_clock.monotonicNow();
            if (remaining > 0ns)
                armIdle(std::chrono::ceil<std::chrono::milliseconds>(remaining));
            else
                expire(Expiry::idle);
        });
    }

    void expire(Expiry expiry)
    {
        if (m_expiry != Expiry::none)
            return;
        m_expiry = expiry;
        // The awaiting coroutine resumes inside abort() and may delete this watch: touch nothing after it.
        m_reply->abort();
    }

    Clock& m_clock;
    QNetworkReply* m_reply;
    std::chrono::milliseconds m_idle;
    std::chrono::nanoseconds m_idleDeadline{0};
    Expiry m_expiry = Expiry::none;
};

bool isSuccess(const QNetworkReply& reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
}

// A download's body on its way to the caller's sink. Shared by the awaiting coroutine and the
// reply's handler, which may run on after the coroutine has ended.
struct BodyStream
{
    BodyStream(APITransport::BodySink bodySink, qint64 bodyLimit) : sink(std::move(bodySink)), limit(bodyLimit) {}

    // Hands what has arrived to the sink (only a success's body; any other is dropped). False once
    // the transfer must end: the body went past the limit, or the sink failed.
    bool take(QNetworkReply& reply)
    {
        while (!failure && !exceededLimit && reply.bytesAvailable() > 0) {
            // One byte past the limit is enough to know; nothing beyond it is read.
            const QByteArray data = reply.read(std::min(reply.bytesAvailable(), limit + 1 - received));
            received += data.size();
            QByteArrayView piece(data);
            if (received > limit) {
                exceededLimit = true;
                piece.chop(received - limit);
            }
            if (piece.isEmpty() || !isSuccess(reply))
                continue;
            try {
                sink(piece);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        return !failure && !exceededLimit;
    }

    APITransport::BodySink sink;
    qint64 limit;
    qint64 received = 0;
    bool exceededLimit = false;
    std::exception_ptr failure;
};

// Watches a reply held whole for a body beyond `limit`, declared or arriving, and ends the exchange at the first
// sign of one. Shared by the awaiting coroutine and the reply's handlers.
struct BodyBound
{
    explicit BodyBound(qint64 bodyLimit) : limit(bodyLimit) {}

    void judge(QNetworkReply& reply)
    {
        if (exceeded)
            return;
        // A compressed body's declared length is not what it inflates to: only what arrives counts then.
        const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
        const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed();
        const bool encoded = !encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0;
        exceeded = reply.bytesAvailable() > limit || (!encoded && declared.isValid() && declared.toLongLong() > limit);
        if (!exceeded || !reply.isRunning())
            return;
        // Ended on the next turn of the event loop, never inside the reply's own signal: the awaiting coroutine
        // resumes inside abort(), and its caller may let the reply go at once.
        QNetworkReply* const raw = &reply;
        QMetaObject::invokeMethod(
            raw, [raw] { raw->abort(); }, Qt::QueuedConnection);
    }

    qint64 limit;
    bool exceeded = false;
};

// One request's reply, and where it redirects to (resolved; empty for any other answer).
struct Hop
{
    APITransport::Reply reply;
    QUrl redirectTarget;
};

// Counts an exchange while it runs.
class InFlight
{
public:
    explicit InFlight(int& count) : m_count(count) { ++m_count; }
    ~InFlight() { --m_count; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    int& m_count;
};

void requireHttps(const QUrl& url)
{
    if (!url.isValid() || url.scheme().compare(u"https", Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        throw TransportError(TransportError::Kind::invalidUrl);
}

// One request and its reply, without recovery or redirects, on `manager`. Aborted by the
// cancellation and the watch's time-outs. With `stream`, the body goes there as it arrives and the
// reply holds none.
QCoro::Task<Hop> exchange(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray method, QByteArray body,
                          Clock& clock, std::chrono::milliseconds idle, std::optional<std::chrono::milliseconds> whole,
                          CancellationToken cancellation, std::shared_ptr<BodyStream> stream, qint64 bodyLimit = 0)
{
    // A method that carries a body sends one even when it is empty: without data Qt sends neither
    // "Content-Length" nor "Transfer-Encoding", and servers that require the length answer 411.
    const bool carriesBody = method == "POST" || method == "PUT" || method == "PATCH";
    // HTTP/1.1 only: Qt queues other requests to a host behind a connection that may turn out to be HTTP/2,
    // and one aborted while connecting left them waiting for their whole time-out.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(body.isEmpty() && !carriesBody
                                                                ? manager.sendCustomRequest(request, method)
                                                                : manager.sendCustomRequest(request, method, body));

    QNetworkReply* const raw = reply.get();
    const auto cancelled = std::make_shared<bool>(false);
    cancellation.onCancelled(raw, [raw, cancelled] {
        *cancelled = true;
        if (raw->isRunning())
            raw->abort();
    });
    // Made before the body's handler is connected, so that an arrival counts as progress first.
    const TransferWatch watch(clock, raw, idle, whole);
    if (stream) {
        raw->setReadBufferSize(streamBufferSize);
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, stream] {
            // Ended on the next turn of the event loop, never inside the reply's own signal: the
            // awaiting coroutine resumes inside abort(), and its caller may let the reply go at once.
            if (!stream->take(*raw))
                QMetaObject::invokeMethod(
                    raw, [raw] { raw->abort(); }, Qt::QueuedConnection);
        });
    }

    std::shared_ptr<BodyBound> bound;
    if (!stream && bodyLimit > 0) {
        bound = std::make_shared<BodyBound>(bodyLimit);
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, bound] { bound->judge(*raw); });
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, bound] { bound->judge(*raw); });
    }

    co_await raw;
    // An abort of a reply whose error has come but not its end (a cancellation between the two) ends it twice, and
    // the await's connection (its context is the reply) would resume this coroutine again, by then gone.
    QObject::disconnect(raw, &QNetworkReply::finished, raw, nullptr);

    if (bound)
        bound->judge(*raw);
    if (*cancelled || cancellation.isCancelled())
        throwCancelled();
    if (stream && stream->failure)
        std::rethrow_exception(stream->failure);
    if (watch.expiry() == TransferWatch::Expiry::whole)
        throw TransportError(TransportError::Kind::timedOut, QStringLiteral("whole transfer took too long"));
    if (watch.expiry() == TransferWatch::Expiry::idle)
        throw TransportError(TransportError::Kind::timedOut, QStringLiteral("no progress within the time-out"));
    const QNetworkReply::NetworkError error = raw->error();
    // Errors below the content range are failures of the connection itself; above it Qt only
    // names the HTTP status, which we classify ourselves. A body cut off at its limit was our abort.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied &&
        !(stream && stream->exceededLimit) && !(bound && bound->exceeded))
        throw TransportError::fromNetworkError(error, raw->errorString());
    Hop hop;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        hop.reply.status = status.toInt();
    if (stream) {
        stream->take(*raw);
        if (stream->failure)
            std::rethrow_exception(stream->failure);
    } else if (bound && bound->exceeded) {
        hop.reply.exceededLimit = true;
    } else {
        hop.reply.body = raw->readAll();
    }
    const QUrl target = raw->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (hop.reply.status && *hop.reply.status >= 300 && *hop.reply.status <= 399 && target.isValid())
        hop.redirectTarget = raw->url().resolved(target);
    co_return hop;
}

// Whether the rule lets the hop's redirect be followed, `followed` having been followed before it.
bool follows(const APITransport::RedirectRule& rule, const Hop& hop, int followed)
{
    const QUrl& target = hop.redirectTarget;
    if (target.isEmpty())
        return false;
    if (followed < rule.limit && target.scheme().compare(u"https", Qt::CaseInsensitive) == 0 &&
        !target.host().isEmpty() && rule.accepts && rule.accepts(target))
        return true;
    // The host alone: a path or query may carry more than a log line should.
    qCWarning(lcApi) << "redirect not followed, to" << target.host() << "after" << followed << "redirects";
    return false;
}

// Points the request at the redirect's target, as the rule's comment tells.
void redirect(QNetworkRequest& request, QByteArray& method, QByteArray& body, const Hop& hop)
{
    request.setUrl(hop.redirectTarget);
    const int status = *hop.reply.status;
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body.clear();
        request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    }
}

} // namespace

void APITransport::Request::refuseRedirects()
{
    redirects.reset();
    network.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

void APITransport::Request::followRedirects(RedirectRule rule)
{
    redirects = std::move(rule);
    network.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

void APITransport::Request::setJsonBody(const QJsonObject& object)
{
    body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    network.setRawHeader("Content-Type", "application/json");
}

APITransport::APITransport(Configuration configuration, Clock& clock, RecoverAuthorization recoverAuthorization,
                           QObject* parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_clock(clock),
      m_recoverAuthorization(std::move(recoverAuthorization)), m_session(new QNetworkAccessManager(this)),
      m_directSession(new QNetworkAccessManager(this))
{
    m_directSession->setProxy(QNetworkProxy::NoProxy);
}

APITransport::~APITransport() = default;

QUrl APITransport::productionBaseURL()
{
    return Configuration::standard().baseURL;
}

QSslConfiguration APITransport::tlsConfiguration() const
{
    if (!m_tlsConfiguration)
        m_tlsConfiguration = ServiceTrust::tlsConfiguration(m_configuration.extraCaCertificatesFile);
    return *m_tlsConfiguration;
}

APITransport::Request APITransport::baseRequest(const QString& path, const QByteArray& method, bool authorized) const
{
    Request request;
    request.network = QNetworkRequest(m_configuration.baseURL.resolved(QUrl(path)));
    request.method = method;
    request.timeout = defaultTimeout;
    QNetworkRequest& n = request.network;
    n.setRawHeader("Accept", "application/json");
    n.setRawHeader("User-Agent", QByteArray("Zovevide-macOS/") + BuildSettings::clientVersion);
    n.setRawHeader("X-Zovevide-Device", DeviceIdentity::shared().value().toUtf8());
    n.setRawHeader("X-Zovevide-Client", clientKind);
    // Every call carries the device identifier, some the token or what the user wrote: none goes on to the
    // host a redirect names.
    request.refuseRedirects();
    // Our managers keep no cache, so every request already goes to the origin; Qt's own
    // "always network" setting would add a "Pragma" header the service is not sent otherwise.
    if (authorized) {
        n.setRawHeader("Cache-Control", "no-cache");
        if (accessToken && !accessToken->isEmpty())
            n.setRawHeader("Authorization", "Bearer " + accessToken->toUtf8());
    }
    return request;
}

QCoro::Task<APITransport::Reply> APITransport::send(Request request, Session session, CancellationToken cancellation)
{
    checkCancelled(cancellation);
    requireHttps(request.network.url());

    QNetworkRequest networkRequest = request.network;
    networkRequest.setSslConfiguration(tlsConfiguration());
    // Every chunk that leaves is progress for the time-out; Qt would report at most one per 100 ms.
    networkRequest.setAttribute(QNetworkRequest::EmitAllUploadProgressSignalsAttribute, true);
    QNetworkAccessManager& manager = session == Session::direct ? *m_directSession : *m_session;
    const std::chrono::nanoseconds started = m_clock.monotonicNow();
    for (int followed = 0;; ++followed) {
        std::optional<std::chrono::milliseconds> whole;
        // One limit for the whole transfer, redirects included.
        if (session == Session::direct)
            whole = remainingOf(directResourceTimeout, started, m_clock);
        const InFlight counted(m_inFlight);
        Hop hop = co_await exchange(manager, networkRequest, request.method, request.body, m_clock, request.timeout,
                                    whole, cancellation, nullptr, request.bodyLimit);
        if (!request.redirects || !follows(*request.redirects, hop, followed))
            co_return std::move(hop.reply);
        redirect(networkRequest, request.method, request.body, hop);
    }
}

QCoro::Task<APITransport::DownloadReply> APITransport::download(Download download, BodySink sink,
                                                                CancellationToken cancellation)
{
    checkCancelled(cancellation);
    requireHttps(download.url);

    QNetworkRequest request(download.url);
    request.setSslConfiguration(tlsConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Qt asks for a compressed body and inflates it unless the request names an encoding itself: the limit and
    // whatever checks the file afterwards must see the bytes that were served.
    request.setRawHeader("Accept-Encoding", "identity");
    QByteArray method("GET");
    QByteArray body;
    const std::chrono::nanoseconds started = m_clock.monotonicNow();
    for (int followed = 0;; ++followed) {
        std::optional<std::chrono::milliseconds> whole;
        if (download.transferLimit > 0ms)
            whole = remainingOf(download.transferLimit, started, m_clock);
        const auto stream = std::make_shared<BodyStream>(sink, download.limit);
        const InFlight counted(m_inFlight);
        Hop hop = co_await exchange(*m_session, request, method, body, m_clock, download.timeout, whole, cancellation,
                                    stream);
        if (!download.redirects || !follows(*download.redirects, hop, followed))
            co_return DownloadReply{hop.reply.status, stream->exceededLimit};
        redirect(request, method, body, hop);
    }
}

QCoro::Task<APITransport::Reply> APITransport::sendAuthorizedRequest(Request request, bool authorized, Session session,
                                                                     CancellationToken cancellation)
{
    checkCancelled(cancellation);
    Reply first = co_await send(request, session, cancellation);
    checkCancelled(cancellation);
    if (!authorized || first.status != 401)
        co_return first;
    const QByteArray header = request.network.rawHeader("Authorization");
    if (header.isEmpty())
        co_return first;
    const QString rejected = QString::fromUtf8(header).mid(7);
    if (!canRecoverAuthorization()) {
        invalidate(rejected);
        co_return first;
    }
    const std::optional<QString> newToken = co_await recoverToken(rejected);
    if (!newToken || newToken->isEmpty())
        co_return first;

    checkCancelled(cancellation);
    request.network.setRawHeader("Authorization", "Bearer " + newToken->toUtf8());
    Reply second = co_await send(request, session, cancellation);
    checkCancelled(cancellation);
    if (second.status == 401)
        invalidate(*newToken);
    co_return second;
}

QCoro::Task<std::optional<QString>> APITransport::recoverToken(QString rejectedToken)
{
    bool refused = false;
    std::exception_ptr failure;
    try {
        co_return co_await m_recoverAuthorization(rejectedToken);
    } catch (const APIError& error) {
        refused = error.isServer(401);
        failure = std::current_exception();
    }
    if (refused)
        invalidate(rejectedToken);
    std::rethrow_exception(failure);
}

QCoro::Task<> APITransport::sendIgnoringBody(QString path, QByteArray method, std::optional<QJsonObject> body,
                                             bool authorized, CancellationToken cancellation)
{
    Request request = baseRequest(path, method, authorized);
    if (body)
        request.setJsonBody(*body);
    const Reply reply = co_await send(request, Session::shared, cancellation);
    successBody(reply);
}

void APITransport::invalidate(const QString& token)
{
    // Every call runs on the main thread, so the signal is emitted there too.
    Q_EMIT authorizationInvalidated(token);
}

QString APITransport::apiMessage(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    if (const QJsonValue message = object.value(u"message"); message.isString())
        return message.toString();
    if (const QJsonValue message = object.value(u"errorMessage"); message.isString())
        return message.toString();
    return {};
}

QJsonValue APITransport::parseJson(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(u"the reply is not valid JSON: " + error.errorString());
    if (document.isArray())
        return document.array();
    return document.object();
}

std::optional<QString> APITransport::pathSegment(const QString& value)
{
    if (value.isEmpty() || value == u"." || value == u"..")
        return std::nullopt;
    // toPercentEncoding leaves exactly the unreserved characters (letters, digits, "-._~") alone.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QByteArray APITransport::successBody(const Reply& reply)
{
    if (!reply.status)
        throw APIError::invalidResponse();
    const int status = *reply.status;
    if (status < 200 || status > 299)
        throw APIError::server(status, apiMessage(reply.body));
    return reply.body;
}

void APITransport::checkCancelled(const CancellationToken& cancellation)
{
    if (cancellation.isCancelled())
        throwCancelled();
}
