#include "api/content/SystemContentTransport.h"

#include "api/core/APIError.h"
#include "api/core/ServiceTrust.h"
#include "api/core/TransportError.h"
#include "domain/library/LibraryFailure.h"
#include "domain/library/SystemContentManifest.h"
#include "domain/library/SystemRoleSnapshot.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <utility>

#include <qcoro/qcorofuture.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// What the reply may hold before we read it out: enough for a steady stream, and small enough
// that the running count, not Qt's buffer, decides how much of an oversized answer is held.
constexpr qint64 readBufferSize = 64 * 1024;

LibraryFailure tooLarge()
{
    return LibraryFailure::invalid(u"系统资料响应过大。"_s);
}

// Throws unless the head allows the body to be read: the answer comes from where it was asked,
// with an accepted status and no longer declared body than `limit`.
void checkHead(const QNetworkReply& reply, const QUrl& base, const QUrl& requested, qint64 limit)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QUrl answered = reply.url();
    if (!status.isValid() || !answered.isValid())
        throw APIError::invalidResponse();
    // Absent ports are -1 on both sides, so "both absent" compares equal as well.
    if (answered.scheme() != base.scheme() || answered.host() != base.host() || answered.port() != base.port() ||
        answered.path(QUrl::FullyEncoded) != requested.path(QUrl::FullyEncoded))
        throw APIError::invalidResponse();
    const int code = status.toInt();
    if (code != 304 && (code < 200 || code > 299))
        throw APIError::server(code, u"系统资料检查未完成"_s);
    const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && declared.toLongLong() > limit)
        throw tooLarge();
}

} // namespace

// One request in flight. Shared by the awaiting coroutine and the reply's handlers, which may run
// after the transport has gone.
//
// Nothing here ends the exchange inside one of the reply's signals: the caller may drop the
// transport, and with it the reply, as soon as its fetch ends, while Qt is still delivering that
// signal. A refusal aborts the reply on the next turn of the event loop, and the awaiting coroutine
// resumes on the turn after the reply has finished.
struct SystemContentTransport::Exchange
{
    QPointer<QNetworkReply> reply;
    QUrl base;
    QUrl requested;
    qint64 limit = 0;
    QByteArray body;
    // Why we ended the reply ourselves; Qt reports each of our aborts as a cancellation.
    std::exception_ptr failure;
    // The transport was destroyed: the awaiting coroutine must not touch it again.
    bool abandoned = false;
    // The reply has finished and the awaiting coroutine may go on.
    bool ended = false;
    std::coroutine_handle<> awaiting;
    // Drops the deferred resumption should the exchange go first.
    QObject context;

    // Suspends the awaiting coroutine until the reply has finished.
    struct Ending
    {
        Exchange& exchange;
        bool await_ready() const noexcept { return exchange.ended; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { exchange.awaiting = handle; }
        void await_resume() const noexcept {}
    };

    void resume()
    {
        ended = true;
        if (awaiting)
            std::exchange(awaiting, nullptr).resume();
    }

    void finished(const std::shared_ptr<Exchange>& self)
    {
        // The transport's own destructor aborts outside any signal of the reply, and the coroutine
        // must leave before the reply goes with the session.
        if (abandoned)
            resume();
        else
            QMetaObject::invokeMethod(
                &context, [self] { self->resume(); }, Qt::QueuedConnection);
    }

    void fail(std::exception_ptr error)
    {
        if (failure || abandoned)
            return;
        failure = std::move(error);
        if (QNetworkReply* const target = reply)
            QMetaObject::invokeMethod(
                target, [target] { target->abort(); }, Qt::QueuedConnection);
    }

    // Throws what is wrong with the head (checkHead()), else what `then` throws.
    template<typename Then>
    void judgeHead(Then then)
    {
        try {
            checkHead(*reply, base, requested, limit);
            then();
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // The head of an answer that Qt takes for a success (2xx, 304) is judged as soon as it arrives,
    // so a refused one is never read. Any other waits for its end: a redirect may still be followed
    // by a given session, and Qt has already flagged an error status (aborting it then would only
    // trip Qt's warning about a second error); meanwhile its body is counted like any other.
    void headArrived()
    {
        if (failure)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 304 || (status >= 200 && status <= 299))
            judgeHead([] {});
    }

    // Moves what has arrived into the body; past `limit` the call fails, on the head when that is
    // refused too.
    void take()
    {
        if (failure || !reply)
            return;
        const qint64 available = reply->bytesAvailable();
        if (body.size() + available <= limit)
            body += reply->read(available);
        else
            judgeHead([] { throw tooLarge(); });
    }
};

SystemContentTransport::SystemContentTransport(APIConfiguration configuration, QNetworkAccessManager* session,
                                               QObject* parent)
    : SystemContentTransport(std::move(configuration), session, Timeouts(), parent)
{}

SystemContentTransport::SystemContentTransport(APIConfiguration configuration, QNetworkAccessManager* session,
                                               Timeouts timeouts, QObject* parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_timeouts(timeouts), m_session(session),
      m_ownsSession(session == nullptr)
{
    if (m_ownsSession) {
        m_session = new QNetworkAccessManager(this);
        // Not even the application's proxy: the content is fetched straight from the service.
        m_session->setProxy(QNetworkProxy::NoProxy);
        m_redirectGuard.emplace();
    }
}

SystemContentTransport::~SystemContentTransport()
{
    // Each awaiting coroutine leaves without touching this transport: at once inside abort(), or,
    // when its reply had already finished, at its deferred resumption.
    const std::vector<std::shared_ptr<Exchange>> inFlight = std::exchange(m_inFlight, {});
    for (const std::shared_ptr<Exchange>& exchange : inFlight) {
        exchange->abandoned = true;
        if (exchange->reply)
            exchange->reply->abort();
    }
}

QUrl SystemContentTransport::appended(const QString& component) const
{
    QUrl url = baseURL();
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + component, QUrl::TolerantMode);
    return url;
}

QCoro::Task<std::optional<SystemContentBatch>> SystemContentTransport::fetch(std::optional<qint64> prior)
{
    const QUrl& base = baseURL();
    if (base.scheme() != u"https" || !base.userName().isEmpty() || !base.password().isEmpty())
        throw LibraryFailure::invalid(u"系统资料仅接受HTTPS。"_s);
    if (!m_tls)
        m_tls = ServiceTrust::tlsConfiguration(m_configuration.extraCaCertificatesFile);

    QNetworkRequest manifestRequest(appended(u"api/client/role-content/manifest"_s));
    if (prior)
        manifestRequest.setRawHeader("If-None-Match", "\"role-content-" + QByteArray::number(*prior) + '"');
    const Answer manifestAnswer = co_await bounded(manifestRequest, manifestLimit);
    if (manifestAnswer.status == 304) {
        if (prior)
            co_return std::nullopt;
        throw LibraryFailure::invalid(u"没有可复用的系统资料缓存。"_s);
    }
    const SystemContentManifest manifest = SystemContentManifest::decode(manifestAnswer.body);
    manifest.validate(prior);

    // validate() has pinned bundleUrl to "/api/client/role-content/releases/<revision>".
    const Answer release = co_await bounded(QNetworkRequest(appended(manifest.bundleUrl.mid(1))), releaseLimit);
    SystemContentBatch batch{manifest, release.body, {}};
    // Hashing and decoding up to 16 MiB would hold the main thread for tens of milliseconds. The
    // snapshot itself is for the caller to make again when it adopts the batch.
    QFuture<std::exception_ptr> validating = QtConcurrent::run([batch, prior]() -> std::exception_ptr {
        try {
            batch.validated(prior);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
    // Not in the if's condition: GCC 12 mishandles a co_await there.
    const std::exception_ptr failure = co_await validating;
    if (failure)
        std::rethrow_exception(failure);
    co_return batch;
}

QCoro::Task<SystemContentTransport::Answer> SystemContentTransport::bounded(QNetworkRequest request, qint64 limit)
{
    // The only header of ours besides the entity tag: Qt would otherwise ask for a compressed body
    // and inflate it, and the declared length, the count and the checksum must all see the bytes
    // that were sent.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(int(m_timeouts.idle.count()));
    request.setSslConfiguration(*m_tls);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // HTTP/1.1 only, as the API transport (an aborted HTTP/2 attempt holds the host's other requests back).
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (m_redirectGuard)
        m_redirectGuard->guard(request);

    QNetworkReply* const raw = m_session->get(request);
    raw->setReadBufferSize(readBufferSize);
    auto exchange = std::make_shared<Exchange>();
    exchange->reply = raw;
    // The reply may have gone with its session by the time the coroutine leaves.
    const auto releaseReply = qScopeGuard([exchange] {
        if (exchange->reply)
            exchange->reply->deleteLater();
    });
    exchange->base = baseURL();
    exchange->requested = request.url();
    exchange->limit = limit;
    m_inFlight.push_back(exchange);

    connect(raw, &QNetworkReply::finished, raw, [exchange] { exchange->finished(exchange); });
    connect(raw, &QNetworkReply::metaDataChanged, raw, [exchange] { exchange->headArrived(); });
    connect(raw, &QNetworkReply::readyRead, raw, [exchange] { exchange->take(); });
    auto* whole = new QTimer(raw);
    whole->setSingleShot(true);
    whole->setTimerType(Qt::PreciseTimer);
    connect(whole, &QTimer::timeout, raw, [exchange] {
        exchange->fail(std::make_exception_ptr(
            TransportError(TransportError::Kind::timedOut, u"the whole request took too long"_s)));
    });
    whole->start(m_timeouts.whole);

    co_await Exchange::Ending{*exchange};

    if (exchange->abandoned)
        throw TransportError(TransportError::Kind::cancelled, u"the transport was destroyed"_s);
    std::erase(m_inFlight, exchange);
    QNetworkReply* const answered = exchange->reply;
    // A given session that went before the transport took its replies along.
    if (!answered)
        throw TransportError(TransportError::Kind::cancelled, u"the session was destroyed"_s);
    if (exchange->failure)
        std::rethrow_exception(exchange->failure);
    const QNetworkReply::NetworkError error = answered->error();
    // Below the content range the connection itself failed; above it Qt only names the status,
    // which the head check judges.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        throw TransportError::fromNetworkError(error, answered->errorString());
    checkHead(*answered, exchange->base, exchange->requested, limit);
    if (exchange->body.size() + answered->bytesAvailable() > limit)
        throw tooLarge();
    exchange->body += answered->readAll();
    co_return Answer{exchange->body, answered->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()};
}
