#pragma once

#include "app/store/Published.h"
#include "domain/core/Cancellation.h"
#include "domain/recognition/AIModelStatus.h"
#include "domain/recognition/OnlineASRHealth.h"

#include <QObject>

#include <qcoro/qcorotask.h>

class APIClient;

// What the service says about itself: whether online speech recognition works and the AI model
// configuration. Probes run one at a time each; a real recognition's outcome outranks a probe that
// was already under way. Main thread.
class ServiceStatusController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ServiceStatusController)
public:
    explicit ServiceStatusController(APIClient& api, QObject* parent = nullptr);

    const OnlineASRHealth& onlineASRHealth() const { return m_onlineASRHealth.get(); }
    void setOnlineASRHealth(const OnlineASRHealth& health) { m_onlineASRHealth.set(health); }
    const AIModelStatus& aiModelStatus() const { return m_aiModelStatus.get(); }
    void setAIModelStatus(const AIModelStatus& status) { m_aiModelStatus.set(status); }

    // Both never fail; a cancelled call publishes nothing, and a call while one runs does nothing.
    QCoro::Task<> refreshAIModelStatus(CancellationToken cancellation = {});
    QCoro::Task<> refreshOnlineStatus(CancellationToken cancellation = {});
    // The outcome of a real recognition: a newer revision, so a probe already running publishes nothing.
    void recordRecognitionOutcome(const OnlineASRHealth& outcome);
    int onlineASRRevision() const { return m_onlineASRRevision; }

Q_SIGNALS:
    void onlineASRHealthChanged();
    void aiModelStatusChanged();

private:
    APIClient& m_api;
    Published<OnlineASRHealth> m_onlineASRHealth{OnlineASRHealth::checking(),
                                                 [this] { Q_EMIT onlineASRHealthChanged(); }};
    Published<AIModelStatus> m_aiModelStatus{{}, [this] { Q_EMIT aiModelStatusChanged(); }};
    bool m_onlineStatusRefreshInProgress = false;
    int m_onlineASRRevision = 0;
    bool m_aiConfigRefreshInProgress = false;
};
