/*
 * Draws one page's sidebar row as a button that paints itself. The constructor lays out a symbol
 * and a label for the page and ends in setSelected(), which callers also use later: it recolours
 * both children and asks for a repaint. paintEvent() then puts the tinted background and the focus
 * ring beneath them. A click changes nothing here by itself.
 */
#include "ui/shell/NavigationEntry.h"

#include "ui/design/NavigationIcon.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

NavigationEntry::NavigationEntry(AppPage page, QWidget* parent) : QAbstractButton(parent), m_page(page)
{
    // paintEvent() doesn't draw this text; it serves as the button's accessible name.
    setText(title(page));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(13);
    m_icon = new NavigationIcon(page, false, TWTokens::mainText, this);
    m_title = TWText::label(title(page), TWFonts::system(15), TWTokens::mainText, this);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_icon);
    row->addWidget(m_title);
    row->addStretch();
    setSelected(false);
}

QString NavigationEntry::title(AppPage page)
{
    switch (page) {
    case AppPage::home:
        return QStringLiteral("首页");
    case AppPage::models:
        return QStringLiteral("大模型");
    case AppPage::inputModes:
        return QStringLiteral("输入方式");
    case AppPage::roles:
        return QStringLiteral("IP角色档案");
    case AppPage::materials:
        return QStringLiteral("专业资料");
    case AppPage::glossary:
        return QStringLiteral("常用词库");
    case AppPage::settings:
        return QStringLiteral("设置");
    }
    // Reached when no case matches; leaving out a default lets the compiler warn about a page
    // without a title.
    return {};
}

void NavigationEntry::setSelected(bool selected)
{
    // A flag apart from the button's checked state, so a click can't toggle it.
    m_selected = selected;
    const QColor color = selected ? TWTokens::brandBlue : TWTokens::mainText;
    m_icon->setSelected(selected);
    m_icon->setColor(color);
    TWText::setColor(*m_title, color);
    update();
}

QSize NavigationEntry::sizeHint() const
{
    const QSize content = layout()->sizeHint();
    // Content 20 high still gets a row of 42; taller content makes the row grow.
    return QSize(content.width(), std::max(minimumHeight, content.height()));
}

void NavigationEntry::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    if (m_selected) {
        QPainterPath shape;
        shape.addRoundedRect(bounds, cornerRadius, cornerRadius);
        painter.fillPath(shape, TWTokens::withOpacity(TWTokens::brandBlue, 0.08));
    }
    QStyleOption option;
    // The option tells keyboard focus from mouse focus, so clicking an entry leaves no ring on it.
    option.initFrom(this);
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange))
        TWStyle::drawFocusRing(painter, bounds, cornerRadius);
}
