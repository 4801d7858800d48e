/*
 * Reads and changes the user's library through one shared request path, which sends on the direct
 * session, recovers a refused token at most once and returns the raw body. A fetch then decodes
 * that body on the global pool, while a change decodes its single entry in place. Because the
 * account may change during any suspension, the request path and the fetch check cancellation and
 * the session again after each wait, before using the result.
 */
#include "api/library/LibraryEndpoints.h"

#include "api/core/APIError.h"
#include "api/core/APITransport.h"
#include "domain/core/JsonSkimmer.h"
#include "domain/library/LibraryFailure.h"

#include <QFuture>
#include <QtConcurrent>

#include <exception>

#include <qcoro/qcorofuture.h>

using namespace std::chrono_literals;

QCoro::Task<QByteArray> LibraryEndpoints::libraryRequest(std::optional<LibraryChange> change,
                                                         std::function<bool()> validSession,
                                                         CancellationToken cancellation)
{
    using Session = APITransport::Session;
    const std::optional<QString>& accessToken = m_transport.accessToken;
    if (!validSession() || !accessToken || accessToken->isEmpty())
        throw LibraryFailure::accountChanged();
    // Copied, because accessToken may be replaced while the request is under way, and recovery
    // must name the token that was really sent.
    const QString sentToken = *accessToken;
    APITransport::Request request =
        m_transport.baseRequest(QStringLiteral("api/client/user-library"), change ? "PUT" : "GET", true);
    request.timeout = 30s;
    request.bodyLimit = m_maximumBodyBytes;
    if (change)
        request.setJsonBody(change->toJson());

    // Cancellation is tested first, so a call that is both cancelled and outdated ends as
    // cancelled.
    const auto checkStillCurrent = [&] {
        APITransport::checkCancelled(cancellation);
        if (!validSession())
            throw LibraryFailure::accountChanged();
    };
    // The request is passed as a copy: the same one is sent again after a recovery, with only its
    // Authorization header replaced.
    APITransport::Reply reply = co_await m_transport.send(request, Session::direct, cancellation);
    checkStillCurrent();
    if (reply.status == 401 && m_transport.canRecoverAuthorization()) {
        const std::optional<QString> newToken = co_await m_transport.recoverToken(sentToken);
        checkStillCurrent();
        if (!newToken || newToken->isEmpty())
            throw LibraryFailure::accountChanged();
        request.network.setRawHeader("Authorization", "Bearer " + newToken->toUtf8());
        reply = co_await m_transport.send(request, Session::direct, cancellation);
        checkStillCurrent();
    }
    if (!reply.status)
        throw APIError::invalidResponse();
    // Still 401 after the recovery, or none was possible. The token is taken from the header
    // because after a second attempt it is the new one, not sentToken; mid(7) drops "Bearer ", so
    // "Bearer abc" gives "abc".
    if (*reply.status == 401)
        m_transport.invalidate(QString::fromUtf8(request.network.rawHeader("Authorization")).mid(7));
    // The status is judged before the size: an oversized error reply ends as APIError, and only an
    // oversized success as snapshotTooLarge.
    const QByteArray body = APITransport::successBody(reply);
    if (reply.exceededLimit)
        throw LibraryState::snapshotTooLarge();
    co_return body;
}

QCoro::Task<LibrarySnapshot> LibraryEndpoints::fetchUserLibrary(std::function<bool()> validSession,
                                                                CancellationToken cancellation)
{
    const QByteArray body = co_await libraryRequest(std::nullopt, validSession, cancellation);
    QCoro::Task<LibrarySnapshot> decoding = decodeSnapshot(body);
    LibrarySnapshot snapshot = co_await std::move(decoding);
    // Decoding suspends too, so the account may have changed since libraryRequest() last looked.
    APITransport::checkCancelled(cancellation);
    if (!validSession())
        throw LibraryFailure::accountChanged();
    co_return snapshot;
}

QCoro::Task<LibrarySnapshot> LibraryEndpoints::decodeSnapshot(QByteArray body)
{
    // Holds either a snapshot or a failure. Carrying the exception as a value keeps its type,
    // which QFuture would otherwise wrap in QUnhandledException.
    struct Decoded
    {
        std::optional<LibrarySnapshot> snapshot;
        std::exception_ptr failure;
    };
    // Named: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<Decoded> decoding = QtConcurrent::run([body = std::move(body)]() -> Decoded {
        try {
            // Counted before anything is built: a flood of keys costs a scan, not a decoding.
            if (JsonSkimmer::memberHoldsMoreThan(body, u"entries", LibraryState::maximumMergedEntries))
                throw LibraryState::snapshotHasTooManyEntries();
            return {LibrarySnapshot::fromJson(APITransport::parseJson(body)), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
    Decoded decoded = co_await decoding;
    if (decoded.failure)
        std::rethrow_exception(decoded.failure);
    co_return std::move(*decoded.snapshot);
}

QCoro::Task<LibraryRemoteEntry> LibraryEndpoints::putUserLibrary(LibraryChange change,
                                                                 std::function<bool()> validSession,
                                                                 CancellationToken cancellation)
{
    const QByteArray body = co_await libraryRequest(std::move(change), std::move(validSession), cancellation);
    co_return LibraryRemoteEntry::fromJson(APITransport::parseJson(body));
}
