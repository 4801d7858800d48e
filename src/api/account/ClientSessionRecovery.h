#pragma once

#include "domain/account/ClientCredentials.h"

#include <QObject>
#include <QUuid>

#include <optional>

// Holds the current session's credentials (expired or not); single-flight renewal of its tokens.
// Main thread.
class ClientSessionRecovery : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ClientSessionRecovery)
public:
    explicit ClientSessionRecovery(QObject* parent = nullptr);

    const std::optional<ClientCredentials>& credentials() const { return m_credentials; }
    // The identity of the current session; every replace() starts a new one.
    QUuid generation() const { return m_generation; }

    // Starts a new session identity with `credentials` (none to clear).
    void replace(const std::optional<ClientCredentials>& credentials);

private:
    std::optional<ClientCredentials> m_credentials;
    QUuid m_generation = QUuid::createUuid();
};
