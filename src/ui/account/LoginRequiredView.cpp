/*
 * Builds the sign-in card once, in the constructor; afterwards only its notice and its position
 * change. The controls sit on an inner body widget, so a shake can displace them while the view's
 * own geometry stays put. Store signals drive the notice and the shake, and both buttons answer to
 * the store through dismiss().
 */
#include "ui/account/LoginRequiredView.h"

#include "app/store/AppStore.h"
#include "platform/keyboard/GlobalHotkeyService.h"
#include "ui/design/MacModalCloseButton.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWPrimaryButtonStyle.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <utility>

LoginRequiredView::LoginRequiredView(AppStore& store, QWidget* parent)
    : QWidget(parent), m_store(store), m_body(new QWidget(this))
{
    setFixedSize(sizeHint());
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(14);

    auto* top = new QHBoxLayout;
    m_close = new MacModalCloseButton([this] { dismiss(); }, m_body);
    top->addWidget(m_close);
    top->addStretch();
    layout->addLayout(top);

    auto* symbol = new QLabel(m_body);
    symbol->setPixmap(SymbolIcon::make(QStringLiteral("person.crop.circle.badge.exclamationmark")).pixmap(40, 40));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);

    auto* title = new QLabel(QStringLiteral("需要登录"), m_body);
    title->setFont(TWFonts::system(16, QFont::DemiBold));
    TWText::setColor(*title, TWTokens::mainText);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    // The service's notice, shown as it is.
    m_notice = new QLabel(m_body);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setFont(TWFonts::system(13));
    TWText::setColor(*m_notice, TWTokens::secondaryText);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setWordWrap(true);
    layout->addWidget(m_notice);

    m_signIn = new QPushButton(QStringLiteral("点此登录"), m_body);
    m_signIn->setDefault(true);
    TWPrimaryButtonStyle::apply(*m_signIn);
    layout->addSpacing(4);
    layout->addWidget(m_signIn);

    connect(m_signIn, &QPushButton::clicked, this, [this] {
        // The refused gesture is dropped and the card closed before the login begins, so nothing
        // of this card is left pending when it does.
        dismiss();
        m_store.beginLogin();
    });
    connect(&m_store, &AppStore::sessionNoticeChanged, this, &LoginRequiredView::showNotice);
    connect(&m_store, &AppStore::loginRequiredPulseChanged, this, &LoginRequiredView::shake);
    // The signal tells of changes only; a notice already in the store needs this first call.
    showNotice();
    m_body->setGeometry(rect());
}

void LoginRequiredView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the current displacement, so a resize in the middle of a shake does not snap the card
    // back to rest.
    m_body->setGeometry(rect().translated(m_shakeOffset, 0));
}

void LoginRequiredView::showNotice()
{
    // The default line stands in only when the store has no notice; a notice that is present but
    // empty is shown empty.
    m_notice->setText(m_store.sessionNotice().value_or(QStringLiteral("登录后可使用专属功能。")));
}

void LoginRequiredView::dismiss()
{
    m_store.hotkeyService()->discardPendingGesture();
    m_store.clearLoginBlockedHotkeyGesture();
    m_store.setShowingLoginRequired(false);
}

void LoginRequiredView::shake()
{
    // Six steps 40 ms apart; every shake ends at rest, so overlapping ones still leave the card still.
    static constexpr std::array<std::pair<int, int>, 6> steps{
        {{0, 0}, {40, -5}, {80, 5}, {120, -3}, {160, 3}, {200, 0}}};
    // All the timers start now, each with its full delay, so the body is at -5 after 40 ms, at 5
    // after 80 ms and back at 0 after 200 ms. With the view as their context, timers still pending
    // when it is destroyed never run.
    for (const auto& [delayMs, offset] : steps)
        QTimer::singleShot(delayMs, this, [this, offset = offset] { setShakeOffset(offset); });
}

void LoginRequiredView::setShakeOffset(int offset)
{
    // Stored before the move and the signal, so a listener that reads shakeOffset() gets the value
    // it was sent.
    m_shakeOffset = offset;
    m_body->setGeometry(rect().translated(offset, 0));
    Q_EMIT shakeOffsetChanged(offset);
}
