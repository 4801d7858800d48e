// The stand-in's default answers: the service as the client expects it, with one signed-in user.
#include "StandinServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace {

// Sign-in sessions answer "pending", then "scanned", then approve on this poll.
constexpr int kApprovingPoll = 3;
constexpr int kLoginLifetimeSeconds = 300;

QString timestamp(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

StandinReply message(int status, const QString& text)
{
    return StandinReply::json(status, QJsonObject{{QStringLiteral("message"), text}});
}

StandinReply unauthorised()
{
    return message(401, QStringLiteral("登录已失效，请重新登录。"));
}

QJsonObject jsonBody(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

bool hasDeviceFields(const QJsonObject& body)
{
    return !body.value(QLatin1String("deviceId")).toString().isEmpty() &&
           body.value(QLatin1String("platform")).isString() && body.value(QLatin1String("clientVersion")).isString();
}

QString newToken(const char* prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

StandinReply StandinServer::defaultReply(const RecordedRequest& request, const QString& route)
{
    struct Route
    {
        const char* method;
        const char* path;
        Handler handler;
    };
    static const Route routes[] = {
        {"GET", "api/client/config", &StandinServer::publicConfig},
        {"POST", "api/client/asr/test", &StandinServer::asrTest},
        {"POST", "api/client/asr", &StandinServer::asrUpload},
        {"POST", "api/client/auth/wechat/login-sessions", &StandinServer::startLogin},
        {"GET", "api/client/auth/wechat/login-sessions/*", &StandinServer::pollLogin},
        {"DELETE", "api/client/auth/wechat/login-sessions/*", &StandinServer::cancelLogin},
        {"GET", "api/client/auth/me", &StandinServer::me},
        {"POST", "api/client/auth/refresh", &StandinServer::refresh},
        {"POST", "api/client/auth/logout", &StandinServer::logout},
        {"POST", "api/client/activity", &StandinServer::activity},
        {"POST", "api/client/feedback", &StandinServer::feedback},
    };
    bool pathKnown = false;
    for (const Route& candidate : routes) {
        const QString pattern = QString::fromLatin1(candidate.path);
        if (!routeMatches(pattern, route))
            continue;
        pathKnown = true;
        if (request.method == candidate.method)
            return (this->*candidate.handler)(request, route);
    }
    return pathKnown ? message(405, QStringLiteral("不支持的请求方法。"))
                     : message(404, QStringLiteral("接口不存在。"));
}

bool StandinServer::hasValidBearer(const RecordedRequest& request) const
{
    const QByteArray authorization = request.header("Authorization");
    return authorization.startsWith("Bearer ") &&
           m_accessTokens.contains(QString::fromUtf8(authorization.mid(int(qstrlen("Bearer ")))));
}

QJsonObject StandinServer::user() const
{
    return {{QStringLiteral("userNumber"), 10001},
            {QStringLiteral("userId"), QStringLiteral("standin-user-1")},
            {QStringLiteral("status"), QStringLiteral("active")},
            {QStringLiteral("displayName"), QStringLiteral("本地体验用户")}};
}

QJsonObject StandinServer::issueCredentials()
{
    const QString access = newToken("at-");
    const QString refreshToken = newToken("rt-");
    m_accessTokens.insert(access);
    m_refreshTokens.insert(refreshToken);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return {{QStringLiteral("accessToken"), access},
            {QStringLiteral("refreshToken"), refreshToken},
            {QStringLiteral("accessTokenExpiresAt"), timestamp(now.addSecs(3600))},
            {QStringLiteral("refreshTokenExpiresAt"), timestamp(now.addDays(30))},
            {QStringLiteral("user"), user()}};
}

StandinReply StandinServer::publicConfig(const RecordedRequest&, const QString&)
{
    const QString lastTest = timestamp(QDateTime::currentDateTimeUtc().addSecs(-120));
    return StandinReply::json(
        200,
        QJsonObject{{QStringLiteral("asr"), QJsonObject{{QStringLiteral("lastTestSucceeded"), true},
                                                        {QStringLiteral("lastTestAt"), lastTest}}},
                    {QStringLiteral("revir"), QJsonObject{{QStringLiteral("name"), QStringLiteral("本地替身模型")},
                                                          {QStringLiteral("model"), QStringLiteral("standin-1")},
                                                          {QStringLiteral("hasApiKey"), true},
                                                          {QStringLiteral("lastTestSucceeded"), true},
                                                          {QStringLiteral("lastTestMessage"), QStringLiteral("正常")},
                                                          {QStringLiteral("lastTestAt"), lastTest}}}});
}

StandinReply StandinServer::asrTest(const RecordedRequest&, const QString&)
{
    return StandinReply::json(200, QJsonObject{{QStringLiteral("succeeded"), true}});
}

StandinReply StandinServer::asrUpload(const RecordedRequest& request, const QString&)
{
    const AsrUpload upload = AsrUpload::parse(request.header("Content-Type"), request.body);
    if (!upload.isValid())
        return message(400, QStringLiteral("语音上传格式无效：") + upload.error);
    m_asrUploads.append(upload);
    return StandinReply::json(200,
                              QJsonObject{{QStringLiteral("succeeded"), true}, {QStringLiteral("text"), m_transcript}});
}

StandinReply StandinServer::startLogin(const RecordedRequest& request, const QString&)
{
    if (!hasDeviceFields(jsonBody(request)))
        return message(400, QStringLiteral("缺少设备信息。"));
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    LoginSession session;
    session.expiresAt = QDateTime::currentDateTimeUtc().addSecs(kLoginLifetimeSeconds);
    m_loginSessions.insert(id, session);
    QUrl authorization = baseUrl().resolved(QUrl(QStringLiteral("wechat/authorize")));
    authorization.setQuery(QStringLiteral("session=") + id);
    return StandinReply::json(200, QJsonObject{{QStringLiteral("id"), id},
                                               {QStringLiteral("authorizationUrl"), authorization.toString()},
                                               {QStringLiteral("expiresAt"), timestamp(session.expiresAt)},
                                               {QStringLiteral("pollIntervalSeconds"), 1}});
}

StandinReply StandinServer::pollLogin(const RecordedRequest&, const QString& route)
{
    const QString id = QUrl::fromPercentEncoding(route.section(u'/', -1).toUtf8());
    auto session = m_loginSessions.find(id);
    if (session == m_loginSessions.end())
        return message(404, QStringLiteral("登录会话不存在。"));
    if (session->cancelled)
        return StandinReply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("cancelled")}});
    if (QDateTime::currentDateTimeUtc() > session->expiresAt)
        return StandinReply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("expired")}});
    ++session->polls;
    if (session->polls < kApprovingPoll) {
        const QString status = session->polls == 1 ? QStringLiteral("pending") : QStringLiteral("scanned");
        return StandinReply::json(200, QJsonObject{{QStringLiteral("status"), status}});
    }
    if (session->credentials.isEmpty())
        session->credentials = issueCredentials();
    return StandinReply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("approved")},
                                               {QStringLiteral("credentials"), session->credentials}});
}

StandinReply StandinServer::cancelLogin(const RecordedRequest&, const QString& route)
{
    const QString id = QUrl::fromPercentEncoding(route.section(u'/', -1).toUtf8());
    auto session = m_loginSessions.find(id);
    if (session == m_loginSessions.end())
        return message(404, QStringLiteral("登录会话不存在。"));
    session->cancelled = true;
    return StandinReply::empty(204);
}

StandinReply StandinServer::me(const RecordedRequest& request, const QString&)
{
    return hasValidBearer(request) ? StandinReply::json(200, user()) : unauthorised();
}

StandinReply StandinServer::refresh(const RecordedRequest& request, const QString&)
{
    const QJsonObject body = jsonBody(request);
    const QString refreshToken = body.value(QLatin1String("refreshToken")).toString();
    if (!m_refreshTokens.remove(refreshToken))
        return message(401, QStringLiteral("登录已过期，请重新登录。"));
    return StandinReply::json(200, issueCredentials());
}

StandinReply StandinServer::logout(const RecordedRequest& request, const QString&)
{
    const QByteArray authorization = request.header("Authorization");
    if (authorization.startsWith("Bearer "))
        m_accessTokens.remove(QString::fromUtf8(authorization.mid(int(qstrlen("Bearer ")))));
    return StandinReply::empty(204);
}

StandinReply StandinServer::activity(const RecordedRequest& request, const QString&)
{
    if (!hasValidBearer(request))
        return unauthorised();
    if (!hasDeviceFields(jsonBody(request)))
        return message(400, QStringLiteral("缺少设备信息。"));
    return StandinReply::empty(204);
}

StandinReply StandinServer::feedback(const RecordedRequest& request, const QString&)
{
    const QJsonObject body = jsonBody(request);
    if (body.value(QLatin1String("content")).toString().trimmed().isEmpty() ||
        !body.value(QLatin1String("guestId")).isString())
        return message(400, QStringLiteral("反馈内容不能为空。"));
    return StandinReply::json(200, QJsonObject{{QStringLiteral("succeeded"), true}});
}
