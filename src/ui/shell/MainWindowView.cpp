#include "ui/shell/MainWindowView.h"

#include "api/core/APIClient.h"
#include "app/entry/StatusMenu.h"
#include "app/store/AppStore.h"
#include "domain/account/ClientUser.h"
#include "ui/account/AccountAvatarView.h"
#include "ui/design/FixedColors.h"
#include "ui/design/OneLineLabel.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// A plain button drawn as a rounded card around its child widgets.
class AccountCardButton : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(shape, isDown() ? FixedColors::accountCard.darker(105) : FixedColors::accountCard);
    }
};

QLabel* cardLabel(int pixels, const QColor& color, QWidget* parent)
{
    auto* label = new OneLineLabel(parent);
    // Regular weight: a heavier CJK face would add megabytes of font data to every start.
    label->setFont(TWFonts::system(pixels));
    TWText::setColor(*label, color);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

MainWindowView::MainWindowView(AppStore& store, QWidget* parent) : QWidget(parent), m_store(store)
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* title = new QLabel(QStringLiteral("声笺"), this);
    // Regular weight: the bold CJK face alone would add megabytes of resident font data.
    title->setFont(TWFonts::system(28));
    title->setAlignment(Qt::AlignCenter);
    TWText::setColor(*title, TWTokens::mainText);
    m_status = new QLabel(this);
    m_status->setAlignment(Qt::AlignCenter);
    TWText::setColor(*m_status, TWTokens::secondaryText);
    layout->addWidget(title);
    layout->addWidget(m_status);
    layout->addStretch();

    m_accountCard = new AccountCardButton(this);
    m_accountCard->setFixedSize(170, 52);
    m_accountCard->setCursor(Qt::PointingHandCursor);
    auto* card = new QHBoxLayout(m_accountCard);
    card->setContentsMargins(9, 8, 9, 8);
    card->setSpacing(10);
    m_avatar = new AccountAvatarView(*m_store.api(), 28, m_accountCard);
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->addWidget(m_avatar);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_accountName = cardLabel(13, TWTokens::mainText, m_accountCard);
    m_accountHint = cardLabel(10, TWTokens::secondaryText, m_accountCard);
    names->addWidget(m_accountName);
    names->addWidget(m_accountHint);
    card->addLayout(names, 1);
    auto* chevron = new QLabel(m_accountCard);
    chevron->setPixmap(SymbolIcon::make(QStringLiteral("chevron.right"), TWTokens::secondaryText).pixmap(10, 10));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->addWidget(chevron);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 0, 0, 30);
    bottom->addWidget(m_accountCard);
    bottom->addStretch();
    layout->addLayout(bottom);

    m_accountMenu = new QMenu(this);
    m_accountMenu->addAction(QStringLiteral("个人中心"), this, [this] { m_store.setShowingProfile(true); });
    m_accountMenu->addAction(QStringLiteral("帮助与反馈"), this, [this] { m_store.setShowingHelp(true); });
    m_accountMenu->addSeparator();
    m_accountMenu->addAction(QStringLiteral("退出当前账号"), this, [this] { m_store.logout(); });

    connect(m_accountCard, &QAbstractButton::clicked, this, &MainWindowView::openAccountCard);
    connect(&m_store, &AppStore::recordingStateChanged, this, &MainWindowView::updateStatus);
    connect(&m_store, &AppStore::accountChanged, this, &MainWindowView::updateAccount);
    updateStatus();
    updateAccount();
}

void MainWindowView::updateStatus()
{
    m_status->setText(QStringLiteral("语音状态：") + StatusMenu::statusLabel(m_store.recordingState()));
}

void MainWindowView::updateAccount()
{
    const std::optional<ClientUser>& account = m_store.account();
    m_avatar->setUser(account);
    m_accountName->setText(account ? account->displayName : QStringLiteral("未登录"));
    m_accountHint->setText(account ? QStringLiteral("个人中心") : QStringLiteral("微信扫码登录"));
    m_accountCard->setAccessibleName(account ? account->displayName : QStringLiteral("微信扫码登录"));
    if (!account)
        m_accountMenu->hide();
}

void MainWindowView::openAccountCard()
{
    if (!m_store.account()) {
        m_store.beginLogin();
        return;
    }
    // Opens upwards from the card's top-left corner.
    const QPoint corner = m_accountCard->mapToGlobal(QPoint(0, 0));
    m_accountMenu->popup(corner - QPoint(0, m_accountMenu->sizeHint().height()));
}
