/*
 * A button that starts a content synchronisation and reports how it ended. refresh() derives text
 * and enabled state from the controller whenever its syncing state changes; press() awaits
 * syncNow() and then hands over to showResult(), which reads the controller's message.
 */
#include "ui/library/SystemContentSyncButton.h"

#include "app/library/SystemContentController.h"
#include "domain/core/AsyncTask.h"
#include "ui/editor/LibraryButtonStyle.h"

#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

SystemContentSyncButton::SystemContentSyncButton(SystemContentController* system, QWidget* parent)
    : QPushButton(parent), m_system(system)
{
    // Keeps its own width whatever the row around it does.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    LibraryButtonStyle::apply(*this, false, false);
    connect(system, &SystemContentController::isSyncingChanged, this, &SystemContentSyncButton::refresh);
    connect(this, &QPushButton::clicked, this, &SystemContentSyncButton::press);
    refresh();
}

// With the controller gone this falls back to the idle text and stays enabled, but press() then
// does nothing.
void SystemContentSyncButton::refresh()
{
    const bool syncing = m_system && m_system->isSyncing();
    setText(syncing ? u"同步中…"_s : u"立即同步资料"_s);
    setEnabled(!syncing);
}

void SystemContentSyncButton::press()
{
    if (!m_system || m_system->isSyncing())
        return;
    // Either object may be destroyed while syncNow() is awaited, so both are held weakly and
    // tested again before the result is shown.
    const QPointer<SystemContentSyncButton> self(this);
    const QPointer<SystemContentController> system(m_system);
    AsyncTask::start([self, system](CancellationToken) -> QCoro::Task<> {
        co_await system->syncNow();
        if (self && system)
            self->showResult();
    });
}

void SystemContentSyncButton::showResult()
{
    // At most one result is kept: an alert still open from an earlier press gives way to the new
    // one.
    if (m_alert)
        m_alert->deleteLater();
    m_alert = new QMessageBox(QMessageBox::NoIcon, u"资料同步"_s, m_system->syncMessage(), QMessageBox::NoButton, this);
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    m_alert->addButton(u"好"_s, QMessageBox::RejectRole);
    m_alert->open();
}
