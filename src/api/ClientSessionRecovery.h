#pragma once

#include <QObject>

// Single-flight renewal of the session's tokens. Main thread.
class ClientSessionRecovery : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ClientSessionRecovery)
public:
    explicit ClientSessionRecovery(QObject* parent = nullptr);
};
