#include "api/core/APIClient.h"

#include "api/core/APIError.h"
#include "api/core/TransportError.h"
#include "domain/core/BuildSettings.h"
#include "domain/core/DecodingError.h"
#include "domain/ai/DoverevidError.h"
#include "domain/ai/DoverevidResponse.h"
#include "domain/core/JsonDecode.h"
#include "domain/library/LibraryFailure.h"
#include "platform/storage/DeviceIdentity.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>
#include <QUuid>

#include <memory>

#include <qcoro/qcoronetworkreply.h>

Q_LOGGING_CATEGORY(lcServiceApi, "ServiceAPI")

using namespace std::chrono_literals;

namespace {

constexpr auto defaultTimeout = 20s;
// The direct session's limit for a whole transfer, however steadily the bytes arrive.
constexpr auto directResourceTimeout = 45s;

QByteArray latin1(const char* text)
{
    return QByteArray(text);
}

struct DeleteLater
{
    void operator()(QObject* object) const { object->deleteLater(); }
};

[[noreturn]] void throwCancelled()
{
    throw TransportError(TransportError::Kind::cancelled);
}

void checkCancelled(const CancellationToken& cancellation)
{
    if (cancellation.isCancelled())
        throwCancelled();
}

// The reply body of a success; APIError for anything else.
QByteArray successBody(const APIClient::Reply& reply)
{
    if (!reply.status)
        throw APIError::invalidResponse();
    const int status = *reply.status;
    if (status < 200 || status > 299)
        throw APIError::server(status, APIClient::apiMessage(reply.body));
    return reply.body;
}

TransportError transportError(QNetworkReply::NetworkError error, const QString& detail)
{
    using Kind = TransportError::Kind;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return TransportError(Kind::connectionRefused, detail);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return TransportError(Kind::connectionLost, detail);
    // Qt aborts a reply whose transfer time-out expired and reports that as a cancellation;
    // our own cancellations are recognised from the token before we get here.
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return TransportError(Kind::timedOut, detail);
    case QNetworkReply::SslHandshakeFailedError:
        return TransportError(Kind::tlsFailure, detail);
    default:
        break;
    }
    return TransportError(Kind::other, detail);
}

} // namespace

const APIClient::Configuration& APIClient::Configuration::standard()
{
    static const Configuration configuration = [] {
        Configuration result;
        result.baseURL = QUrl(QString::fromUtf8(BuildSettings::productionBaseUrl));
        result.trustedUpdateHost = QString::fromUtf8(BuildSettings::trustedUpdateHost);

        const QString baseOverride = qEnvironmentVariable("ZOVEVIDE_BASE_URL");
        if (!baseOverride.isEmpty()) {
            QUrl url(baseOverride, QUrl::StrictMode);
            if (url.isValid() && url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 && !url.host().isEmpty()) {
                // Relative paths resolve below the base only when its path ends with "/".
                if (!url.path().endsWith(u'/'))
                    url.setPath(url.path() + u'/');
                result.baseURL = url;
                result.trustedUpdateHost = url.host();
            } else {
                qCWarning(lcServiceApi) << "ZOVEVIDE_BASE_URL is not an https URL; using the built-in service address";
            }
        }
        const QString updateHost = qEnvironmentVariable("ZOVEVIDE_UPDATE_HOST");
        if (!updateHost.isEmpty())
            result.trustedUpdateHost = updateHost;

        const QString caFile = qEnvironmentVariable("ZOVEVIDE_EXTRA_CA_CERTS");
        if (!caFile.isEmpty()) {
            result.extraCaCertificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
            if (result.extraCaCertificates.isEmpty())
                qCWarning(lcServiceApi) << "ZOVEVIDE_EXTRA_CA_CERTS holds no readable PEM certificate:" << caFile;
        }
        return result;
    }();
    return configuration;
}

void APIClient::Request::setJsonBody(const QJsonObject& object)
{
    body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    network.setRawHeader("Content-Type", "application/json");
}

APIClient::APIClient(QObject* parent) : APIClient(Configuration::standard(), parent) {}

APIClient::APIClient(Configuration configuration, QObject* parent)
    : QObject(parent), m_configuration(std::move(configuration)),
      m_sslConfiguration(QSslConfiguration::defaultConfiguration()), m_session(new QNetworkAccessManager(this)),
      m_directSession(new QNetworkAccessManager(this))
{
    if (!m_configuration.extraCaCertificates.isEmpty())
        m_sslConfiguration.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                                             m_configuration.extraCaCertificates);
    m_directSession->setProxy(QNetworkProxy::NoProxy);
}

APIClient::~APIClient() = default;

QUrl APIClient::productionBaseURL()
{
    return Configuration::standard().baseURL;
}

APIClient::Request APIClient::baseRequest(const QString& path, const QByteArray& method, bool authorized) const
{
    Request request;
    request.network = QNetworkRequest(m_configuration.baseURL.resolved(QUrl(path)));
    request.method = method;
    request.setTimeout(defaultTimeout);
    QNetworkRequest& n = request.network;
    n.setRawHeader("Accept", "application/json");
    n.setRawHeader("User-Agent", "Zovevide-macOS/" + latin1(clientVersion));
    n.setRawHeader("X-Zovevide-Device", DeviceIdentity::shared().value().toUtf8());
    n.setRawHeader("X-Zovevide-Client", clientKind);
    // Our managers keep no cache, so every request already goes to the origin; Qt's own
    // "always network" setting would add a "Pragma" header the service is not sent otherwise.
    if (authorized) {
        n.setRawHeader("Cache-Control", "no-cache");
        if (accessToken && !accessToken->isEmpty())
            n.setRawHeader("Authorization", "Bearer " + accessToken->toUtf8());
    }
    return request;
}

QCoro::Task<APIClient::Reply> APIClient::send(const Request& request, Session session, CancellationToken cancellation)
{
    checkCancelled(cancellation);
    const QUrl url = request.network.url();
    if (!url.isValid() || url.scheme().compare(u"https", Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        throw TransportError(TransportError::Kind::invalidUrl);

    QNetworkRequest networkRequest = request.network;
    networkRequest.setSslConfiguration(m_sslConfiguration);
    QNetworkAccessManager* manager = session == Session::direct ? m_directSession : m_session;
    // Without data Qt adds no "Content-Type" of its own (it would to a bodiless post()).
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(
        request.body.isEmpty() ? manager->sendCustomRequest(networkRequest, request.method)
                               : manager->sendCustomRequest(networkRequest, request.method, request.body));

    struct Abort
    {
        bool cancelled = false;
        bool overran = false;
    };
    const auto abort = std::make_shared<Abort>();
    QNetworkReply* const raw = reply.get();
    cancellation.onCancelled(raw, [raw, abort] {
        abort->cancelled = true;
        raw->abort();
    });
    QTimer wholeTransfer;
    if (session == Session::direct) {
        wholeTransfer.setSingleShot(true);
        connect(&wholeTransfer, &QTimer::timeout, raw, [raw, abort] {
            abort->overran = true;
            raw->abort();
        });
        wholeTransfer.start(directResourceTimeout);
    }

    co_await raw;
    wholeTransfer.stop();

    if (abort->cancelled || cancellation.isCancelled())
        throwCancelled();
    if (abort->overran)
        throw TransportError(TransportError::Kind::timedOut, QStringLiteral("whole transfer took too long"));
    const QNetworkReply::NetworkError error = raw->error();
    // Errors below the content range are failures of the connection itself; above it Qt only
    // names the HTTP status, which we classify ourselves.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        throw transportError(error, raw->errorString());
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    Reply result;
    if (status.isValid())
        result.status = status.toInt();
    result.body = raw->readAll();
    co_return result;
}

QCoro::Task<APIClient::Reply> APIClient::sendAuthorizedRequest(Request request, bool authorized, Session session,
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
    if (!recoverAuthorization) {
        invalidate(rejected);
        co_return first;
    }
    const std::optional<QString> newToken = co_await recoverToken(rejected, recoverAuthorization);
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

QCoro::Task<std::optional<QString>> APIClient::recoverToken(QString rejectedToken, RecoverAuthorization recover)
{
    bool refused = false;
    std::exception_ptr failure;
    try {
        co_return co_await recover(rejectedToken);
    } catch (const APIError& error) {
        refused = error.isServer(401);
        failure = std::current_exception();
    }
    if (refused)
        invalidate(rejectedToken);
    std::rethrow_exception(failure);
}

QCoro::Task<> APIClient::sendIgnoringBody(QString path, QByteArray method, std::optional<QJsonObject> body,
                                          bool authorized, CancellationToken cancellation)
{
    Request request = baseRequest(path, method, authorized);
    if (body)
        request.setJsonBody(*body);
    const Reply reply = co_await send(request, Session::shared, cancellation);
    successBody(reply);
}

QString APIClient::apiMessage(const QByteArray& body)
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

QDateTime APIClient::decodeDate(const QJsonValue& value)
{
    const QString text = JsonDecode::string(value);
    // Internet date-time, with or without a fraction of a second; the zone is Z or ±hh:mm.
    static const QRegularExpression form(
        QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]+))?"
                       "(?:Z|([+-])([0-9]{2}):([0-9]{2}))\\z"));
    const QRegularExpressionMatch match = form.match(text);
    const auto invalid = [] { return DecodingError(QStringLiteral("Invalid ISO-8601 date")); };
    if (!match.hasMatch())
        throw invalid();
    // The fraction is kept to the millisecond, the precision of QDateTime.
    const int milliseconds = match.hasCaptured(7) ? match.captured(7).left(3).leftJustified(3, u'0').toInt() : 0;
    const QDate day(match.capturedView(1).toInt(), match.capturedView(2).toInt(), match.capturedView(3).toInt());
    const QTime time(match.capturedView(4).toInt(), match.capturedView(5).toInt(), match.capturedView(6).toInt(),
                     milliseconds);
    if (!day.isValid() || !time.isValid())
        throw invalid();
    int offsetSeconds = 0;
    if (match.hasCaptured(8)) {
        const int hours = match.capturedView(9).toInt();
        const int minutes = match.capturedView(10).toInt();
        if (hours > 23 || minutes > 59)
            throw invalid();
        offsetSeconds = (hours * 60 + minutes) * 60;
        if (match.capturedView(8) == u"-")
            offsetSeconds = -offsetSeconds;
    }
    return QDateTime(day, time, Qt::UTC).addSecs(-offsetSeconds);
}

std::optional<QString> APIClient::pathSegment(const QString& value)
{
    if (value.isEmpty() || value == u"." || value == u"..")
        return std::nullopt;
    // toPercentEncoding leaves exactly the unreserved characters (letters, digits, "-._~") alone.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

bool APIClient::isTrustedUpdateFeed(const QUrl& url) const
{
    if (!url.isValid() || url.scheme().toLower() != u"https")
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    return host == m_configuration.baseURL.host().toLower() || host == m_configuration.trustedUpdateHost.toLower();
}

QJsonObject APIClient::deviceObject() const
{
    return QJsonObject{{QStringLiteral("deviceId"), DeviceIdentity::shared().value()},
                       {QStringLiteral("platform"), QString::fromLatin1(platform)},
                       {QStringLiteral("clientVersion"), QString::fromLatin1(clientVersion)}};
}

void APIClient::invalidate(const QString& token)
{
    // Every call runs on the main thread, so the hook does too.
    if (authorizationInvalidated)
        authorizationInvalidated(token);
}

QCoro::Task<QByteArray> APIClient::libraryRequest(std::optional<LibraryChange> change,
                                                  std::function<bool()> validSession, CancellationToken cancellation)
{
    if (!validSession() || !accessToken || accessToken->isEmpty())
        throw LibraryFailure::accountChanged();
    const QString sentToken = *accessToken;
    Request request = baseRequest(QStringLiteral("api/client/user-library"), change ? "PUT" : "GET", true);
    request.setTimeout(30s);
    if (change)
        request.setJsonBody(change->toJson());

    const auto checkStillCurrent = [&] {
        checkCancelled(cancellation);
        if (!validSession())
            throw LibraryFailure::accountChanged();
    };
    Reply reply = co_await send(request, Session::direct, cancellation);
    checkStillCurrent();
    if (reply.status == 401 && recoverAuthorization) {
        const std::optional<QString> newToken = co_await recoverToken(sentToken, recoverAuthorization);
        checkStillCurrent();
        if (!newToken || newToken->isEmpty())
            throw LibraryFailure::accountChanged();
        request.network.setRawHeader("Authorization", "Bearer " + newToken->toUtf8());
        reply = co_await send(request, Session::direct, cancellation);
        checkStillCurrent();
    }
    if (!reply.status)
        throw APIError::invalidResponse();
    if (*reply.status == 401)
        invalidate(QString::fromUtf8(request.network.rawHeader("Authorization")).mid(7));
    co_return successBody(reply);
}

QCoro::Task<LibrarySnapshot> APIClient::fetchUserLibrary(std::function<bool()> validSession,
                                                         CancellationToken cancellation)
{
    const QByteArray body = co_await libraryRequest(std::nullopt, std::move(validSession), cancellation);
    co_return LibrarySnapshot::fromJson(APIClient::parseJson(body));
}

QCoro::Task<LibraryRemoteEntry> APIClient::putUserLibrary(LibraryChange change, std::function<bool()> validSession,
                                                          CancellationToken cancellation)
{
    const QByteArray body = co_await libraryRequest(std::move(change), std::move(validSession), cancellation);
    co_return LibraryRemoteEntry::fromJson(APIClient::parseJson(body));
}

QCoro::Task<QString> APIClient::generateDoverevid(DoverevidRequest doverevid, CancellationToken cancellation)
{
    if (!accessToken || accessToken->isEmpty())
        throw DoverevidError::loginRequired();
    checkCancelled(cancellation);
    Request request = baseRequest(QStringLiteral("api/client/ai/doverevid"), "POST", true);
    request.setTimeout(45s);
    request.setJsonBody(doverevid.toJson());
    if (request.body.size() > maximumDoverevidBodySize)
        throw DoverevidError::requestTooLarge();

    const Reply reply = co_await sendAuthorizedRequest(request, true, Session::direct, cancellation);
    checkCancelled(cancellation);
    if (!reply.status)
        throw APIError::invalidResponse();
    const int status = *reply.status;
    if (status == 401)
        throw DoverevidError::loginRequired();
    if (status < 200 || status > 299) {
        QString message = apiMessage(reply.body);
        if (message.isEmpty())
            message = u"AI 回复请求失败（HTTP " + QString::number(status) + u"）。";
        throw APIError::server(status, message);
    }
    const DoverevidResponse response = DoverevidResponse::fromJson(APIClient::parseJson(reply.body));
    if (response.succeeded && response.replyText) {
        const QString text = response.replyText->trimmed();
        if (!text.isEmpty())
            co_return text;
    }
    throw DoverevidError::generationFailed(response.errorMessage.value_or(QString()));
}

QCoro::Task<ClientVersionPolicy> APIClient::versionPolicy(CancellationToken cancellation)
{
    Request request = baseRequest(u"api/client/version-policy?platform=" + QLatin1String(platform) +
                                      u"&clientVersion=" + QLatin1String(clientVersion),
                                  "GET", false);
    request.setTimeout(5s);
    const Reply reply = co_await send(request, Session::direct, cancellation);
    co_return ClientVersionPolicy::fromJson(APIClient::parseJson(successBody(reply)));
}

QCoro::Task<MacUpdateFeed> APIClient::macUpdateFeed(QUrl url, CancellationToken cancellation)
{
    if (!isTrustedUpdateFeed(url))
        throw APIError::invalidData(QStringLiteral("macOS 更新源地址不受信任。"));
    Request request;
    request.network = QNetworkRequest(url);
    request.method = "GET";
    request.setTimeout(12s);
    request.network.setRawHeader("Accept", "application/json");
    request.network.setRawHeader("Cache-Control", "no-cache");
    const Reply reply = co_await send(request, Session::direct, cancellation);
    co_return MacUpdateFeed::fromJson(APIClient::parseJson(successBody(reply)));
}

QCoro::Task<MacPublishedRelease> APIClient::currentMacRelease(CancellationToken cancellation)
{
    const Request request = baseRequest(u"api/releases/current?platform=" + QLatin1String(platform), "GET", false);
    const Reply reply = co_await send(request, Session::direct, cancellation);
    co_return MacPublishedRelease::fromJson(APIClient::parseJson(successBody(reply)));
}

QCoro::Task<WeChatLoginStart> APIClient::startWeChatLogin(CancellationToken cancellation)
{
    Request request = baseRequest(QStringLiteral("api/client/auth/wechat/login-sessions"), "POST", false);
    request.setJsonBody(deviceObject());
    checkCancelled(cancellation);
    const Reply reply = co_await send(request, Session::shared, cancellation);
    checkCancelled(cancellation);
    co_return WeChatLoginStart::fromJson(APIClient::parseJson(successBody(reply)), decodeDate);
}

QCoro::Task<WeChatLoginStatus> APIClient::pollWeChatLogin(QString id, CancellationToken cancellation)
{
    // The id comes from the service: escaped as one segment it cannot reach another path.
    const std::optional<QString> segment = pathSegment(id);
    if (!segment)
        throw TransportError(TransportError::Kind::invalidUrl, QStringLiteral("empty sign-in session id"));
    // A fresh value each time, so that no cache between us and the service answers a poll.
    const QString poll = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    Request request =
        baseRequest(u"api/client/auth/wechat/login-sessions/" + *segment + u"?poll=" + poll, "GET", false);
    request.setTimeout(12s);
    request.network.setRawHeader("Cache-Control", "no-cache");
    request.network.setRawHeader("Pragma", "no-cache");
    const Reply reply = co_await send(request, Session::direct, cancellation);
    co_return WeChatLoginStatus::fromJson(APIClient::parseJson(successBody(reply)), decodeDate);
}

QCoro::Task<> APIClient::cancelWeChatLogin(QString id)
{
    const std::optional<QString> segment = pathSegment(id);
    if (!segment)
        co_return;
    const Request request = baseRequest(u"api/client/auth/wechat/login-sessions/" + *segment, "DELETE", false);
    try {
        co_await send(request, Session::shared, {});
    } catch (...) {
        // Best effort: the session expires on the service anyway.
    }
}

QCoro::Task<ClientUser> APIClient::me(CancellationToken cancellation)
{
    const Request request = baseRequest(QStringLiteral("api/client/auth/me"), "GET", true);
    const Reply reply = co_await sendAuthorizedRequest(request, true, Session::shared, cancellation);
    co_return ClientUser::fromJson(APIClient::parseJson(successBody(reply)));
}

QCoro::Task<ClientCredentials> APIClient::refresh(QString refreshToken, CancellationToken cancellation)
{
    Request request = baseRequest(QStringLiteral("api/client/auth/refresh"), "POST", false);
    QJsonObject body = deviceObject();
    body.insert(QStringLiteral("refreshToken"), refreshToken);
    request.setJsonBody(body);
    checkCancelled(cancellation);
    const Reply reply = co_await send(request, Session::shared, cancellation);
    checkCancelled(cancellation);
    co_return ClientCredentials::fromJson(APIClient::parseJson(successBody(reply)), decodeDate);
}

QCoro::Task<> APIClient::reportActivity(CancellationToken cancellation)
{
    Request request = baseRequest(QStringLiteral("api/client/activity"), "POST", true);
    request.setTimeout(12s);
    request.setJsonBody(deviceObject());
    const Reply reply = co_await sendAuthorizedRequest(request, true, Session::direct, cancellation);
    successBody(reply);
}

QCoro::Task<> APIClient::submitFeedback(QString displayName, QString content, CancellationToken cancellation)
{
    const QJsonObject body{{QStringLiteral("guestId"), DeviceIdentity::shared().value()},
                           {QStringLiteral("displayName"), displayName},
                           {QStringLiteral("content"), content},
                           {QStringLiteral("platform"), QString::fromLatin1(platform)},
                           {QStringLiteral("clientVersion"), QString::fromLatin1(clientVersion)}};
    co_await sendIgnoringBody(QStringLiteral("api/client/feedback"), "POST", body, false, cancellation);
}

QCoro::Task<> APIClient::logout(std::optional<QString> token)
{
    if (!token || token->isEmpty())
        co_return;
    Request request = baseRequest(QStringLiteral("api/client/auth/logout"), "POST", false);
    request.network.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    try {
        co_await send(request, Session::direct, {});
    } catch (...) {
        // The session ends locally whatever the service says.
    }
}

QJsonValue APIClient::parseJson(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(u"the reply is not valid JSON: " + error.errorString());
    if (document.isArray())
        return document.array();
    return document.object();
}
