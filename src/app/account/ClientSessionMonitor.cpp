#include "app/account/ClientSessionMonitor.h"

ClientSessionMonitor::ClientSessionMonitor(QObject* parent) : QObject(parent) {}

void ClientSessionMonitor::checkNow()
{
    if (!m_running)
        return;
}

void ClientSessionMonitor::stop()
{
    m_running = false;
}
