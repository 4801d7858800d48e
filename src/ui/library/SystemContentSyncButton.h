#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

class SystemContentController;

// The user's way to synchronise the system content now: the button follows the controller's
// synchronisation, and each press that completes shows its result. Drawn as the library's outlined button.
class SystemContentSyncButton : public QPushButton
{
    Q_OBJECT
    Q_DISABLE_COPY(SystemContentSyncButton)
public:
    explicit SystemContentSyncButton(SystemContentController* system, QWidget* parent = nullptr);

    // The result alert of the last completed press, while it is shown.
    QMessageBox* resultAlert() const { return m_alert; }

private:
    void refresh();
    void press();
    void showResult();

    QPointer<SystemContentController> m_system;
    QPointer<QMessageBox> m_alert;
};
