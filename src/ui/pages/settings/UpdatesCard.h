#pragma once

#include "ui/design/TWCard.h"

class AppStore;
class QCheckBox;
class WrappingLabel;
class QPushButton;

// The settings page's update card: the running version, the automatic checks' switch, the button that checks
// now ("正在更新…" while an update is being staged) and the last check's outcome, selectable, once there is
// one. Main thread.
class UpdatesCard : public TWCard
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdatesCard)
public:
    explicit UpdatesCard(AppStore& store, QWidget* parent = nullptr);

private:
    void updateToggle();
    void updateButton();
    void updateStatus();

    AppStore& m_store;
    QCheckBox* m_automatic;
    QPushButton* m_check;
    WrappingLabel* m_status;
};
