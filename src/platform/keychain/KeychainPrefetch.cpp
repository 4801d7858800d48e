#include "platform/keychain/KeychainPrefetch.h"

#include "platform/keychain/KeychainStore.h"

#include <QThread>

#include <system_error>
#include <utility>

KeychainPrefetch::KeychainPrefetch(QString command, QString account)
    : m_command(std::move(command)), m_account(std::move(account))
{
    // Registers this thread with Qt before the worker below can take the main thread's place.
    QThread::currentThread();
    try {
        // Copies for the worker: the members belong to this thread.
        m_run = std::async(std::launch::async, [command = m_command, account = m_account] {
            return KeychainStore::runHelper(command, account, {});
        });
    } catch (const std::system_error&) {
        // No thread to be had: the request then runs when it is made, as it would without us.
    }
}

KeychainPrefetch::~KeychainPrefetch()
{
    if (m_run.valid())
        m_run.wait();
}

QByteArray KeychainPrefetch::runHelper(const QString& command, const QString& account, const QByteArray& input)
{
    if (m_run.valid()) {
        std::future<QByteArray> run = std::move(m_run);
        if (command == m_command && account == m_account && input.isEmpty())
            return run.get();
        run.wait();
    }
    return KeychainStore::runHelper(command, account, input);
}
