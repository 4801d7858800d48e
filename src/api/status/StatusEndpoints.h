#pragma once

#include "domain/core/Cancellation.h"
#include "domain/recognition/PublicConfig.h"

#include <QNetworkRequest>

#include <qcoro/qcorotask.h>

class APITransport;

// The service's public configuration and the state of its speech recognition: the configuration,
// the service's own test, and the handshake request of the streaming socket. Main thread.
class StatusEndpoints
{
public:
    explicit StatusEndpoints(APITransport& transport) : m_transport(transport) {}
    Q_DISABLE_COPY(StatusEndpoints)

    // The service's public configuration, read on the direct session without the token.
    QCoro::Task<PublicConfig> publicConfig(CancellationToken cancellation = {});
    // The service's own test of its speech recognition: whether it passed.
    QCoro::Task<bool> testASRConnection(CancellationToken cancellation = {});
    // The streaming recognition socket's handshake request, for a SpeechWebSocket to open: the
    // headers of an authorised request, wss, the transport's TLS trust, a handshake bound of 8 s.
    QNetworkRequest realtimeSpeechSocket(bool enableSemanticSmoothing) const;

private:
    APITransport& m_transport;
};
