#pragma once

#include "domain/core/Cancellation.h"
#include "domain/library/LibraryChange.h"
#include "domain/library/LibraryRemoteEntry.h"
#include "domain/library/LibrarySnapshot.h"
#include "domain/library/LibraryState.h"

#include <QByteArray>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class APITransport;

// The user's library on the service: the whole snapshot, and one change at a time. Each call
// belongs to one account session: `validSession` says whether it is still the current one, and a
// call that outlives it ends with LibraryFailure::accountChanged. A snapshot beyond what a merge may
// take is refused before it is decoded; one within is decoded on the global pool. Main thread.
class LibraryEndpoints
{
public:
    // `maximumBodyBytes`: the most an answer may weigh; beyond it the call ends with LibraryState::snapshotTooLarge().
    explicit LibraryEndpoints(APITransport& transport, qint64 maximumBodyBytes = LibraryState::maximumSnapshotBytes)
        : m_transport(transport), m_maximumBodyBytes(maximumBodyBytes)
    {}
    Q_DISABLE_COPY(LibraryEndpoints)

    QCoro::Task<LibrarySnapshot> fetchUserLibrary(std::function<bool()> validSession,
                                                  CancellationToken cancellation = {});
    QCoro::Task<LibraryRemoteEntry> putUserLibrary(LibraryChange change, std::function<bool()> validSession,
                                                   CancellationToken cancellation = {});

    // The snapshot a fetched body holds: its entries counted, then decoded, on the global pool (at 2,000 documents
    // the text takes tens of milliseconds to read, and the window must not wait for it at every pass). Throws what
    // the count or the decoding finds.
    static QCoro::Task<LibrarySnapshot> decodeSnapshot(QByteArray body);

private:
    QCoro::Task<QByteArray> libraryRequest(std::optional<LibraryChange> change, std::function<bool()> validSession,
                                           CancellationToken cancellation);

    APITransport& m_transport;
    qint64 m_maximumBodyBytes;
};
