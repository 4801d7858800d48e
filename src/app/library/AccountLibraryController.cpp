#include "app/library/AccountLibraryController.h"

AccountLibraryController::AccountLibraryController(AccountLibraryCache cache, QObject* parent)
    : QObject(parent), m_cache(std::move(cache)), m_message(QStringLiteral("登录后恢复账号资料"))
{}

void AccountLibraryController::requestSync()
{
    Q_EMIT syncRequested();
}
