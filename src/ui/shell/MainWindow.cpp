/*
 * Hosts the root view and the menus, and turns Qt's window events into calls on the lifecycle
 * object. Menu actions go to the store, directly or through AppCommands, and the store's recording
 * state comes back to enable or disable the voice input entries. The store and the lifecycle are
 * held by reference and must outlive the window.
 */
#include "ui/shell/MainWindow.h"

#include "app/entry/AppCommands.h"
#include "app/entry/AppLifecycle.h"
#include "app/store/AppStore.h"
#include "app/entry/StatusMenu.h"
#include "ui/design/FixedColors.h"
#include "ui/shell/MainWindowView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QWindowStateChangeEvent>

MainWindow::MainWindow(AppStore& store, AppLifecycle& lifecycle, LoginView::PageMaker makePage,
                       LoginView::LaunchWeChat launchWeChat, QWidget* parent)
    : QMainWindow(parent), m_store(store), m_lifecycle(lifecycle)
{
    setWindowTitle(QStringLiteral("声笺"));
    resize(1200, 750);
    setMinimumSize(1000, 680);
    QPalette background = palette();
    background.setColor(QPalette::Window, FixedColors::sidebar);
    setPalette(background);
    setAutoFillBackground(true);
    m_view = new MainWindowView(store, std::move(makePage), std::move(launchWeChat), this);
    setCentralWidget(m_view);

    m_applicationMenu = menuBar()->addMenu(QStringLiteral("声笺"));
    m_applicationMenu->addAction(QStringLiteral("关于声笺"), this, [this] { AppCommands::showAbout(m_store); });
    m_applicationMenu->addSeparator();
    QAction* quit = m_applicationMenu->addAction(QStringLiteral("退出声笺"));
    quit->setShortcut(QKeySequence::Quit);
    // Queued, so the quit runs from the event loop after the menu has finished handling the click.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    m_voiceInputMenu = menuBar()->addMenu(QStringLiteral("语音输入"));
    // The entries are made once, from the list for the current state; later only their enabled
    // state changes.
    for (const StatusMenu::Item& item : StatusMenu::voiceInputItems(m_store.recordingState())) {
        QAction* action = m_voiceInputMenu->addAction(item.title);
        switch (item.action) {
        case StatusMenu::Action::startRecording:
            connect(action, &QAction::triggered, this, [this] { AppCommands::startRecording(m_store); });
            break;
        case StatusMenu::Action::stopRecording:
            connect(action, &QAction::triggered, this, [this] { AppCommands::stopRecording(m_store); });
            break;
        case StatusMenu::Action::cancel:
            connect(action, &QAction::triggered, this, [this] { m_store.cancelRecording(); });
            break;
        default:
            break;
        }
    }
    connect(&m_store, &AppStore::recordingStateChanged, this, &MainWindow::rebuildVoiceInputMenu);
    // New actions start out enabled, so the present state is applied once by hand.
    rebuildVoiceInputMenu();
}

// Matches items to actions by position. The list must therefore keep its order and titles in every
// recording state; a new title would not reach the menu.
void MainWindow::rebuildVoiceInputMenu()
{
    const QList<StatusMenu::Item> items = StatusMenu::voiceInputItems(m_store.recordingState());
    const QList<QAction*> actions = m_voiceInputMenu->actions();
    for (qsizetype i = 0; i < items.size() && i < actions.size(); ++i)
        actions[i]->setEnabled(items[i].enabled);
}

QMessageBox* MainWindow::transientAlert() const
{
    return m_view->transientAlert();
}

ProductModal* MainWindow::accountDialog() const
{
    return m_view->accountDialog();
}

void MainWindow::bringToFront()
{
    // Clears only the minimized bit, so a maximized window comes back maximized. The state change
    // also passes through changeEvent().
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        m_lifecycle.windowDidBecomeMain(this);
    return QMainWindow::event(event);
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Maximizing and other state changes arrive here as well; only going from minimized to not
        // minimized counts.
        if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized))
            m_lifecycle.windowDidDeminiaturize(this);
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Called before the window is hidden: Qt hides it only after this handler has accepted the
    // event.
    m_lifecycle.windowWillClose(this);
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, such as on restoring a minimized
    // window. The others follow show(), so this also runs when the window returns after a close.
    if (!event->spontaneous())
        m_lifecycle.contentAppeared();
}
