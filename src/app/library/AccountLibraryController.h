#pragma once

#include "app/library/AccountLibraryCache.h"
#include "domain/core/AsyncTask.h"

#include <QObject>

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
    std::optional<AsyncTask> m_loop;
    std::optional<AsyncTask> m_worker;
};
