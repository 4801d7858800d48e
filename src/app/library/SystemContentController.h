#pragma once

#include "domain/core/AsyncTask.h"

#include <QObject>

#include <optional>

// The observable owner of the current system content. Main thread.
class SystemContentController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SystemContentController)
public:
    // Why a check of the service's content is asked for.
    enum class Reason { use, reopen, manual };

    // Starts the worker that loads the cached content and checks the service.
    explicit SystemContentController(QObject* parent = nullptr);

    // Starts a check for `reason` unless stopped.
    void request(Reason reason);
    // The main window appeared: checks with `reopen` if a window was open before, else `use`.
    void windowOpened();

    bool stopped = false;
    bool mainWindowOpen = false;
    std::optional<AsyncTask> worker;

Q_SIGNALS:
    void checkStarted(SystemContentController::Reason reason);

private:
    void startCheck(Reason reason);

    bool m_windowOpenedBefore = false;
};
