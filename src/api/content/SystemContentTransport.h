#pragma once

#include "api/content/ContentRedirectGuard.h"
#include "api/core/APIConfiguration.h"
#include "domain/library/SystemContentBatch.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// Fetches the system content the service publishes: the manifest (with the revision already held as
// an entity tag, so an unchanged revision costs one small answer), then the release it names, handed
// back as a checked batch. Kept apart from the API client on purpose: a session of its own without
// proxy, cache or cookies, none of the application's headers, HTTPS only, no redirect followed, the
// origin of every answer checked, and never more than a fixed number of bytes held. Main thread.
//
// Failures: LibraryFailure for what it refuses (the address, the size, the content), APIError for
// an answer it cannot use (server: a status outside 200..299 and 304, refused redirects included;
// invalidResponse: not HTTP, or from another place than asked), TransportError when no answer came
// (cancelled when the transport is destroyed mid-fetch), DecodingError for a body that does not decode.
class SystemContentTransport : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SystemContentTransport)
public:
    static constexpr qint64 manifestLimit = 32 * 1024;
    static constexpr qint64 releaseLimit = SystemContentBatch::maximumBodySize;

    struct Timeouts
    {
        // The longest stretch without data on one request.
        std::chrono::milliseconds idle = std::chrono::seconds(20);
        // One request from its start to its last byte, however steadily the bytes arrive.
        std::chrono::milliseconds whole = std::chrono::seconds(45);
    };

    // `configuration` names the base URL and the trust (the API client's). Without `session` the
    // transport makes and owns one that uses no proxy (not even the application's) and refuses
    // redirects; a given session is used as it is, and the transport only borrows it.
    explicit SystemContentTransport(APIConfiguration configuration, QNetworkAccessManager* session = nullptr,
                                    QObject* parent = nullptr);
    SystemContentTransport(APIConfiguration configuration, QNetworkAccessManager* session, Timeouts timeouts,
                           QObject* parent = nullptr);
    // Aborts the requests in flight: a fetch awaiting one ends with a cancellation.
    ~SystemContentTransport() override;

    const QUrl& baseURL() const { return m_configuration.baseURL; }
    bool ownsSession() const { return m_ownsSession; }

    // Nothing when the service confirms that `prior` is still current; otherwise a batch that has
    // passed validated(prior) in full.
    QCoro::Task<std::optional<SystemContentBatch>> fetch(std::optional<qint64> prior);

private:
    struct Answer
    {
        QByteArray body;
        int status = 0;
    };
    struct Exchange;

    // The base URL with `component` appended to its path (not resolved against it).
    QUrl appended(const QString& component) const;
    // One GET whose head is checked before its body is read (origin, status, declared length) and
    // whose body is counted as it arrives; the answer's body and status.
    QCoro::Task<Answer> bounded(QNetworkRequest request, qint64 limit);

    APIConfiguration m_configuration;
    Timeouts m_timeouts;
    QNetworkAccessManager* m_session;
    bool m_ownsSession;
    std::optional<ContentRedirectGuard> m_redirectGuard;
    std::optional<QSslConfiguration> m_tls;
    std::vector<std::shared_ptr<Exchange>> m_inFlight;
};
