/*
 * Sorts Qt's network errors into the few kinds that callers act on, and gives each kind its
 * user-facing text. The original wording travels along as the detail and never enters that text.
 */
#include "api/core/TransportError.h"

#include "domain/core/CancellationError.h"

TransportError::TransportError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

TransportError TransportError::fromNetworkError(QNetworkReply::NetworkError error, QString detail)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return TransportError(Kind::connectionRefused, std::move(detail));
    // A connection closed by the peer and a network that went away end as the same kind; only the
    // detail still tells them apart.
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return TransportError(Kind::connectionLost, std::move(detail));
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return TransportError(Kind::timedOut, std::move(detail));
    case QNetworkReply::SslHandshakeFailedError:
        return TransportError(Kind::tlsFailure, std::move(detail));
    default:
        break;
    }
    return TransportError(Kind::other, std::move(detail));
}

QString TransportError::description() const
{
    switch (m_kind) {
    case Kind::timedOut:
        return QStringLiteral("请求超时。");
    case Kind::connectionLost:
        return QStringLiteral("网络连接已中断。");
    case Kind::connectionRefused:
        return QStringLiteral("无法连接到服务器。");
    case Kind::tlsFailure:
        return QStringLiteral("无法与服务器建立安全连接。");
    case Kind::cancelled:
        return QStringLiteral("已取消。");
    case Kind::invalidUrl:
        return QStringLiteral("请求地址无效。");
    case Kind::other:
        break;
    }
    // Reached by Kind::other alone. With no default label above, a compiler that checks enum
    // switches can point out a kind added without a text.
    return QStringLiteral("网络连接出错。");
}

bool isCancellation(const std::exception& error)
{
    // Cancellation arrives as either of two types. The pointer form of dynamic_cast gives null on
    // a mismatch instead of throwing, so any other exception simply yields false.
    if (dynamic_cast<const CancellationError*>(&error))
        return true;
    const auto* transport = dynamic_cast<const TransportError*>(&error);
    return transport && transport->kind() == TransportError::Kind::cancelled;
}
