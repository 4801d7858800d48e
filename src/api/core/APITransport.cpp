#include "api/core/APITransport.h"

#include "api/core/APIError.h"
#include "api/core/ServiceTrust.h"
#include "api/core/TransportError.h"
#include "domain/core/BuildSettings.h"
#include "domain/core/Clock.h"
#include "domain/core/DecodingError.h"
#include "platform/storage/DeviceIdentity.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <memory>

#include <qcoro/qcoronetworkreply.h>

using namespace std::chrono_literals;

namespace {

constexpr auto defaultTimeout = 20s;
// The direct session's limit for a whole transfer, however steadily the bytes arrive.
constexpr auto directResourceTimeout = 45s;

struct DeleteLater
{
    void operator()(QObject* object) const { object->deleteLater(); }
};

[[noreturn]] void throwCancelled()
{
    throw TransportError(TransportError::Kind::cancelled);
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

} // namespace

void APITransport::Request::refuseRedirects()
{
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
    // Our managers keep no cache, so every request already goes to the origin; Qt's own
    // "always network" setting would add a "Pragma" header the service is not sent otherwise.
    if (authorized) {
        request.refuseRedirects();
        n.setRawHeader("Cache-Control", "no-cache");
        if (accessToken && !accessToken->isEmpty())
            n.setRawHeader("Authorization", "Bearer " + accessToken->toUtf8());
    }
    return request;
}

QCoro::Task<APITransport::Reply> APITransport::send(Request request, Session session, CancellationToken cancellation)
{
    checkCancelled(cancellation);
    const QUrl url = request.network.url();
    if (!url.isValid() || url.scheme().compare(u"https", Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        throw TransportError(TransportError::Kind::invalidUrl);

    QNetworkRequest networkRequest = request.network;
    networkRequest.setSslConfiguration(tlsConfiguration());
    // Every chunk that leaves is progress for the time-out; Qt would report at most one per 100 ms.
    networkRequest.setAttribute(QNetworkRequest::EmitAllUploadProgressSignalsAttribute, true);
    QNetworkAccessManager* manager = session == Session::direct ? m_directSession : m_session;
    // A method that carries a body sends one even when it is empty: without data Qt sends neither
    // "Content-Length" nor "Transfer-Encoding", and servers that require the length answer 411.
    const bool carriesBody = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(
        request.body.isEmpty() && !carriesBody
            ? manager->sendCustomRequest(networkRequest, request.method)
            : manager->sendCustomRequest(networkRequest, request.method, request.body));

    QNetworkReply* const raw = reply.get();
    const auto cancelled = std::make_shared<bool>(false);
    cancellation.onCancelled(raw, [raw, cancelled] {
        *cancelled = true;
        if (raw->isRunning())
            raw->abort();
    });
    const TransferWatch watch(m_clock, raw, request.timeout,
                              session == Session::direct ? std::optional(directResourceTimeout) : std::nullopt);

    co_await raw;

    if (*cancelled || cancellation.isCancelled())
        throwCancelled();
    if (watch.expiry() == TransferWatch::Expiry::whole)
        throw TransportError(TransportError::Kind::timedOut, QStringLiteral("whole transfer took too long"));
    if (watch.expiry() == TransferWatch::Expiry::idle)
        throw TransportError(TransportError::Kind::timedOut, QStringLiteral("no progress within the time-out"));
    const QNetworkReply::NetworkError error = raw->error();
    // Errors below the content range are failures of the connection itself; above it Qt only
    // names the HTTP status, which we classify ourselves.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        throw TransportError::fromNetworkError(error, raw->errorString());
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    Reply result;
    if (status.isValid())
        result.status = status.toInt();
    result.body = raw->readAll();
    co_return result;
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
