#pragma once

#include "domain/account/ClientCredentials.h"
#include "domain/account/ClientUser.h"
#include "domain/account/WeChatLoginStart.h"
#include "domain/account/WeChatLoginStatus.h"
#include "domain/core/Cancellation.h"

#include <QJsonObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class APITransport;

// The account's endpoints: sign-in by WeChat, the user, token refresh, sign-out, the activity
// report and feedback. Main thread, like its transport.
class AccountEndpoints
{
public:
    explicit AccountEndpoints(APITransport& transport) : m_transport(transport) {}
    Q_DISABLE_COPY(AccountEndpoints)

    QCoro::Task<WeChatLoginStart> startWeChatLogin(CancellationToken cancellation = {});
    QCoro::Task<WeChatLoginStatus> pollWeChatLogin(QString id, CancellationToken cancellation = {});
    // Never fails.
    QCoro::Task<> cancelWeChatLogin(QString id, CancellationToken cancellation = {});
    QCoro::Task<ClientUser> me(CancellationToken cancellation = {});
    QCoro::Task<ClientCredentials> refresh(QString refreshToken, CancellationToken cancellation = {});
    QCoro::Task<> reportActivity(CancellationToken cancellation = {});
    QCoro::Task<> submitFeedback(QString displayName, QString content, CancellationToken cancellation = {});
    // Never fails; sends nothing for an absent or empty token.
    QCoro::Task<> logout(std::optional<QString> token, CancellationToken cancellation = {});

private:
    QJsonObject deviceObject() const;

    APITransport& m_transport;
};
