/*
 * Lays a click-catching layer over its parent and draws the menu box in it. The constructor builds
 * the entries into a vertical layout; layOut() places the box, once then and again when the parent
 * resizes, which an event filter reports. paintEvent() reads the box's geometry and draws the
 * shadow and the panel beneath its entries. A press beside the box and Escape both end in
 * closeRequested(); hiding the layer is left to whoever receives that signal.
 */
#include "ui/shell/AccountMenu.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/shell/AccountMenuItem.h"

#include <QEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// The shadow: black at 0.2 where all its layers overlap, spread over 12 px, 7 px down.
constexpr int shadowLayers = 12;
constexpr qreal shadowOpacity = 0.2;
constexpr qreal shadowDrop = 7;

} // namespace

AccountMenu::AccountMenu(QWidget* window) : QWidget(window)
{
    setObjectName(QStringLiteral("accountMenu"));
    // A layer over the window on purpose: the click catcher under the box.
    setProperty("auditOverlay", true);
    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("accountMenuBox"));
    auto* entries = new QVBoxLayout(m_box);
    entries->setContentsMargins(padding, padding, padding, padding);
    entries->setSpacing(3);
    // The order is fixed: profileItem(), helpItem() and logoutItem() read places 0, 1 and 2.
    m_items = {new AccountMenuItem(QStringLiteral("个人中心"), QStringLiteral("person.crop.circle"), false, m_box),
               new AccountMenuItem(QStringLiteral("帮助与反馈"), QStringLiteral("questionmark.circle"), false, m_box),
               new AccountMenuItem(QStringLiteral("退出当前账号"), QStringLiteral("rectangle.portrait.and.arrow.right"),
                                   true, m_box)};
    entries->addWidget(m_items[0]);
    entries->addWidget(m_items[1]);
    // The line's room adds 4 px above and below to the layout's 3 px spacing, so 3 + 4 + 1 + 4 + 3
    // = 15 px part the last two entries.
    auto* dividerRoom = new QWidget(m_box);
    auto* dividerLayout = new QVBoxLayout(dividerRoom);
    dividerLayout->setContentsMargins(0, 4, 0, 4);
    auto* divider = new QFrame(dividerRoom);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    TWText::setColor(*divider, TWTokens::divider);
    dividerLayout->addWidget(divider);
    entries->addWidget(dividerRoom);
    entries->addWidget(m_items[2]);

    // Fires only while the focus is on the layer or inside it, so whoever shows the menu must also
    // move the focus into it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &AccountMenu::closeRequested);
    window->installEventFilter(this);
    layOut();
}

bool AccountMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        layOut();
    return QWidget::eventFilter(watched, event);
}

void AccountMenu::layOut()
{
    setGeometry(parentWidget()->rect());
    const int boxHeight = m_box->layout()->sizeHint().height();
    m_box->setGeometry(offsetRight, height() - offsetUp - boxHeight, entriesWidth + 2 * padding, boxHeight);
}

void AccountMenu::mousePressEvent(QMouseEvent* event)
{
    // A press on the box's padding or divider arrives here too and closes nothing. Accepting the
    // event keeps it from the widget below.
    if (!m_box->geometry().contains(event->position().toPoint()))
        Q_EMIT closeRequested();
    event->accept();
}

void AccountMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(m_box->geometry());
    const QColor step = TWTokens::withOpacity(FixedColors::black, shadowOpacity / shadowLayers);
    // The widest layer reaches 12 px to the left and right, 12 - 7 = 5 px above and 12 + 7 = 19 px
    // below the box.
    for (int spread = 1; spread <= shadowLayers; ++spread) {
        QPainterPath shadow;
        shadow.addRoundedRect(box.adjusted(-spread, -spread + shadowDrop, spread, spread + shadowDrop),
                              cornerRadius + spread, cornerRadius + spread);
        painter.fillPath(shadow, step);
    }
    // The regular material: the window's light surface, nearly opaque.
    QPainterPath panel;
    panel.addRoundedRect(box, cornerRadius, cornerRadius);
    painter.fillPath(panel, TWTokens::withOpacity(TWTokens::surface, 0.96));
}
