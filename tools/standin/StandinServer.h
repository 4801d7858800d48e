#pragma once

#include "AsrUpload.h"
#include "RecordedRequest.h"
#include "StandinDoverevid.h"
#include "StandinContent.h"
#include "StandinLibrary.h"
#include "StandinReply.h"
#include "StandinUpdatePackage.h"
#include "StreamRecord.h"
#include "StreamScript.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class HoldingSslServer;
class QSslCertificate;
class QSslKey;
class QTcpSocket;

// The local stand-in of the remote service: HTTPS and WSS on one loopback port, a default answer for
// every endpoint the client uses, per-test scripting and a record of everything received.
// Lives on the thread that made it; every member is used from that thread only.
class StandinServer : public QAbstractHttpServer
{
    Q_OBJECT
    Q_DISABLE_COPY(StandinServer)

public:
    // Paths, relative as script() takes them.
    static inline const QString kStreamPath = QStringLiteral("api/client/asr/stream");
    static inline const QString kQrLoginPath = QStringLiteral("connect/qrconnect");
    static inline const QString kLoginCallbackPath = QStringLiteral("api/client/auth/wechat/callback");
    static inline const QString kLibraryPath = QStringLiteral("api/client/user-library");
    static inline const QString kDoverevidPath = QStringLiteral("api/client/ai/doverevid");
    static inline const QString kVersionPolicyPath = QStringLiteral("api/client/version-policy");
    static inline const QString kCurrentReleasePath = QStringLiteral("api/releases/current");
    static inline const QString kUpdateFeedPath = QStringLiteral("api/client/updates/feed");
    // The published package is served under this folder by its file name (updatePackagePath()).
    static inline const QString kUpdatePackagesPath = QStringLiteral("api/client/updates/packages");
    // What a fresh service answers with.
    static inline const QString kDefaultTranscript = QStringLiteral("你好，这是本地替身服务的识别结果。");
    static inline const QString kDefaultQrHost = QStringLiteral("open.wx.test");
    static inline const QString kDefaultReply = QStringLiteral("好的，这是本地替身服务的回复。");
    // The current version while no update package is published: the client's own, so no update.
    static inline const QString kCurrentClientVersion = QStringLiteral("0.1.9");
    static inline const QString kDefaultTrustedUpdateHost = QStringLiteral("localhost");
    // The stand-in's users: the one the sign-in gives, and a second one for account changes.
    static inline const QString kUserId = QStringLiteral("standin-user-1");
    static inline const QString kSecondUserId = QStringLiteral("standin-user-2");
    static constexpr int kDefaultLoginLifetimeSeconds = 300;
    static constexpr int kDefaultLoginPollIntervalSeconds = 1;
    // How far PackageReply::shorter and PackageReply::longer miss the published size.
    static constexpr qint64 kWrongSizeBytes = 16;
    // The pace of PackageReply::throttled: this many bytes every interval.
    static constexpr qsizetype kThrottledBytes = 1024;
    static constexpr int kThrottledIntervalMs = 100;

    // How a request for the published package is answered (scriptPackage()).
    enum class PackageReply {
        good,                    // the file's bytes, with their length
        wrongBytes,              // the same length, the middle byte's bits inverted
        shorter,                 // kWrongSizeBytes fewer bytes, declared so
        longer,                  // kWrongSizeBytes more (zero) bytes, declared so
        endless,                 // chunked: the file's bytes, then zero bytes without end
        truncated,               // the full length declared, half the bytes sent, then the connection closes
        notFound,                // 404 with a message
        throttled,               // the file's bytes, kThrottledBytes every kThrottledIntervalMs
        redirectToOtherHostName, // 302 to the same path on localhost, or on 127.0.0.1 when asked on localhost
        redirectToHttp,          // 302 to the same URL with the scheme http
        redirectToTrustedHost,   // 302 to the same path on trustedUpdateHost()
    };

    explicit StandinServer(QObject* parent = nullptr);
    ~StandinServer() override;

    // Listens on 127.0.0.1 (port 0: a free one) with the PEM certificate and key. On failure returns false
    // and errorString() says why.
    bool listenTls(const QString& certificatePath, const QString& keyPath, quint16 port = 0);
    bool listenTls(const QSslCertificate& certificate, const QSslKey& key, quint16 port = 0);
    // Why listenTls() or publishUpdatePackage() failed last.
    QString errorString() const { return m_error; }
    // The port listened on; 0 before listenTls().
    quint16 port() const;
    // "https://127.0.0.1:<port>/"
    QUrl baseUrl() const;

    // Queues a reply for the next request of `method` to `path` (relative, as "api/client/config"; a final
    // "/*" stands for any one last segment). Queued replies go first, then the default answer.
    void script(const QByteArray& method, const QString& path, const StandinReply& reply);
    void script(const QByteArray& method, const char* path, const StandinReply& reply)
    {
        script(method, QString::fromUtf8(path), reply);
    }
    // Queues the behaviour of the next recognition WebSocket.
    void scriptStream(const StreamScript& script);
    // Drops every queued reply, stream behaviour and package reply.
    void clearScripts();
    // The next `count` TCP connections are accepted and never answered, not even with the TLS handshake.
    void holdNextConnections(int count = 1);
    // Writes the next `bytes` of the body of the oldest reply that holds its body (withHeldBody()).
    void releaseHeldBody(qsizetype bytes);
    // The transcript of batch recognition and of the final stream event.
    void setTranscript(const QString& transcript) { m_transcript = transcript; }
    QString transcript() const { return m_transcript; }
    // The text of every AI reply ("api/client/ai/doverevid").
    void setReply(const QString& reply) { m_reply = reply; }
    QString reply() const { return m_reply; }

    // Application updates. With nothing published the version policy names the client's own version
    // (kCurrentClientVersion), the current release is that version without download fields, and the feed and
    // the package path answer 404. Once a package is published, the policy names its version and the feed's
    // URL on baseUrl(); the feed and the current release describe the package (file name, size, SHA-256 and
    // its URL on baseUrl(), "arm64", "macOS", the version as build); its path serves the file's bytes as the
    // connection drains, as "application/octet-stream". Measures the file once, reading it piecewise, and
    // replaces any earlier publication; false, with errorString(), when it can't be read.
    bool publishUpdatePackage(const QString& filePath, const QString& version);
    // The published package; none on a fresh service.
    const std::optional<StandinUpdatePackage>& updatePackage() const { return m_updatePackage; }
    // "api/client/updates/packages/<file name, percent-encoded>"; empty while nothing is published.
    QString updatePackagePath() const;
    // Queues how the next `count` requests for the published package are answered; after the queue, `good`.
    // Requests for another file name answer 404 and take nothing from the queue.
    void scriptPackage(PackageReply reply, int count = 1);
    // The host PackageReply::redirectToTrustedHost sends the client to (kDefaultTrustedUpdateHost on a fresh
    // service): the one the client under test is told to trust.
    void setTrustedUpdateHost(const QString& host) { m_trustedUpdateHost = host; }
    QString trustedUpdateHost() const { return m_trustedUpdateHost; }

    // Registers a fresh token pair for a user (kUserId or kSecondUserId) and returns it as the service sends it.
    QJsonObject issueCredentials(const QString& userId = kUserId);
    // A fresh session as the application keeps it in the keyring: the credentials' JSON with the dates
    // to the second.
    QByteArray issueStoredCredentials(const QString& userId = kUserId);
    // Whether `token` is an access token issued and not revoked.
    bool isAccessTokenValid(const QString& token) const { return m_accessTokens.contains(token); }
    // Every access and refresh token issued so far stops working (a session ended on the service's side).
    void revokeTokens();

    // QR sign-in. A session answers "pending" until it is approved (approveLogin(), or the browser reaching
    // loginCallbackUrl() through the QR page's approve link), then "approved" with the same credentials on
    // every poll. Its authorizationUrl is the QR page "https://<qrHost>:<port>/connect/qrconnect?…": the
    // stand-in serves that page at that path whatever the host, so a test host name mapped to 127.0.0.1
    // (as the embedded web page's host-resolver rules do for *.wx.test) reaches it.
    void setQrHost(const QString& host) { m_qrHost = host; }
    QString qrHost() const { return m_qrHost; }
    // The QR page approves by itself once shown (QrLoginPage::page), for a page in another process.
    void setQrPageScansItself(bool scans) { m_qrPageScansItself = scans; }
    // For sessions opened from now on; zero or negative values are sent as they are.
    void setLoginLifetime(int seconds) { m_loginLifetimeSeconds = seconds; }
    void setLoginPollInterval(int seconds) { m_loginPollIntervalSeconds = seconds; }
    // "https://127.0.0.1:<port>/api/client/auth/wechat/callback": the redirect_uri of every QR page.
    QUrl loginCallbackUrl() const;
    // Approves a session as the callback does; false when it is unknown, cancelled or expired.
    bool approveLogin(const QString& sessionId);
    // The id of the sign-in session opened last; empty when none was.
    QString lastLoginSessionId() const { return m_lastLoginSessionId; }

    // The users' account libraries, to read and change on the service's side ("api/client/user-library").
    StandinLibrary& library() { return m_library; }
    // The system content the service publishes ("api/client/role-content/…"): the manifest of the newest
    // release (304 when "If-None-Match" names its revision) and every published release (404 for others).
    StandinContent& content() { return m_content; }

    // Every request received, in order.
    const QList<RecordedRequest>& requests() const { return m_requests; }
    // The requests whose path (without the query) is `path`, relative as in script().
    QList<RecordedRequest> requestsTo(const QString& path) const;
    // Snapshots of every recognition WebSocket accepted so far, in order.
    QList<StreamRecord> streams() const;
    // The batch recognition uploads that parsed, in order.
    const QList<AsrUpload>& asrUploads() const { return m_asrUploads; }
    // The AI reply requests that were answered, in order (scripted answers take none).
    const QList<StandinDoverevidRequest>& doverevidRequests() const { return m_doverevidRequests; }
    // Forgets the requests, streams, uploads and AI reply requests received so far.
    void clearRecords();
    // Back to a fresh service: no scripts, no records, no signed-in tokens, sign-in sessions or libraries, no
    // update package, the first system content release, the default transcript, reply, QR host, trusted update
    // host, sign-in lifetime and poll interval. The port stays.
    void reset();
    // Whether a connection accepted so far is still open; closeConnections() aborts them all, with whatever they
    // still hold unread.
    bool hasOpenConnections() const;
    void closeConnections();

Q_SIGNALS:
    // A request arrived; emitted before it is answered.
    void requestReceived(const RecordedRequest& request);
    // A recognition WebSocket closed; `index` is its place in streams().
    void streamClosed(int index);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct ScriptedRoute
    {
        QByteArray method;
        QString path;
        QQueue<StandinReply> replies;
    };
    struct AcceptedStream
    {
        StreamScript script;
        std::shared_ptr<StreamRecord> record;
    };
    struct HeldBody
    {
        QPointer<QTcpSocket> socket;
        QByteArray rest;
    };
    struct LoginSession
    {
        bool approved = false;
        bool cancelled = false;
        QDateTime expiresAt;
        // Issued at the first poll after the approval, then sent on every poll.
        QJsonObject credentials;
    };
    using Handler = StandinReply (StandinServer::*)(const RecordedRequest&, const QString& route);

    // "a/b/*" matches "a/b/x" for any one segment x; anything else matches only itself.
    static bool routeMatches(const QString& pattern, const QString& route);
    std::optional<StandinReply> takeScripted(const QByteArray& method, const QString& route);
    StandinReply defaultReply(const RecordedRequest& request, const QString& route);
    void deliver(const StandinReply& reply, QTcpSocket* socket);
    void onNewWebSocket();
    // Writes the body of a reply whose head is out, a piece at a time (StandinReply::trickled()).
    void trickle(const StandinReply& reply, QTcpSocket* socket);
    // One line on stderr per request: method, path, the status answered ("dropped", "stalled" for none)
    // and the "If-None-Match" header when the request has one.
    static void logRequest(const RecordedRequest& request, const QByteArray& status);

    // The service's own answers (StandinServerRoutes.cpp).
    StandinReply publicConfig(const RecordedRequest& request, const QString& route);
    StandinReply asrTest(const RecordedRequest& request, const QString& route);
    StandinReply asrUpload(const RecordedRequest& request, const QString& route);
    StandinReply startLogin(const RecordedRequest& request, const QString& route);
    StandinReply pollLogin(const RecordedRequest& request, const QString& route);
    StandinReply cancelLogin(const RecordedRequest& request, const QString& route);
    StandinReply qrLoginPage(const RecordedRequest& request, const QString& route);
    StandinReply loginCallback(const RecordedRequest& request, const QString& route);
    StandinReply me(const RecordedRequest& request, const QString& route);
    StandinReply refresh(const RecordedRequest& request, const QString& route);
    StandinReply logout(const RecordedRequest& request, const QString& route);
    StandinReply activity(const RecordedRequest& request, const QString& route);
    StandinReply feedback(const RecordedRequest& request, const QString& route);
    StandinReply fetchLibrary(const RecordedRequest& request, const QString& route);
    StandinReply putLibrary(const RecordedRequest& request, const QString& route);
    StandinReply contentManifest(const RecordedRequest& request, const QString& route);
    StandinReply contentRelease(const RecordedRequest& request, const QString& route);
    StandinReply doverevid(const RecordedRequest& request, const QString& route);
    // The application's update (StandinServerUpdates.cpp).
    StandinReply versionPolicy(const RecordedRequest& request, const QString& route);
    StandinReply currentRelease(const RecordedRequest& request, const QString& route);
    StandinReply updateFeed(const RecordedRequest& request, const QString& route);
    StandinReply packageDownload(const RecordedRequest& request, const QString& route);
    QString updatePackageUrl() const;
    // The user whose access token the request carries; empty without a valid one.
    QString bearerUser(const RecordedRequest& request) const;
    bool hasValidBearer(const RecordedRequest& request) const { return !bearerUser(request).isEmpty(); }
    static QJsonObject user(const QString& userId);

    HoldingSslServer* m_listener = nullptr;
    QString m_error;
    QString m_transcript;
    QString m_reply;
    QList<ScriptedRoute> m_scripts;
    QQueue<StreamScript> m_streamScripts;
    QQueue<AcceptedStream> m_acceptedStreams;
    int m_refusalStatus = 0;
    QList<RecordedRequest> m_requests;
    QList<HeldBody> m_heldBodies;
    QList<std::shared_ptr<StreamRecord>> m_streams;
    QList<AsrUpload> m_asrUploads;
    QList<StandinDoverevidRequest> m_doverevidRequests;
    // Token → user.
    QHash<QString, QString> m_accessTokens;
    QHash<QString, QString> m_refreshTokens;
    StandinLibrary m_library;
    StandinContent m_content;
    QHash<QString, LoginSession> m_loginSessions;
    QString m_lastLoginSessionId;
    QString m_qrHost = kDefaultQrHost;
    bool m_qrPageScansItself = false;
    int m_loginLifetimeSeconds = kDefaultLoginLifetimeSeconds;
    int m_loginPollIntervalSeconds = kDefaultLoginPollIntervalSeconds;
    std::optional<StandinUpdatePackage> m_updatePackage;
    QQueue<PackageReply> m_packageReplies;
    QString m_trustedUpdateHost = kDefaultTrustedUpdateHost;
};
