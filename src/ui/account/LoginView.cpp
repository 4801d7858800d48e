#include "ui/account/LoginView.h"

#include "app/store/AppStore.h"
#include "domain/account/WeChatLoginStart.h"
#include "domain/core/Clock.h"
#include "ui/account/ModalHeader.h"
#include "ui/design/ActivitySpinner.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

LoginView::LoginView(AppStore& store, PageMaker makePage, LaunchWeChat launchWeChat, QWidget* parent)
    : QWidget(parent), m_store(store), m_makePage(std::move(makePage)), m_launchWeChat(std::move(launchWeChat))
{
    setFixedSize(sizeHint());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(0);

    m_header = modalHeader(
        QStringLiteral("微信扫码登录"), [this] { m_store.cancelLogin(); }, this);
    layout->addWidget(m_header);
    layout->addStretch(1);
    layout->addSpacing(4);

    m_qrArea = new QWidget(this);
    m_qrArea->setFixedSize(qrWidth, qrHeight);
    m_errorSign = new QLabel(m_qrArea);
    m_errorSign->setPixmap(
        SymbolIcon::make(QStringLiteral("exclamationmark.circle"), TWTokens::secondaryText).pixmap(38, 38));
    m_errorSign->setAlignment(Qt::AlignCenter);
    m_errorSign->setGeometry(m_qrArea->rect());
    m_spinner = new ActivitySpinner(32, m_qrArea);
    m_spinner->move((qrWidth - m_spinner->width()) / 2, (qrHeight - m_spinner->height()) / 2);
    layout->addWidget(m_qrArea, 0, Qt::AlignHCenter);

    layout->addSpacing(12);
    // The status may carry a service's or the page's message: shown as it is.
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(TWFonts::system(13));
    TWText::setColor(*m_status, TWTokens::secondaryText);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    layout->addStretch(1);
    layout->addSpacing(18);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    m_quickLogin = new QPushButton(QStringLiteral("微信快捷登录"), this);
    m_reload = new QPushButton(QStringLiteral("重新加载"), this);
    buttons->addWidget(m_quickLogin, 0, Qt::AlignVCenter);
    buttons->addWidget(m_reload, 0, Qt::AlignVCenter);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addSpacing(18);

    connect(m_quickLogin, &QPushButton::clicked, this, [this] { requestQuickLogin(); });
    connect(m_reload, &QPushButton::clicked, this, [this] { m_store.beginLogin(); });
    connect(&m_store, &AppStore::loginFailedChanged, this, &LoginView::scheduleUpdate);
    connect(&m_store, &AppStore::loginStartChanged, this, &LoginView::scheduleUpdate);
    connect(&m_store, &AppStore::loginIsCompletingChanged, this, &LoginView::scheduleUpdate);
    connect(&m_store, &AppStore::loginStatusTextChanged, this, &LoginView::scheduleUpdate);
    updateFromStore();
}

void LoginView::scheduleUpdate()
{
    // beginLogin(), for one, clears the failure before it drops the old session: brought up to date at
    // once, the view would make a page for that old session in between.
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_updateScheduled = false;
            updateFromStore();
        },
        Qt::QueuedConnection);
}

AuthorizationPageFields LoginView::pageFields(const QString& sessionID, const QString& url) const
{
    AuthorizationPageFields fields;
    fields.url = url;
    // Each action names its own session, so a late report of an earlier page is told apart.
    AppStore* store = &m_store;
    fields.onCallback = [store, sessionID] { store->loginCallbackStarted(sessionID); };
    fields.onFailure = [store, sessionID](const QString& message) { store->loginPageFailed(message, sessionID); };
    fields.quickLoginRequest = m_quickLoginRequest;
    return fields;
}

void LoginView::updateFromStore()
{
    m_status->setText(m_store.loginStatusText());
    // Every line of a long status is shown; the flexible space around it gives way.
    m_status->setMinimumHeight(m_status->heightForWidth(width() - 40));
    const std::optional<WeChatLoginStart>& start = m_store.loginStart();
    bool failed = m_store.loginFailed();
    const bool showPage = !failed && start.has_value();

    // A page belongs to one session: it goes with it (and with a failure), and a new session gets a new one.
    if (m_page && (!showPage || m_pageSessionID != start->id)) {
        m_page->hide();
        m_page->deleteLater();
        m_page = nullptr;
        m_pageSessionID.clear();
    }
    if (showPage) {
        const AuthorizationPageFields fields = pageFields(start->id, start->authorizationUrl);
        if (m_page) {
            m_page->apply(fields);
        } else {
            m_page = m_makePage ? m_makePage(fields, m_qrArea) : nullptr;
            if (m_page) {
                m_pageSessionID = start->id;
                m_page->setParent(m_qrArea);
                m_page->setGeometry(m_qrArea->rect());
                m_page->show();
            } else {
                // The page could not be made: the same words as a page that failed to load.
                m_store.loginPageFailed(AuthorizationPageMessages::loadFailed(), start->id);
                failed = m_store.loginFailed();
            }
        }
    }
    m_errorSign->setVisible(failed);
    m_spinner->setVisible(!failed && (!start || m_store.loginIsCompleting()));
    m_spinner->raise();
}

void LoginView::requestQuickLogin()
{
    if (!m_launchWeChat || !m_launchWeChat()) {
        m_store.setLoginStatusText(QStringLiteral("未找到微信客户端，请先安装并打开微信。"));
        return;
    }
    m_store.setLoginStatusText(QStringLiteral("正在唤起微信快捷登录…"));
    // Time for the client to start its local quick-login service before the page asks it.
    m_store.clock().singleShot(800ms, this, [this] {
        ++m_quickLoginRequest;
        scheduleUpdate();
    });
}
