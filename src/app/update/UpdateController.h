#pragma once

#include "api/update/MacUpdateService.h"
#include "app/store/Published.h"
#include "domain/core/AsyncTask.h"
#include "domain/core/Cancellation.h"

#include <QObject>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class APIClient;
class AsyncWakeup;
class Clock;

// Application updates: the checks (the automatic one at once and every six hours, and the user's), the
// status the settings page shows and the hand-off of a verified package to the installer helper. Main thread.
class UpdateController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateController)
public:
    static constexpr std::chrono::hours automaticCheckInterval{6};
    // Between handing the package to the helper and asking the application to quit.
    static constexpr std::chrono::milliseconds terminationDelay{350};

    // What the controller needs of the process it runs in.
    struct Environment
    {
        // A build for local acceptance takes part in no online update.
        bool localAcceptanceBuild = false;
        // The install root the helper replaces.
        QUrl installRoot;
        // Asks the application to quit (its normal path, which shuts the store down); empty: nothing.
        std::function<void()> terminate;
    };

    // `automaticChecksEnabled` reads the setting; the loop reads it again after each wait.
    UpdateController(APIClient& api, Clock& clock, Environment environment,
                     std::function<bool()> automaticChecksEnabled, QObject* parent = nullptr);
    ~UpdateController() override;

    const QString& updateStatus() const { return m_updateStatus.get(); }
    void setUpdateStatus(const QString& status) { m_updateStatus.set(status); }
    bool isUpdating() const { return m_isUpdating.get(); }
    void setIsUpdating(bool updating) { m_isUpdating.set(updating); }
    bool isLocalAcceptanceBuild() const { return m_environment.localAcceptanceBuild; }

    // Replaces the check loop: a check on the next turn of the event loop, then one every interval of
    // continuous time (suspend included), while the setting stays on.
    void startAutomaticUpdateChecks();
    bool isCheckingAutomatically() const { return m_automaticUpdateTask && !m_automaticUpdateTask->isCancelled(); }

    // One check; every outcome ends as a text in updateStatus. Checks run one at a time: a check asked for
    // while another runs waits for it, then runs; none runs once a package has been handed over.
    QCoro::Task<> checkForUpdates();

    // Whether `candidate` is a strictly newer dotted version than `reference`.
    static bool isVersion(QStringView candidate, QStringView reference);

    // Ends the check loop and every running check; no check starts afterwards.
    void shutdown();

Q_SIGNALS:
    void updateStatusChanged();
    void isUpdatingChanged();

private:
    QCoro::Task<> checkForUpdates(CancellationToken cancellation);
    QCoro::Task<> check(CancellationToken cancellation);
    void fail(const std::exception& error);

    APIClient& m_api;
    Clock& m_clock;
    Environment m_environment;
    std::function<bool()> m_automaticChecksEnabled;
    std::optional<AsyncTask> m_automaticUpdateTask;
    // Cancelled at shutdown: every check listens to it besides its own caller's token.
    CancellationSource m_closing;
    bool m_checkRunning = false;
    bool m_handedOver = false;
    MacUpdateService::UpdateLock m_updateLock;
    // Where checks wait for the running one to end (held apart: moc cannot read the coroutine header).
    std::unique_ptr<AsyncWakeup> m_checkEnded;
    Published<QString> m_updateStatus{QStringLiteral("尚未检查更新。"), [this] { Q_EMIT updateStatusChanged(); }};
    Published<bool> m_isUpdating{false, [this] { Q_EMIT isUpdatingChanged(); }};
};
