#pragma once

#include "domain/core/AppError.h"

#include <QString>

// A request that got no reply from the service. The kinds stay apart because retry rules treat
// them differently: a time-out or a refused connection may be retried, a cancellation never.
class TransportError : public AppError
{
public:
    enum class Kind {
        timedOut,          // no progress within the request's time-out, or the whole transfer took too long
        connectionLost,    // the connection closed before the reply was complete
        connectionRefused, // nothing listens at the service's address
        tlsFailure,        // the certificate was not trusted or the handshake failed
        cancelled,         // the caller cancelled the call
        invalidUrl,        // no https URL could be formed; nothing was sent
        other,             // host not found, network unreachable and the like
    };

    TransportError(Kind kind, QString detail = {});

    Kind kind() const { return m_kind; }
    // The network layer's own wording, for logs.
    const QString& detail() const { return m_detail; }
    QString description() const override;

private:
    Kind m_kind;
    QString m_detail;
};

// Whether an error only says the work was cancelled: a cancelled call or task, never a failure to report.
bool isCancellation(const std::exception& error);
