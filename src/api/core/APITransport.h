#pragma once

#include "api/core/APIConfiguration.h"
#include "domain/core/Cancellation.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class Clock;
class QNetworkAccessManager;

// The service's HTTP transport, beneath every endpoint: the common request, the two sessions, TLS
// trust, one exchange with its time-outs and cancellation, the one token recovery after an HTTP
// 401, and the mapping of failures. Lives on the main thread, and every call is made from there:
// Qt's network I/O is asynchronous already, so nothing blocks it.
//
// Every call takes the caller's CancellationToken; a cancelled call ends with
// TransportError::Kind::cancelled. Replies outside 200..299 end with APIError, transport failures
// with TransportError, reply bodies that do not decode with DecodingError.
class APITransport : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(APITransport)
public:
    using Configuration = APIConfiguration;

    // Which redirects a request follows: at most `limit` in a row, each only to an https target that `accepts`;
    // any other 3xx stays the answer. A followed 303, or a 301 or 302 after a POST, goes on as a GET without a
    // body; any other is sent again as it was, headers included, to the target.
    struct RedirectRule
    {
        std::function<bool(const QUrl&)> accepts;
        int limit = 5;
    };

    // A request as the endpoints build it: Qt's request holds neither the method nor the body.
    struct Request
    {
        QNetworkRequest network;
        QByteArray method;
        QByteArray body;
        // The longest stretch without upload or download progress, on the transport's clock; zero
        // for none.
        std::chrono::milliseconds timeout{0};
        // The most bytes the reply's body may hold; zero for no limit. A body that declares or brings more ends
        // the exchange there, unread (Reply::exceededLimit).
        qint64 bodyLimit = 0;

        void setJsonBody(const QJsonObject& object);
        // A 3xx reply stays the request's answer (an error for the caller) instead of being followed:
        // Qt would carry the request's headers and body, the device identifier and the bearer token
        // among them, to whichever host the redirect names.
        void refuseRedirects();
        // Redirects are followed by the transport itself, and only as the rule allows.
        void followRedirects(RedirectRule rule);

        // Set by followRedirects(); without it, Qt's policy on the request applies.
        std::optional<RedirectRule> redirects;
    };

    // A finished exchange. `status` is absent when the reply was not an HTTP reply.
    struct Reply
    {
        std::optional<int> status;
        QByteArray body;
        // The body went past the request's limit: the exchange ended there and `body` is empty.
        bool exceededLimit = false;
    };

    // A file fetched as it is served, for bodies too large to hold: no header of the service's goes with it.
    struct Download
    {
        QUrl url;
        // The longest stretch without progress, on the transport's clock; zero for none.
        std::chrono::milliseconds timeout{0};
        // The longest the whole transfer may take, redirects included, on the transport's clock; zero for none.
        std::chrono::milliseconds transferLimit{0};
        // The most bytes a body may have: the transfer ends at the first byte beyond.
        qint64 limit = 0;
        // Without a rule, every 3xx is the answer.
        std::optional<RedirectRule> redirects;
    };

    // How a download ended, when the service answered.
    struct DownloadReply
    {
        // Absent when the reply was not an HTTP reply.
        std::optional<int> status;
        // The body went past the limit and was cut off there, unread.
        bool exceededLimit = false;
    };

    // Takes a body piece by piece as it arrives; what it throws ends the download and is rethrown.
    using BodySink = std::function<void(QByteArrayView)>;

    enum class Session {
        shared, // the general session: the system's proxy settings, no limit on a whole transfer
        direct, // no proxy, whole transfers limited to 45 s
    };

    // Gives a new token for a rejected one, or nothing when no recovery is possible.
    using RecoverAuthorization = std::function<QCoro::Task<std::optional<QString>>(QString rejectedToken)>;

    // Time-outs run on `clock`. Without `recoverAuthorization`, a rejected token is invalidated at once.
    APITransport(Configuration configuration, Clock& clock, RecoverAuthorization recoverAuthorization = {},
                 QObject* parent = nullptr);
    ~APITransport() override;

    static QUrl productionBaseURL();

    static constexpr char platform[] = "macOS";
    static constexpr char clientKind[] = "desktop";

    const Configuration& configuration() const { return m_configuration; }
    Clock& clock() const { return m_clock; }

    // Written by the owner on the main thread; a request reads the token once, when it is built.
    std::optional<QString> accessToken;

    // The common headers; with `authorized`, "Cache-Control" "no-cache" and the bearer token.
    // Time-out 20 s; no redirect is followed (refuseRedirects()). A path that forms no https URL
    // leaves an invalid URL that is never sent.
    Request baseRequest(const QString& path, const QByteArray& method, bool authorized) const;

    // One exchange on one session, without recovery. Checks the scheme, applies the trust store,
    // the request's time-out, its redirect rule and, on the direct session, the whole-transfer
    // limit (for all of its redirects together).
    QCoro::Task<Reply> send(Request request, Session session, CancellationToken cancellation = {});
    // Fetches `download.url` on the shared session with the trust store of tlsConfiguration(), no cookie and no
    // header of ours, and hands the body of a 2xx answer to `sink` as it arrives (at most `download.limit` bytes,
    // never held whole); other answers' bodies are dropped. Fails like send(), or with what `sink` threw; any
    // status is a reply.
    QCoro::Task<DownloadReply> download(Download download, BodySink sink, CancellationToken cancellation = {});
    // Sends with at most one token recovery after an HTTP 401 (only when `authorized`).
    QCoro::Task<Reply> sendAuthorizedRequest(Request request, bool authorized, Session session = Session::shared,
                                             CancellationToken cancellation = {});
    // Whether a recovery was given at construction.
    bool canRecoverAuthorization() const { return bool(m_recoverAuthorization); }
    // Awaits the recovery for the rejected token; a refusal with 401 invalidates the rejected token.
    // Only when canRecoverAuthorization().
    QCoro::Task<std::optional<QString>> recoverToken(QString rejectedToken);
    // Sends on the shared session without recovery and checks the status; the reply body is ignored.
    QCoro::Task<> sendIgnoringBody(QString path, QByteArray method, std::optional<QJsonObject> body, bool authorized,
                                   CancellationToken cancellation = {});
    // Reports a token the service has refused for good.
    void invalidate(const QString& token);
    // The exchanges under way. A request still running when the transport goes never ends: its caller waits
    // forever, which only the end of the process makes harmless, so tests wait for none before tearing down.
    int requestsInFlight() const { return m_inFlight; }

    // The system's certificate authorities plus the configuration's extra ones, peers always
    // verified. Built at the first call, which loads the TLS backend and reads the certificate store.
    QSslConfiguration tlsConfiguration() const;

    // The server's error message in a reply body, or the empty text.
    static QString apiMessage(const QByteArray& body);
    // A reply body as JSON (object or array); DecodingError when it isn't JSON.
    static QJsonValue parseJson(const QByteArray& body);
    // Percent-encodes a value as one path segment: only unreserved characters stay as they are.
    // Empty, "." and ".." cannot stand as a segment and give std::nullopt.
    static std::optional<QString> pathSegment(const QString& value);
    // The body of a success; APIError for any other reply.
    static QByteArray successBody(const Reply& reply);
    // TransportError::Kind::cancelled once the token is cancelled.
    static void checkCancelled(const CancellationToken& cancellation);

Q_SIGNALS:
    // A token the service has refused for good. Emitted on the main thread, in the middle of the
    // call that learnt it: a direct connection runs before the call goes on.
    void authorizationInvalidated(const QString& rejectedToken);

private:
    Configuration m_configuration;
    Clock& m_clock;
    RecoverAuthorization m_recoverAuthorization;
    mutable std::optional<QSslConfiguration> m_tlsConfiguration;
    QNetworkAccessManager* m_session;
    QNetworkAccessManager* m_directSession;
    int m_inFlight = 0;
};
