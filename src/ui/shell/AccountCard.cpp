/*
 * Makes one wide button of an avatar, two lines of text and a chevron, and paints its own
 * background. setAccount() is the single entry for data: it fills avatar, texts and accessible
 * name together from the optional account, and an empty optional stands for signed out. Presses go
 * out through QAbstractButton's own signals, so what a press leads to is left to whoever connects
 * to them.
 */
#include "ui/shell/AccountCard.h"

#include "domain/account/ClientUser.h"
#include "ui/account/AccountAvatarView.h"
#include "ui/design/FixedColors.h"
#include "ui/design/OneLineLabel.h"
#include "ui/design/SymbolLabel.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QVBoxLayout>

AccountCard::AccountCard(APITransport& transport, QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 8, 9, 8);
    row->setSpacing(10);
    m_avatar = new AccountAvatarView(transport, 28, this);
    m_avatar->setFixedSize(28, 28);
    // The mouse passes through to the card, so a press on the picture counts as a press on the
    // button.
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_avatar);

    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addStretch();
    m_name = new OneLineLabel(this);
    m_name->setFont(TWFonts::system(13, QFont::Medium));
    TWText::setColor(*m_name, TWTokens::mainText);
    // A long name ends in "…" on its one line.
    m_name->setProperty("auditElided", true);
    m_hint = new OneLineLabel(this);
    m_hint->setFont(TWFonts::system(10));
    TWText::setColor(*m_hint, TWTokens::secondaryText);
    for (QLabel* label : {m_name, m_hint}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        names->addWidget(label);
    }
    names->addStretch();
    row->addLayout(names, 1);

    m_chevron = new SymbolLabel(QStringLiteral("chevron.right"), 10, TWTokens::secondaryText, this);
    m_chevron->setWeight(SymbolIcon::Weight::semibold);
    row->addWidget(m_chevron);
    // Starts as signed out, so the texts and the accessible name are filled before the first real
    // account arrives.
    setAccount(std::nullopt);
}

void AccountCard::setAccount(const std::optional<ClientUser>& account)
{
    m_avatar->setUser(account);
    m_name->setText(account ? account->displayName : QStringLiteral("未登录"));
    m_hint->setText(account ? QStringLiteral("个人中心") : QStringLiteral("微信扫码登录"));
    // Assistive technology is given the name alone; a name that is empty or only spaces falls back
    // to 个人中心, so the button isn't left unnamed. The visible line still shows the name as it came.
    const QString name = account ? account->displayName : QString();
    setAccessibleName(!account                   ? QStringLiteral("微信扫码登录")
                      : name.trimmed().isEmpty() ? QStringLiteral("个人中心")
                                                 : name);
}

QSize AccountCard::sizeHint() const
{
    // The width comes from the layout, the height from the constant; with the Fixed vertical
    // policy a parent layout keeps the card that high whatever its texts need.
    return QSize(layout()->sizeHint().width(), height);
}

QSize AccountCard::minimumSizeHint() const
{
    return QSize(layout()->minimumSize().width(), height);
}

void AccountCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QPainterPath shape;
    shape.addRoundedRect(bounds, cornerRadius, cornerRadius);
    // darker(105) divides the colour's brightness by 1.05, a slight dimming while the button is
    // held down.
    painter.fillPath(shape, isDown() ? FixedColors::accountCard.darker(105) : FixedColors::accountCard);
    QStyleOption option;
    option.initFrom(this);
    // The ring needs both focus and the window's keyboard-focus state, so focus gained by the
    // mouse alone draws none.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange))
        TWStyle::drawFocusRing(painter, bounds, cornerRadius);
}
