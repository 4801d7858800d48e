/*
 * Implements a checkable button that paints its own card and leaves symbol, mark and texts to
 * child widgets. The button's checked state holds the selection: setSelected() writes it and
 * adapts the mark, and paintEvent() reads it to pick the outline. Clicks do not alter it, so the
 * owner has to answer clicked() by calling setSelected().
 */
#include "ui/pages/inputmodes/InputModeCard.h"

#include "ui/design/SymbolLabel.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr qreal tileOpacity = 0.1;
constexpr qreal selectedOutline = 2;
constexpr qreal outline = 1;
} // namespace

InputModeCard::InputModeCard(InputMode mode, const QString& title, const QString& detail, const QString& symbol,
                             QWidget* parent)
    : QAbstractButton(parent), m_mode(mode)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    // 150 + 2 * 20 = 190 px, as the layout's margins lie inside the widget's height.
    setMinimumHeight(minimumContentHeight + 2 * padding);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    auto* header = new QHBoxLayout;
    m_symbol = new SymbolLabel(symbol, symbolPixels, TWTokens::brandBlue, this);
    // This fixed size is also the size of the tile, since paintEvent() draws the tile behind the
    // symbol from the label's geometry.
    m_symbol->setFixedSize(tileSize, tileSize);
    header->addWidget(m_symbol);
    header->addStretch(1);
    m_mark = new SymbolLabel(u"circle"_s, markPixels, TWTokens::divider, this);
    header->addWidget(m_mark);
    column->addLayout(header);

    m_title = TWText::label(title, TWFonts::system(17, QFont::DemiBold), TWTokens::mainText, this);
    column->addWidget(m_title);
    m_detail = TWText::label(detail, TWFonts::system(13), TWTokens::secondaryText, this);
    m_detail->setWordWrap(true);
    m_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_detail);
    column->addStretch(1);
    for (QLabel* label : {m_title, m_detail}) {
        // The whole card takes the click.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Inside a button a label would draw in the button's text colour.
        label->setForegroundRole(QPalette::WindowText);
    }

    // Brings the mark and the checked state into agreement from the start.
    setSelected(false);
}

void InputModeCard::setSelected(bool selected)
{
    // setChecked() does not pass through nextCheckState(), so it works although that override
    // keeps clicks from toggling the card.
    setChecked(selected);
    m_mark->setSymbol(selected ? u"checkmark.circle.fill"_s : u"circle"_s);
    m_mark->setColor(selected ? TWTokens::brandBlue : TWTokens::divider);
    update();
}

void InputModeCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    const qreal width = selected ? selectedOutline : outline;
    // The outline lies inside the card.
    const qreal inset = width / 2;
    QPainterPath shape;
    // The radius shrinks with the inset so that the outer edge of the outline keeps radius 12:
    // selected, the inset is 1 and the path's radius 11; otherwise they are 0.5 and 11.5.
    shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius - inset,
                         cornerRadius - inset);
    painter.fillPath(shape, TWTokens::surface);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(m_symbol->geometry()), tileRadius, tileRadius);
    painter.fillPath(tile, TWTokens::withOpacity(TWTokens::brandBlue, tileOpacity));

    painter.strokePath(shape, QPen(selected ? TWTokens::brandBlue : TWTokens::divider, width));

    QStyleOption option;
    option.initFrom(this);
    // The ring appears only when the focus is being moved by keyboard, so a mouse click leaves
    // none. It lies 3 px inside the card, with radius 12 - 3 = 9 to run parallel to the edge.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange))
        TWStyle::drawFocusRing(painter, QRectF(rect()).adjusted(3, 3, -3, -3), cornerRadius - 3);
}
