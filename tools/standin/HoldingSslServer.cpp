#include "HoldingSslServer.h"

#include <QSslSocket>
#include <QTcpSocket>

HoldingSslServer::HoldingSslServer(QObject* parent) : QSslServer(parent) {}

void HoldingSslServer::incomingConnection(qintptr handle)
{
    if (m_toHold <= 0) {
        QSslServer::incomingConnection(handle);
        // A real service answers a small event at once; Nagle's algorithm would hold a reply back
        // until the client acknowledges the previous one (its delayed ACK, about 40 ms).
        const QList<QSslSocket*> sockets = findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly);
        if (!sockets.isEmpty())
            sockets.last()->setSocketOption(QAbstractSocket::LowDelayOption, 1);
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
