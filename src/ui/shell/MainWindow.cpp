#include "ui/shell/MainWindow.h"

#include "app/entry/AppCommands.h"
#include "app/entry/AppLifecycle.h"
#include "app/store/AppStore.h"
#include "app/entry/StatusMenu.h"
#include "ui/account/HelpFeedbackView.h"
#include "ui/account/LoginRequiredView.h"
#include "ui/account/LoginView.h"
#include "ui/account/ProductModal.h"
#include "ui/account/ProfileView.h"
#include "ui/design/FixedColors.h"
#include "ui/shell/MainWindowView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QWindowStateChangeEvent>

MainWindow::MainWindow(AppStore& store, AppLifecycle& lifecycle, LoginView::PageMaker makePage,
                       LoginView::LaunchWeChat launchWeChat, QWidget* parent)
    : QMainWindow(parent), m_store(store), m_lifecycle(lifecycle), m_makeAuthorizationPage(std::move(makePage)),
      m_launchWeChat(std::move(launchWeChat))
{
    setWindowTitle(QStringLiteral("声笺"));
    resize(1200, 750);
    setMinimumSize(1000, 680);
    QPalette background = palette();
    background.setColor(QPalette::Window, FixedColors::sidebar);
    setPalette(background);
    setAutoFillBackground(true);
    setCentralWidget(new MainWindowView(store, this));

    m_applicationMenu = menuBar()->addMenu(QStringLiteral("声笺"));
    m_applicationMenu->addAction(QStringLiteral("关于声笺"), this, [this] { AppCommands::showAbout(m_store); });
    m_applicationMenu->addSeparator();
    QAction* quit = m_applicationMenu->addAction(QStringLiteral("退出声笺"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    m_voiceInputMenu = menuBar()->addMenu(QStringLiteral("语音输入"));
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
    rebuildVoiceInputMenu();

    connect(&m_store, &AppStore::transientMessageChanged, this, &MainWindow::showTransientMessage);
    connect(&m_store, &AppStore::showingLoginRequiredChanged, this, &MainWindow::updateAccountDialog);
    connect(&m_store, &AppStore::showingLoginChanged, this, &MainWindow::updateAccountDialog);
    connect(&m_store, &AppStore::showingProfileChanged, this, &MainWindow::updateAccountDialog);
    connect(&m_store, &AppStore::showingHelpChanged, this, &MainWindow::updateAccountDialog);
    updateAccountDialog();
}

MainWindow::AccountDialog MainWindow::wantedAccountDialog() const
{
    if (m_store.showingLoginRequired())
        return AccountDialog::loginRequired;
    if (m_store.showingLogin())
        return AccountDialog::login;
    if (m_store.showingProfile())
        return AccountDialog::profile;
    if (m_store.showingHelp())
        return AccountDialog::help;
    return AccountDialog::none;
}

void MainWindow::updateAccountDialog()
{
    const AccountDialog wanted = wantedAccountDialog();
    if (wanted == m_accountDialogKind && (m_accountDialog || wanted == AccountDialog::none))
        return;
    if (m_accountDialog) {
        // Later: the change may come from a button of the dialog itself.
        m_accountDialog->hide();
        m_accountDialog->deleteLater();
        m_accountDialog = nullptr;
    }
    m_accountDialogKind = wanted;
    QWidget* content = nullptr;
    LoginRequiredView* card = nullptr;
    switch (wanted) {
    case AccountDialog::none:
        return;
    case AccountDialog::loginRequired:
        content = card = new LoginRequiredView(m_store);
        break;
    case AccountDialog::login:
        // A new dialog, so a new quick-login counter.
        content = new LoginView(m_store, m_makeAuthorizationPage, m_launchWeChat);
        break;
    case AccountDialog::profile:
        content = new ProfileView(m_store);
        break;
    case AccountDialog::help:
        content = new HelpFeedbackView(m_store);
        break;
    }
    m_accountDialog = new ProductModal(content, this);
    connect(m_accountDialog, &ProductModal::backgroundClicked, this, [this] {
        // Sign-in can't be waved away: the login-required card stays until one of its buttons.
        if (m_store.showingLoginRequired())
            return;
        m_store.setShowingLogin(false);
        m_store.setShowingProfile(false);
        m_store.setShowingHelp(false);
    });
    m_accountDialog->show();
    if (card)
        card->shake();
}

void MainWindow::rebuildVoiceInputMenu()
{
    const QList<StatusMenu::Item> items = StatusMenu::voiceInputItems(m_store.recordingState());
    const QList<QAction*> actions = m_voiceInputMenu->actions();
    for (qsizetype i = 0; i < items.size() && i < actions.size(); ++i)
        actions[i]->setEnabled(items[i].enabled);
}

void MainWindow::showTransientMessage()
{
    const std::optional<QString>& message = m_store.transientMessage();
    if (!message) {
        if (m_alert)
            m_alert->close();
        return;
    }
    if (!m_alert) {
        m_alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("声笺"), QString(), QMessageBox::NoButton, this);
        m_alert->setAttribute(Qt::WA_DeleteOnClose);
        // Messages come from the service and the system too: shown as they are, never as markup.
        m_alert->setTextFormat(Qt::PlainText);
        m_alert->addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
        // However the alert goes away, the message is dealt with.
        connect(m_alert, &QMessageBox::finished, this, [this] {
            if (m_store.transientMessage())
                m_store.setTransientMessage(std::nullopt);
        });
    }
    m_alert->setText(*message);
    m_alert->open();
}

void MainWindow::bringToFront()
{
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
        if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized))
            m_lifecycle.windowDidDeminiaturize(this);
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    m_lifecycle.windowWillClose(this);
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        m_lifecycle.contentAppeared();
}
