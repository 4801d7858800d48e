#pragma once

#include "platform/library/AccountLibraryCache.h"
#include "domain/core/AsyncTask.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>

// The observable owner of the signed-in account's library and its synchronisation. Main thread.
class AccountLibraryController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountLibraryController)
public:
    explicit AccountLibraryController(AccountLibraryCache cache, QObject* parent = nullptr);

    const QString& message() const { return m_message; }

    // The signed-in user's library (none when signed out). Nothing happens for the same owner;
    // otherwise pending editor input is handed over, the synchronisation stops and a new library
    // generation begins.
    void activate(const std::optional<QString>& owner);
    const std::optional<QString>& owner() const { return m_owner; }
    // The built-in role the account's current role is based on; nothing while no library state is
    // loaded (the library's records are not kept yet).
    std::optional<QString> currentRoleBase() const { return std::nullopt; }

    // Does nothing without an owner or while blocked; joins a synchronisation that is running.
    void requestSync();

    // Installed by the editor workspace: hands the editor's pending input over before a switch.
    void setBeforeAccountSwitch(std::function<void()> handOver) { m_beforeAccountSwitch = std::move(handOver); }
    // Runs what setBeforeAccountSwitch() installed, if anything.
    void handOverPendingInput();
    // Cancels the synchronisation loop and its worker.
    void shutdown();

Q_SIGNALS:
    void syncRequested();

private:
    AccountLibraryCache m_cache;
    QString m_message;
    std::function<void()> m_beforeAccountSwitch;
    std::optional<QString> m_owner;
    QUuid m_generation = QUuid::createUuid();
    std::optional<AsyncTask> m_loop;
    std::optional<AsyncTask> m_worker;
};
