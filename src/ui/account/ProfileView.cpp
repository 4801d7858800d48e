/*
 * Shows the account dialog as a header over a stack of two bodies, one for a signed-in account and
 * one for none. Both are built once, in the constructor; from then on the store's account decides
 * which is seen, as each accountChanged runs showAccount() to fill the card and switch the body.
 * The buttons act through the store alone, and closing the dialog is a call to
 * setShowingProfile(false).
 */
#include "ui/account/ProfileView.h"

#include "api/core/APIClient.h"
#include "app/store/AppStore.h"
#include "domain/account/ClientUser.h"
#include "ui/account/AccountAvatarView.h"
#include "ui/account/ModalHeader.h"
#include "ui/design/CardPatternBackground.h"
#include "ui/design/OneLineLabel.h"
#include "ui/design/TWEmptyState.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWPrimaryButtonStyle.h"
#include "ui/design/TWStatusPill.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The account card: its content on the account pattern, in a rounded outline.
class AccountCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side, so the 1 px outline falls on whole pixels and is not cut
        // at the widget's edge.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(bounds, 11, 11);
        painter.save();
        painter.setClipPath(shape);
        CardPatternBackground(CardPatternBackground::Style::account).paint(painter, rect());
        // The clip is lifted before the outline is drawn, as it would cut away the outer half of
        // the line.
        painter.restore();
        painter.setPen(QPen(TWTokens::divider, 1));
        painter.drawPath(shape);
    }
};

} // namespace

ProfileView::ProfileView(AppStore& store, QWidget* parent) : QWidget(parent), m_store(store)
{
    setFixedSize(sizeHint());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header = modalHeader(
        QStringLiteral("个人中心"), [this] { m_store.setShowingProfile(false); }, this);
    layout->addWidget(m_header);
    m_bodies = new QStackedWidget(this);
    m_signedIn = makeSignedInBody();
    // The signed-in body has to be added first: showAccount() reaches the other one by its index,
    // 1.
    m_bodies->addWidget(m_signedIn);
    m_bodies->addWidget(makeSignedOutBody());
    layout->addWidget(m_bodies, 1);

    connect(&m_store, &AppStore::accountChanged, this, &ProfileView::showAccount);
    // Sets the first state, since the signal reports later changes only. It needs both bodies and
    // their labels in place.
    showAccount();
}

QWidget* ProfileView::makeSignedInBody()
{
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* card = new AccountCard(body);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(13);
    // The store's API client is dereferenced here, so it must exist before this view is built.
    m_avatar = new AccountAvatarView(*m_store.api(), 54, card);
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(5);
    m_name = new OneLineLabel(card);
    m_name->setFont(TWFonts::system(15, QFont::DemiBold));
    TWText::setColor(*m_name, TWTokens::mainText);
    m_userId = new OneLineLabel(card);
    m_userId->setFont(TWFonts::system(11));
    TWText::setColor(*m_userId, TWTokens::secondaryText);
    names->addWidget(m_name);
    names->addWidget(m_userId);
    // The names take the spare width and can shrink to nothing, so a long name is cut short and
    // the pill keeps its room.
    row->addLayout(names, 1);
    row->addWidget(new TWStatusPill(QStringLiteral("微信账号"), TWTokens::weChatGreen, card), 0, Qt::AlignVCenter);
    column->addWidget(card);

    auto* divider = new QWidget(body);
    divider->setFixedHeight(1);
    // A plain widget paints no background by default; this makes it fill itself with its palette's
    // Window colour, set just below.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, TWTokens::divider);
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    m_logout = new QPushButton(QStringLiteral("退出账号"), body);
    footer->addWidget(m_logout);
    column->addLayout(footer);
    column->addStretch(1);

    connect(m_logout, &QPushButton::clicked, this, [this] {
        m_store.logout();
        m_store.setShowingProfile(false);
    });
    return body;
}

QWidget* ProfileView::makeSignedOutBody()
{
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 20);
    column->setSpacing(0);
    column->addWidget(
        new TWEmptyState(QStringLiteral("尚未登录"), QStringLiteral("person.crop.circle"), std::nullopt, body), 1);
    m_signIn = new QPushButton(QStringLiteral("微信扫码登录"), body);
    TWPrimaryButtonStyle::apply(*m_signIn);
    column->addWidget(m_signIn, 0, Qt::AlignHCenter);

    connect(m_signIn, &QPushButton::clicked, this, [this] {
        // The profile is told to close before the login begins, so the two dialogs are not asked
        // for together.
        m_store.setShowingProfile(false);
        m_store.beginLogin();
    });
    return body;
}

bool ProfileView::showsAccount() const
{
    // Asks the stack itself, so no second flag has to be kept in step with it.
    return m_bodies->currentWidget() == m_signedIn;
}

void ProfileView::showAccount()
{
    const std::optional<ClientUser>& account = m_store.account();
    m_avatar->setUser(account);
    // With no account the labels keep their old text, which is out of sight behind the signed-out
    // body and is overwritten at the next sign-in. The avatar is told in both cases.
    if (account) {
        m_name->setText(account->displayName);
        m_userId->setText(QStringLiteral("用户 ID：") + account->userId);
    }
    m_bodies->setCurrentWidget(account ? m_signedIn : m_bodies->widget(1));
}
