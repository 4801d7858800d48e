#pragma once

#include "domain/core/AppError.h"

#include <QNetworkReply>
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

    // A failure of the connection itself (Qt's errors below the content range). Qt reports an
    // aborted reply as a cancellation: the caller recognises its own cancellations and time-outs
    // before it gets here, so what is left of it is Qt's own transfer time-out.
    static TransportError fromNetworkError(QNetworkReply::NetworkError error, QString detail);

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
