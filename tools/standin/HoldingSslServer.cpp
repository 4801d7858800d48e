#include "HoldingSslServer.h"

#include <QTcpSocket>

HoldingSslServer::HoldingSslServer(QObject* parent) : QSslServer(parent) {}

void HoldingSslServer::incomingConnection(qintptr handle)
{
    if (m_toHold <= 0) {
        QSslServer::incomingConnection(handle);
        return;
    }
    --m_toHold;
    auto* held = new QTcpSocket(this);
    if (!held->setSocketDescriptor(handle)) {
        delete held;
        return;
    }
    connect(held, &QTcpSocket::disconnected, held, &QObject::deleteLater);
}
