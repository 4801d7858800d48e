#pragma once

#include "domain/core/Cancellation.h"
#include "domain/library/LibraryChange.h"
#include "domain/library/LibraryRemoteEntry.h"
#include "domain/library/LibrarySnapshot.h"

#include <QByteArray>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class APITransport;

// The user's library on the service: the whole snapshot, and one change at a time. Each call
// belongs to one account session: `validSession` says whether it is still the current one, and a
// call that outlives it ends with LibraryFailure::accountChanged. Main thread.
class LibraryEndpoints
{
public:
    explicit LibraryEndpoints(APITransport& transport) : m_transport(transport) {}
    Q_DISABLE_COPY(LibraryEndpoints)

    QCoro::Task<LibrarySnapshot> fetchUserLibrary(std::function<bool()> validSession,
                                                  CancellationToken cancellation = {});
    QCoro::Task<LibraryRemoteEntry> putUserLibrary(LibraryChange change, std::function<bool()> validSession,
                                                   CancellationToken cancellation = {});

private:
    QCoro::Task<QByteArray> libraryRequest(std::optional<LibraryChange> change, std::function<bool()> validSession,
                                           CancellationToken cancellation);

    APITransport& m_transport;
};
