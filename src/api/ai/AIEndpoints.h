#pragma once

#include "domain/ai/DoverevidRequest.h"
#include "domain/core/Cancellation.h"

#include <QString>

#include <qcoro/qcorotask.h>

class APITransport;

// The AI reply: one signed-in request with the chat and the roles, one reply text back. Main thread.
class AIEndpoints
{
public:
    explicit AIEndpoints(APITransport& transport) : m_transport(transport) {}
    Q_DISABLE_COPY(AIEndpoints)

    // The largest AI reply body that is still sent, in bytes.
    static constexpr qsizetype maximumDoverevidBodySize = 5'242'880;

    // The trimmed, never empty reply text. DoverevidError without a token, for a body over the limit
    // (nothing is sent) and for a refused token or an empty reply.
    QCoro::Task<QString> generateDoverevid(DoverevidRequest request, CancellationToken cancellation = {});

private:
    APITransport& m_transport;
};
