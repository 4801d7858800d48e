#pragma once

#include "domain/core/Cancellation.h"
#include "domain/account/ClientCredentials.h"
#include "domain/account/ClientUser.h"
#include "domain/update/ClientVersionPolicy.h"
#include "domain/library/CorrectionEntry.h"
#include "domain/ai/DoverevidRequest.h"
#include "domain/library/LibraryChange.h"
#include "domain/library/LibraryRemoteEntry.h"
#include "domain/library/LibrarySnapshot.h"
#include "domain/update/MacPublishedRelease.h"
#include "domain/update/MacUpdateFeed.h"
#include "domain/recognition/PublicConfig.h"
#include "domain/account/WeChatLoginStart.h"
#include "domain/account/WeChatLoginStatus.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// The one client of the service's HTTP API. Lives on the main thread, and every call is made from
// there: Qt's network I/O is asynchronous already, so nothing blocks it.
//
// Every call takes the caller's CancellationToken; a cancelled call ends with
// TransportError::Kind::cancelled. Replies outside 200..299 end with APIError, transport failures
// with TransportError, reply bodies that do not decode with DecodingError.
class APIClient : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(APIClient)
public:
    // Where the service is and whom to trust besides the system's certificate authorities.
    struct Configuration
    {
        QUrl baseURL;                               // https, path "/"
        QString trustedUpdateHost;                  // besides the base URL's host
        QList<QSslCertificate> extraCaCertificates; // added to the system's

        // The build settings, overridden by ZOVEVIDE_BASE_URL, ZOVEVIDE_UPDATE_HOST and
        // ZOVEVIDE_EXTRA_CA_CERTS; read once, at the first call.
        static const Configuration& standard();
    };

    // A request as the endpoints build it: Qt's request holds neither the method nor the body.
    struct Request
    {
        QNetworkRequest network;
        QByteArray method;
        QByteArray body;

        void setTimeout(std::chrono::milliseconds timeout) { network.setTransferTimeout(int(timeout.count())); }
        void setJsonBody(const QJsonObject& object);
    };

    // A finished exchange. `status` is absent when the reply was not an HTTP reply.
    struct Reply
    {
        std::optional<int> status;
        QByteArray body;
    };

    enum class Session {
        shared, // the general session: the system's proxy settings, no limit on a whole transfer
        direct, // no proxy, whole transfers limited to 45 s
    };

    using RecoverAuthorization = std::function<QCoro::Task<std::optional<QString>>(QString rejectedToken)>;

    explicit APIClient(QObject* parent = nullptr);
    explicit APIClient(Configuration configuration, QObject* parent = nullptr);
    ~APIClient() override;

    static QUrl productionBaseURL();

    static constexpr char clientVersion[] = "0.1.9";
    static constexpr char platform[] = "macOS";
    static constexpr char clientKind[] = "desktop";
    // The largest AI reply body that is still sent, in bytes.
    static constexpr qsizetype maximumDoverevidBodySize = 5'242'880;

    const Configuration& configuration() const { return m_configuration; }

    // Written by the owner on the main thread; a request reads the token once, when it is built.
    std::optional<QString> accessToken;
    // Called with a token the service has refused for good. Main thread.
    std::function<void(const QString& rejectedToken)> authorizationInvalidated;
    // Called with a rejected token; gives a new one, or nothing when no recovery is possible.
    RecoverAuthorization recoverAuthorization;

    // The common headers; with `authorized`, "Cache-Control" "no-cache" and the bearer token.
    // Time-out 20 s. A path that forms no https URL leaves an invalid URL that is never sent.
    Request baseRequest(const QString& path, const QByteArray& method, bool authorized) const;

    // Sends with at most one token recovery after an HTTP 401 (only when `authorized`).
    QCoro::Task<Reply> sendAuthorizedRequest(Request request, bool authorized, Session session = Session::shared,
                                             CancellationToken cancellation = {});
    // Awaits `recover` for the rejected token; a refusal with 401 invalidates the rejected token.
    QCoro::Task<std::optional<QString>> recoverToken(QString rejectedToken, RecoverAuthorization recover);
    // Sends on the shared session without recovery and checks the status; the reply body is ignored.
    QCoro::Task<> sendIgnoringBody(QString path, QByteArray method, std::optional<QJsonObject> body, bool authorized,
                                   CancellationToken cancellation = {});

    // The server's error message in a reply body, or the empty text.
    static QString apiMessage(const QByteArray& body);
    // A reply body as JSON (object or array); DecodingError when it isn't JSON.
    static QJsonValue parseJson(const QByteArray& body);
    // Internet date-time with or without fractional seconds; anything else is "Invalid ISO-8601 date".
    static QDateTime decodeDate(const QJsonValue& value);
    // Percent-encodes a value as one path segment: only unreserved characters stay as they are.
    // Empty, "." and ".." cannot stand as a segment and give std::nullopt.
    static std::optional<QString> pathSegment(const QString& value);

    // The service's endpoints.
    QCoro::Task<LibrarySnapshot> fetchUserLibrary(std::function<bool()> validSession,
                                                  CancellationToken cancellation = {});
    QCoro::Task<LibraryRemoteEntry> putUserLibrary(LibraryChange change, std::function<bool()> validSession,
                                                   CancellationToken cancellation = {});
    QCoro::Task<QString> generateDoverevid(DoverevidRequest request, CancellationToken cancellation = {});
    QCoro::Task<ClientVersionPolicy> versionPolicy(CancellationToken cancellation = {});
    QCoro::Task<MacUpdateFeed> macUpdateFeed(QUrl url, CancellationToken cancellation = {});
    QCoro::Task<MacPublishedRelease> currentMacRelease(CancellationToken cancellation = {});
    QCoro::Task<WeChatLoginStart> startWeChatLogin(CancellationToken cancellation = {});
    QCoro::Task<WeChatLoginStatus> pollWeChatLogin(QString id, CancellationToken cancellation = {});
    // Never fails.
    QCoro::Task<> cancelWeChatLogin(QString id);
    QCoro::Task<ClientUser> me(CancellationToken cancellation = {});
    QCoro::Task<ClientCredentials> refresh(QString refreshToken, CancellationToken cancellation = {});
    QCoro::Task<> reportActivity(CancellationToken cancellation = {});
    QCoro::Task<> submitFeedback(QString displayName, QString content, CancellationToken cancellation = {});
    // Never fails; sends nothing for an absent or empty token.
    QCoro::Task<> logout(std::optional<QString> token);

    // speech recognition upload
    // Uploads the WAV file with the first 200 common words and correction rules; gives the trimmed,
    // never empty transcript. A file that cannot be read fails with StorageError before anything is
    // sent. Transient failures are tried again, at most three attempts in all.
    QCoro::Task<QString> recognize(QString wavPath, QStringList commonWords, QList<CorrectionEntry> corrections,
                                   bool enableSemanticSmoothing, CancellationToken cancellation = {});
    // Whether a failed upload attempt is worth another: HTTP 408, 429, 502, 503, 504, a time-out, a
    // lost connection or a refused one.
    static bool isTransientRecognitionFailure(std::exception_ptr failure);
    // The user-facing text of a failed speech request.
    static QString asrMessage(int status, const QByteArray& data);

    // public configuration and speech status
    // The service's public configuration, read on the direct session without the token.
    QCoro::Task<PublicConfig> publicConfig(CancellationToken cancellation = {});
    // The service's own test of its speech recognition: whether it passed.
    QCoro::Task<bool> testASRConnection(CancellationToken cancellation = {});
    // The streaming recognition socket's handshake request (headers of an authorised request, wss,
    // time-out 8 s), for a SpeechWebSocket to open.
    QNetworkRequest realtimeSpeechSocket(bool enableSemanticSmoothing) const;

    // The checks the update feed URL must pass before it is requested.
    bool isTrustedUpdateFeed(const QUrl& url) const;

private:
    // One exchange on one session, without recovery. Checks the scheme, applies the trust store
    // and, on the direct session, the whole-transfer limit.
    QCoro::Task<Reply> send(const Request& request, Session session, CancellationToken cancellation);
    QCoro::Task<QByteArray> libraryRequest(std::optional<LibraryChange> change, std::function<bool()> validSession,
                                           CancellationToken cancellation);
    QJsonObject deviceObject() const;
    void invalidate(const QString& token);

    Configuration m_configuration;
    QSslConfiguration m_sslConfiguration;
    QNetworkAccessManager* m_session;
    QNetworkAccessManager* m_directSession;
};
