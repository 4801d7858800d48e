/*
 * Keeps a tray icon and its context menu matched to the recording state. Each
 * recordingStateChanged signal leads to rebuild(), which picks the symbol and makes the menu anew
 * from the items StatusMenu gives for that state. The menu's actions go back to the store, to
 * AppCommands, to the application or to the callback that shows the main window.
 */
#include "ui/shell/StatusTrayIcon.h"

#include "app/entry/AppCommands.h"
#include "app/store/AppStore.h"
#include "app/entry/StatusMenu.h"
#include "ui/design/SymbolIcon.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

// The icon doesn't own its context menu. m_menu is declared before m_icon, so the icon is
// destroyed first and never points at a deleted menu.
StatusTrayIcon::StatusTrayIcon(AppStore& store, std::function<void()> showMainWindow, QObject* parent)
    : QObject(parent), m_store(store), m_showMainWindow(std::move(showMainWindow)), m_menu(std::make_unique<QMenu>()),
      m_icon(std::make_unique<QSystemTrayIcon>())
{
    m_icon->setToolTip(QStringLiteral("声笺"));
    m_icon->setContextMenu(m_menu.get());
    // Queued: an action of this menu may change the state while its own signal is running.
    connect(&m_store, &AppStore::recordingStateChanged, this, &StatusTrayIcon::rebuild, Qt::QueuedConnection);
    // Gives the icon its image and menu before the timer below can show it.
    rebuild();
    // Asking for a tray is a round trip to the session bus: done after the main window is up.
    QTimer::singleShot(0, this, [this] {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            m_icon->show();
    });
}

// Defined here because the unique_ptr members need the complete QMenu and QSystemTrayIcon types to
// delete them.
StatusTrayIcon::~StatusTrayIcon() = default;

void StatusTrayIcon::rebuild()
{
    const RecordingState state = m_store.recordingState();
    m_icon->setIcon(SymbolIcon::make(StatusMenu::symbolName(state)));
    // Deletes the actions the menu owns, and their connections with them, so no handler is left
    // over from the previous state.
    m_menu->clear();
    for (const StatusMenu::Item& item : StatusMenu::trayItems(state)) {
        if (item.isSeparator()) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(item.title);
        action->setEnabled(item.enabled);
        switch (item.action) {
        case StatusMenu::Action::showMainWindow:
            connect(action, &QAction::triggered, this, [this] { m_showMainWindow(); });
            break;
        case StatusMenu::Action::toggleRecording:
            connect(action, &QAction::triggered, this, [this] { AppCommands::toggleRecording(m_store); });
            break;
        case StatusMenu::Action::cancel:
            connect(action, &QAction::triggered, this, [this] { m_store.cancelRecording(); });
            break;
        case StatusMenu::Action::quit:
            // Queued, so that the menu finishes handling the click before the application starts
            // to quit.
            connect(action, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            break;
        case StatusMenu::Action::none:
        case StatusMenu::Action::startRecording:
        case StatusMenu::Action::stopRecording:
            break;
        }
    }
}
