#include "app/library/AccountLibraryController.h"

AccountLibraryController::AccountLibraryController(AccountLibraryCache cache, QObject* parent)
    : QObject(parent), m_cache(std::move(cache)), m_message(QStringLiteral("登录后恢复账号资料"))
{}

void AccountLibraryController::requestSync()
{
    Q_EMIT syncRequested();
}

void AccountLibraryController::handOverPendingInput()
{
    if (m_beforeAccountSwitch)
        m_beforeAccountSwitch();
}

void AccountLibraryController::shutdown()
{
    for (std::optional<AsyncTask>* task : {&m_loop, &m_worker}) {
        if (*task)
            (*task)->cancel();
    }
}

void AccountLibraryController::activate(const std::optional<QString>& owner)
{
    if (owner == m_owner)
        return;
    handOverPendingInput();
    shutdown();
    m_generation = QUuid::createUuid();
    m_owner = owner;
    if (!owner)
        m_message = QStringLiteral("登录后恢复账号资料");
}
