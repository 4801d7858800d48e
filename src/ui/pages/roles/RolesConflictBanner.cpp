/*
 * Builds the banner of one conflict and keeps it in step with the document it is given. present()
 * brings in the key and the account's copy; a different key folds the copy away, while the same
 * key refreshes the text and leaves it open. The two buttons only emit a signal with the stored
 * key, so the choice is carried out by whoever listens. The copy's scroll area works out its own
 * height from the wrapped text and asks the layout again when a new width changes that height.
 */
#include "ui/pages/roles/RolesConflictBanner.h"

#include "domain/library/LibraryJSON.h"
#include "domain/library/LibraryRules.h"
#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr qreal cornerRadius = 8;
constexpr qreal fillOpacity = 0.08;
} // namespace

RolesConflictBanner::RolesConflictBanner(const QString& label, QWidget* parent) : QWidget(parent)
{
    setFont(TWFonts::system(12));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(5);
    auto* text = new WrappingLabel(label, this);
    text->setObjectName(u"label"_s);
    column->addWidget(text);

    m_disclosure = new QToolButton(this);
    m_disclosure->setObjectName(u"disclosure"_s);
    m_disclosure->setText(u"查看账号版本"_s);
    // Not checkable: a checked tool button is drawn pressed in.
    m_disclosure->setAutoRaise(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setFocusPolicy(Qt::StrongFocus);
    connect(m_disclosure, &QToolButton::clicked, this, [this] { setOpen(!m_open); });
    column->addWidget(m_disclosure, 0, Qt::AlignLeft);

    m_copyArea = new RolesCopyArea(this);
    m_copyArea->setObjectName(u"accountCopy"_s);
    m_copyArea->setAccessibleName(u"账号版本"_s);
    m_copy = new WrappingLabel;
    m_copy->setObjectName(u"accountCopyText"_s);
    m_copy->setSelectable(true);
    m_copy->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_copyArea->setWidget(m_copy);
    column->addWidget(m_copyArea);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_keep = new QPushButton(u"保留本机并同步"_s, this);
    m_useAccount = new QPushButton(u"使用账号版本"_s, this);
    // m_key is read at the click, so the signal names the document presented last.
    connect(m_keep, &QPushButton::clicked, this, [this] { Q_EMIT keepLocalRequested(m_key); });
    connect(m_useAccount, &QPushButton::clicked, this, [this] { Q_EMIT useAccountRequested(m_key); });
    buttons->addWidget(m_keep);
    buttons->addWidget(m_useAccount);
    buttons->addStretch(1);
    column->addLayout(buttons);
    setOpen(false);
}

void RolesConflictBanner::present(const QString& key, const std::optional<LibraryRemoteEntry>& remote)
{
    if (key != m_key) {
        m_key = key;
        setOpen(false);
    }
    m_disclosure->setVisible(remote.has_value());
    const QString copy = remote ? copyText(*remote) : QString();
    if (copy != m_copy->text()) {
        m_copy->setText(copy);
        // The area's height comes from this text, so the layout has to ask for its hint again.
        m_copyArea->updateGeometry();
    }
    // m_open outlives a missing remote copy: if one comes back under the same key, it is shown
    // open again.
    m_copyArea->setVisible(remote && m_open);
}

QString RolesConflictBanner::copyText(const LibraryRemoteEntry& remote)
{
    if (remote.deleted)
        return u"账号版本已删除"_s;
    try {
        // A std::exception from editableText() also falls back to the raw value, not just one from
        // the parsing.
        return LibraryRules::editableText(LibraryJSON::parse(remote.value));
    } catch (const std::exception&) {
        return remote.value;
    }
}

void RolesConflictBanner::setOpen(bool open)
{
    m_open = open;
    m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    // isVisibleTo() ignores whether the banner itself is on screen; isVisible() would leave the
    // area hidden when the banner is not shown yet.
    m_copyArea->setVisible(open && m_disclosure->isVisibleTo(this));
}

void RolesConflictBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, TWTokens::withOpacity(FixedColors::systemOrange, fillOpacity));
}

RolesCopyArea::RolesCopyArea(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMaximumHeight(RolesConflictBanner::copyHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
}

QSize RolesCopyArea::sizeHint() const
{
    int content = 0;
    if (widget()) {
        // The bar's room is taken whenever the copy could need it.
        const int available = std::max(1, viewport()->width());
        // A negative answer means the widget has no height for a width, and its plain hint is
        // used. A copy 60 px high gives 60; one of 240 gives 100 and scrolls.
        content = widget()->heightForWidth(available);
        if (content < 0)
            content = widget()->sizeHint().height();
    }
    return {QScrollArea::sizeHint().width(), std::min(content, RolesConflictBanner::copyHeight)};
}

QSize RolesCopyArea::minimumSizeHint() const
{
    // The width may shrink to nothing, but the height is held at the hint.
    return {0, sizeHint().height()};
}

void RolesCopyArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // The copy's height follows the width: a new width may ask for another height.
    const int wanted = sizeHint().height();
    // updateGeometry() can lead to another resize; asking only when the height differs from the
    // last one ends that round.
    if (wanted != m_height) {
        m_height = wanted;
        updateGeometry();
    }
}
