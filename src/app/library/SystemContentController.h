#pragma once

#include "domain/core/AsyncTask.h"
#include "domain/library/LibraryJSON.h"
#include "domain/library/LibraryResources.h"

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

    // The text of a built-in role's document in the current content; nothing while no content is
    // held (the content itself is not kept yet).
    std::optional<QString> read(const QString& base, const QString& name) const
    {
        Q_UNUSED(base);
        Q_UNUSED(name);
        return std::nullopt;
    }
    // The starting value of a built-in role's document; the packaged seeds until content is kept.
    LibraryJSON templateFor(const QString& base, const QString& document) const
    {
        return LibraryJSON::fromJson(LibraryResources::templateFor(base, document));
    }
    // Starts a check for `reason` unless stopped.
    void request(Reason reason);
    // The main window appeared: checks with `reopen` if a window was open before, else `use`.
    void windowOpened();
    // The main window closed: its next appearance counts as a reopening.
    void windowClosed() { m_mainWindowOpen = false; }
    bool isMainWindowOpen() const { return m_mainWindowOpen; }

    // Stops for good: the worker is cancelled and no further check starts.
    void shutdown();
    bool isStopped() const { return m_stopped; }

Q_SIGNALS:
    void checkStarted(SystemContentController::Reason reason);

private:
    void startCheck(Reason reason);

    bool m_stopped = false;
    bool m_mainWindowOpen = false;
    bool m_windowOpenedBefore = false;
    std::optional<AsyncTask> m_worker;
};
