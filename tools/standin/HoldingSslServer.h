#pragma once

#include <QSslServer>

// A TLS listener that can leave chosen connections hanging: it accepts them at the TCP level and never
// speaks, not even the TLS handshake, so a client's handshake time-out can be exercised.
class HoldingSslServer : public QSslServer
{
    Q_OBJECT
    Q_DISABLE_COPY(HoldingSslServer)

public:
    explicit HoldingSslServer(QObject* parent = nullptr);

    // The next `count` connections are held instead of served.
    void holdNextConnections(int count) { m_toHold += count; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    int m_toHold = 0;
};
