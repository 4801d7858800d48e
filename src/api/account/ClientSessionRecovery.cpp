#include "api/account/ClientSessionRecovery.h"

ClientSessionRecovery::ClientSessionRecovery(QObject* parent) : QObject(parent) {}

void ClientSessionRecovery::replace(const std::optional<ClientCredentials>& credentials)
{
    m_credentials = credentials;
    m_generation = QUuid::createUuid();
}
