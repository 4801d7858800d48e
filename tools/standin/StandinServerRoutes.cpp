// The stand-in's default answers: the service as the client expects it, with one signed-in user.
#include "StandinServer.h"

#include "QrLoginPage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>

namespace {

// Formats a moment in UTC with milliseconds, for example "2024-01-02T03:04:05.678Z".
// issueStoredCredentials() parses this text back with the same Qt::ISODateWithMs format, so the
// two have to change together.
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

// A body that is malformed, empty or not a JSON object comes back as an empty object. Callers
// therefore need no parse error path: the fields they ask for are simply missing, and their own
// checks refuse the request.
QJsonObject jsonBody(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The device id must be a non-empty string; toString() turns a number or a missing value into an
// empty one, so those fail too. The platform and client version only have to be strings and may be
// empty.
bool hasDeviceFields(const QJsonObject& body)
{
    return !body.value(QLatin1String("deviceId")).toString().isEmpty() &&
           body.value(QLatin1String("platform")).isString() && body.value(QLatin1String("clientVersion")).isString();
}

QString newToken(const char* prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The session id is the last segment of the route, percent-decoded because m_loginSessions is
// keyed by the plain id.
QString loginSessionId(const QString& route)
{
    return QUrl::fromPercentEncoding(route.section(u'/', -1).toUtf8());
}

// FullyDecoded undoes the percent-encoding that startLogin() applies to the query values, so the
// result can be compared with a session id directly. A missing parameter gives an empty string.
QString queryValue(const RecordedRequest& request, const QString& name)
{
    return request.queryItems().queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

// Answers by table lookup: the first row whose pattern and method both match handles the request,
// and its handler gets the route again so that it can read a last segment matched by "*".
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
        {"GET", "connect/qrconnect", &StandinServer::qrLoginPage},
        {"GET", "api/client/auth/wechat/callback", &StandinServer::loginCallback},
        {"GET", "api/client/auth/me", &StandinServer::me},
        {"POST", "api/client/auth/refresh", &StandinServer::refresh},
        {"POST", "api/client/auth/logout", &StandinServer::logout},
        {"POST", "api/client/activity", &StandinServer::activity},
        {"POST", "api/client/feedback", &StandinServer::feedback},
        {"GET", "api/client/user-library", &StandinServer::fetchLibrary},
        {"PUT", "api/client/user-library", &StandinServer::putLibrary},
        {"GET", "api/client/role-content/manifest", &StandinServer::contentManifest},
        {"GET", "api/client/role-content/releases/*", &StandinServer::contentRelease},
        {"POST", "api/client/ai/doverevid", &StandinServer::doverevid},
        {"GET", "api/client/version-policy", &StandinServer::versionPolicy},
        {"GET", "api/releases/current", &StandinServer::currentRelease},
        {"GET", "api/client/updates/feed", &StandinServer::updateFeed},
        {"GET", "api/client/updates/packages/*", &StandinServer::packageDownload},
    };
    bool pathKnown = false;
    for (const Route& candidate : routes) {
        const QString pattern = QString::fromLatin1(candidate.path);
        if (!routeMatches(pattern, route))
            continue;
        // Noted before the method is compared, and the search goes on after a mismatch: DELETE on
        // a login session passes the GET row first and is served by the next. Only when no row
        // fits does this choose the status, so PUT to "api/client/config" gives 405 and an unknown
        // path 404.
        pathKnown = true;
        if (request.method == candidate.method)
            return (this->*candidate.handler)(request, route);
    }
    return pathKnown ? message(405, QStringLiteral("不支持的请求方法。"))
                     : message(404, QStringLiteral("接口不存在。"));
}

// A token counts as valid as long as it is a key of m_accessTokens. A missing header, another
// scheme and an unknown token all end in the same empty string, which callers turn into a 401.
QString StandinServer::bearerUser(const RecordedRequest& request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return {};
    return m_accessTokens.value(QString::fromUtf8(authorization.mid(int(qstrlen("Bearer ")))));
}

// Both tables have to go: with a refresh token left, refresh() would still hand out a new working
// pair.
void StandinServer::revokeTokens()
{
    m_accessTokens.clear();
    m_refreshTokens.clear();
}

QUrl StandinServer::loginCallbackUrl() const
{
    return baseUrl().resolved(QUrl(kLoginCallbackPath));
}

// Shared by tests and loginCallback(). Approving twice is harmless and returns true again, but a
// cancelled session is refused even if it had been approved before.
bool StandinServer::approveLogin(const QString& sessionId)
{
    auto session = m_loginSessions.find(sessionId);
    if (session == m_loginSessions.end() || session->cancelled)
        return false;
    // Once approved, a session stays so: the client may still be fetching its credentials at the expiry.
    if (!session->approved && QDateTime::currentDateTimeUtc() >= session->expiresAt)
        return false;
    session->approved = true;
    return true;
}

// The id is echoed as given; only the number and display name depend on which of the two users it
// is.
QJsonObject StandinServer::user(const QString& userId)
{
    const bool second = userId == kSecondUserId;
    return {
        {QStringLiteral("userNumber"), second ? 10002 : 10001},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("status"), QStringLiteral("active")},
        {QStringLiteral("displayName"), second ? QStringLiteral("本地体验用户二") : QStringLiteral("本地体验用户")}};
}

// The tokens are registered before the JSON is returned, so they work at once. Pairs issued
// earlier are left in place, so one user can hold several sessions.
QJsonObject StandinServer::issueCredentials(const QString& userId)
{
    // An empty user id must not be stored, because bearerUser() uses the empty string to mean that
    // there is no valid token.
    Q_ASSERT(userId == kUserId || userId == kSecondUserId);
    const QString access = newToken("at-");
    const QString refreshToken = newToken("rt-");
    m_accessTokens.insert(access, userId);
    m_refreshTokens.insert(refreshToken, userId);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return {{QStringLiteral("accessToken"), access},
            {QStringLiteral("refreshToken"), refreshToken},
            {QStringLiteral("accessTokenExpiresAt"), timestamp(now.addSecs(3600))},
            {QStringLiteral("refreshTokenExpiresAt"), timestamp(now.addDays(30))},
            {QStringLiteral("user"), user(userId)}};
}

QByteArray StandinServer::issueStoredCredentials(const QString& userId)
{
    QJsonObject credentials = issueCredentials(userId);
    // Rewrites just the two dates, dropping the fraction: "03:04:05.678Z" becomes "03:04:05Z". The
    // tokens are the ones issueCredentials() has registered, so the stored session works against
    // this server.
    for (const QString& key : {QStringLiteral("accessTokenExpiresAt"), QStringLiteral("refreshTokenExpiresAt")})
        credentials[key] =
            QDateTime::fromString(credentials[key].toString(), Qt::ISODateWithMs).toUTC().toString(Qt::ISODate);
    return QJsonDocument(credentials).toJson(QJsonDocument::Compact);
}

StandinReply StandinServer::publicConfig(const RecordedRequest&, const QString&)
{
    // Computed per request, so the last test always appears to be two minutes old.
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

// Needs no sign-in. Only an upload that parses is recorded; a refused one gets a 400 carrying the
// parser's error and leaves m_asrUploads as it was.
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
    // With a lifetime of zero or less the session is expired from the start, since pollLogin()
    // compares with >=. A test can get the "expired" answer this way without waiting.
    session.expiresAt = QDateTime::currentDateTimeUtc().addSecs(m_loginLifetimeSeconds);
    m_loginSessions.insert(id, session);
    m_lastLoginSessionId = id;
    QUrl authorization;
    authorization.setScheme(QStringLiteral("https"));
    authorization.setHost(m_qrHost);
    authorization.setPort(port());
    authorization.setPath(QLatin1Char('/') + kQrLoginPath);
    authorization.setQuery(
        QStringLiteral("appid=standin&redirect_uri=") +
            QString::fromLatin1(QUrl::toPercentEncoding(loginCallbackUrl().toString(QUrl::FullyEncoded))) +
            QStringLiteral("&response_type=code&scope=snsapi_login&state=") +
            QString::fromLatin1(QUrl::toPercentEncoding(id)),
        QUrl::StrictMode);
    return StandinReply::json(
        200, QJsonObject{{QStringLiteral("id"), id},
                         {QStringLiteral("authorizationUrl"), authorization.toString(QUrl::FullyEncoded)},
                         {QStringLiteral("expiresAt"), timestamp(session.expiresAt)},
                         {QStringLiteral("pollIntervalSeconds"), m_loginPollIntervalSeconds}});
}

// The order of the checks sets the precedence: cancelled beats approved, and approved beats
// expired. A session of 300 seconds approved at 299 still delivers its credentials to a poll at
// 301.
StandinReply StandinServer::pollLogin(const RecordedRequest&, const QString& route)
{
    auto session = m_loginSessions.find(loginSessionId(route));
    if (session == m_loginSessions.end())
        return message(404, QStringLiteral("登录会话不存在。"));
    if (session->cancelled)
        return StandinReply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("cancelled")}});
    if (session->approved) {
        // Empty credentials mark the first poll after the approval. Later polls repeat the same
        // pair, so a client that lost a reply can ask again. The iterator stays valid because
        // issueCredentials() changes only the token tables, not m_loginSessions.
        if (session->credentials.isEmpty())
            session->credentials = issueCredentials();
        return StandinReply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("approved")},
                                                   {QStringLiteral("credentials"), session->credentials}});
    }
    if (QDateTime::currentDateTimeUtc() >= session->expiresAt)
        return StandinReply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("expired")}});
    return StandinReply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")}});
}

// The session is marked rather than removed, so later polls say "cancelled" instead of 404, and
// cancelling again still answers 204.
StandinReply StandinServer::cancelLogin(const RecordedRequest&, const QString& route)
{
    auto session = m_loginSessions.find(loginSessionId(route));
    if (session == m_loginSessions.end())
        return message(404, QStringLiteral("登录会话不存在。"));
    session->cancelled = true;
    return StandinReply::empty(204);
}

// The state is handed to the page unchecked; an unknown session shows up only when the page
// reaches loginCallback().
StandinReply StandinServer::qrLoginPage(const RecordedRequest& request, const QString&)
{
    return StandinReply::html(
        200, QrLoginPage::page(loginCallbackUrl(), queryValue(request, QStringLiteral("state")), m_qrPageScansItself));
}

StandinReply StandinServer::loginCallback(const RecordedRequest& request, const QString&)
{
    const QString state = queryValue(request, QStringLiteral("state"));
    // approveLogin() returns false for unknown and ended sessions alike, so this check comes first
    // to tell a 404 from the 410 below.
    if (!m_loginSessions.contains(state))
        return StandinReply::html(404, QrLoginPage::notice(QStringLiteral("登录会话不存在")));
    if (!approveLogin(state))
        return StandinReply::html(410, QrLoginPage::notice(QStringLiteral("登录会话已结束")));
    return StandinReply::html(200, QrLoginPage::notice(QStringLiteral("登录成功")));
}

StandinReply StandinServer::me(const RecordedRequest& request, const QString&)
{
    const QString userId = bearerUser(request);
    return userId.isEmpty() ? unauthorised() : StandinReply::json(200, user(userId));
}

StandinReply StandinServer::refresh(const RecordedRequest& request, const QString&)
{
    const QJsonObject body = jsonBody(request);
    const QString refreshToken = body.value(QLatin1String("refreshToken")).toString();
    // take() removes the token as it reads it, so each refresh token works once: a second use
    // finds no user and gets the 401. A body without the field ends there too.
    const QString userId = m_refreshTokens.take(refreshToken);
    if (userId.isEmpty())
        return message(401, QStringLiteral("登录已过期，请重新登录。"));
    return StandinReply::json(200, issueCredentials(userId));
}

// Answers 204 whether or not the token was known, so signing out twice succeeds both times.
StandinReply StandinServer::logout(const RecordedRequest& request, const QString&)
{
    const QByteArray authorization = request.header("Authorization");
    if (authorization.startsWith("Bearer "))
        m_accessTokens.remove(QString::fromUtf8(authorization.mid(int(qstrlen("Bearer ")))));
    return StandinReply::empty(204);
}

// The token is checked before the body, so a request wrong in both ways gets 401, not 400.
StandinReply StandinServer::activity(const RecordedRequest& request, const QString&)
{
    if (!hasValidBearer(request))
        return unauthorised();
    if (!hasDeviceFields(jsonBody(request)))
        return message(400, QStringLiteral("缺少设备信息。"));
    return StandinReply::empty(204);
}

// Open to guests, so no token is asked for. Content of nothing but white space counts as empty,
// while guestId only has to be a string.
StandinReply StandinServer::feedback(const RecordedRequest& request, const QString&)
{
    const QJsonObject body = jsonBody(request);
    if (body.value(QLatin1String("content")).toString().trimmed().isEmpty() ||
        !body.value(QLatin1String("guestId")).isString())
        return message(400, QStringLiteral("反馈内容不能为空。"));
    return StandinReply::json(200, QJsonObject{{QStringLiteral("succeeded"), true}});
}

StandinReply StandinServer::fetchLibrary(const RecordedRequest& request, const QString&)
{
    const QString userId = bearerUser(request);
    if (userId.isEmpty())
        return unauthorised();
    return StandinReply::json(200, m_library.snapshot(userId));
}

// Writes with optimistic locking: the client names the revision it last saw, and the change is
// taken only if that is still the stored one. A refused request leaves the library untouched.
StandinReply StandinServer::putLibrary(const RecordedRequest& request, const QString&)
{
    const QString userId = bearerUser(request);
    if (userId.isEmpty())
        return unauthorised();
    const QJsonObject body = jsonBody(request);
    const QJsonValue key = body.value(QLatin1String("key"));
    const QJsonValue expected = body.value(QLatin1String("expectedRevision"));
    const QJsonValue deleted = body.value(QLatin1String("deleted"));
    const QJsonValue value = body.value(QLatin1String("value"));
    // JSON numbers arrive as doubles, so 3.5 has to be refused explicitly. The bound lies just
    // under 2^53 (about 9.007e15), up to which a double holds every whole number exactly, so the
    // cast to qint64 below loses nothing.
    const bool wholeRevision = expected.isDouble() && std::trunc(expected.toDouble()) == expected.toDouble() &&
                               std::abs(expected.toDouble()) < 9.0e15;
    // A deletion is held to the same fields as any other change, so it must send a string value as
    // well.
    if (!key.isString() || key.toString().isEmpty() || !wholeRevision || !deleted.isBool() || !value.isString())
        return message(400, QStringLiteral("资料变更须含 key、expectedRevision、deleted 与 value。"));

    const std::optional<StandinLibraryEntry> stored = m_library.entry(userId, key.toString());
    // A key never stored counts as revision 0, so a client creates an entry by expecting 0 and
    // gets revision 1 back. With 4 stored, expecting 4 stores 5, while expecting 3 gives a 409
    // that names 4.
    const qint64 revision = stored ? stored->revision : 0;
    if (qint64(expected.toDouble()) != revision)
        return message(409, QStringLiteral("资料已在别处更新（服务端版本 %1），请重新同步。").arg(revision));
    const StandinLibraryEntry entry{key.toString(), revision + 1, deleted.toBool(), value.toString()};
    m_library.store(userId, entry);
    return StandinReply::json(200, entry.toJson());
}

StandinReply StandinServer::contentManifest(const RecordedRequest& request, const QString&)
{
    const QByteArray tag = StandinContent::entityTag(m_content.revision());
    // The header must equal the tag byte for byte for the 304. Both answers carry the tag, so the
    // client can send it with its next request.
    if (request.header("If-None-Match") == tag)
        return StandinReply::empty(304).withHeader("ETag", tag);
    return StandinReply::raw(200, m_content.manifestBody(), QByteArrayLiteral("application/json"))
        .withHeader("ETag", tag);
}

StandinReply StandinServer::contentRelease(const RecordedRequest&, const QString& route)
{
    // Anchored, so the whole segment must be digits. Eighteen digits always fit in a qint64, whose
    // maximum has nineteen, so toLongLong() cannot overflow.
    static const QRegularExpression number(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,18}")));
    const QString segment = route.section(u'/', -1);
    // A segment that is not a number skips the lookup and ends in the same 404 as a release that
    // was not published.
    const std::optional<QByteArray> body =
        number.match(segment).hasMatch() ? m_content.release(segment.toLongLong()) : std::nullopt;
    if (!body)
        return message(404, QStringLiteral("系统资料版本不存在。"));
    return StandinReply::raw(200, *body, QByteArrayLiteral("application/json"));
}

// The checks run from cheap to costly: token (401), size (413), then the fields (400). The size
// limit comes before the parsing, so an oversized body is never parsed.
StandinReply StandinServer::doverevid(const RecordedRequest& request, const QString&)
{
    const QString userId = bearerUser(request);
    if (userId.isEmpty())
        return unauthorised();
    if (request.body.size() > StandinDoverevid::maximumBodyBytes)
        return message(413, QStringLiteral("AI 回复请求过大。"));
    const StandinDoverevid::Checked checked = StandinDoverevid::check(request.body);
    // An empty field name means that the body as a whole was not a JSON object; otherwise the
    // message names the field at fault.
    if (!checked.request)
        return message(400, checked.field.isEmpty() ? QStringLiteral("AI 回复请求不是 JSON 对象。")
                                                    : QStringLiteral("AI 回复请求的字段无效：") + checked.field);
    // Copied so that the user can be filled in: check() is given only the body, while the user
    // comes from the bearer token.
    StandinDoverevidRequest accepted = *checked.request;
    accepted.userId = userId;
    m_doverevidRequests.append(accepted);
    return StandinReply::json(200,
                              QJsonObject{{QStringLiteral("succeeded"), true}, {QStringLiteral("replyText"), m_reply}});
}
