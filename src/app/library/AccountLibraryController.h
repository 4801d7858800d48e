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
    std::function<void()> beforeAccountSwitch;
    std::optional<AsyncTask> loop;
    std::optional<AsyncTask> worker;

Q_SIGNALS:
    void syncRequested();

private:
    AccountLibraryCache m_cache;
    QString m_message;
};
