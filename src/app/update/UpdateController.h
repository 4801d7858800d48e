#pragma once

#include "app/store/Published.h"
#include "domain/core/AsyncTask.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

class Clock;

// Application updates: the automatic check every six hours and the status the settings page shows.
// Main thread.
class UpdateController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateController)
public:
    static constexpr std::chrono::hours automaticCheckInterval{6};

    // `localAcceptance`: a build for local acceptance never updates itself.
    UpdateController(Clock& clock, bool localAcceptance, QObject* parent = nullptr);
    ~UpdateController() override;

    const QString& updateStatus() const { return m_updateStatus.get(); }
    void setUpdateStatus(const QString& status) { m_updateStatus.set(status); }
    bool isUpdating() const { return m_isUpdating.get(); }
    void setIsUpdating(bool updating) { m_isUpdating.set(updating); }

    // Replaces the check loop: a check at once on the next turn of the event loop, then one every
    // interval, while `enabled` (the settings' automatic updates).
    void startAutomaticUpdateChecks(bool enabled);
    bool isCheckingAutomatically() const { return m_automaticUpdateTask && !m_automaticUpdateTask->isCancelled(); }

    // Ends the check loop.
    void shutdown();

Q_SIGNALS:
    void updateStatusChanged();
    void isUpdatingChanged();

private:
    QCoro::Task<> checkForUpdatesAutomatically();

    Clock& m_clock;
    bool m_localAcceptance;
    std::optional<AsyncTask> m_automaticUpdateTask;
    Published<QString> m_updateStatus{QStringLiteral("尚未检查更新。"), [this] { Q_EMIT updateStatusChanged(); }};
    Published<bool> m_isUpdating{false, [this] { Q_EMIT isUpdatingChanged(); }};
};
