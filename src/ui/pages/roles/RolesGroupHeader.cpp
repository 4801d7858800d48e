/*
 * Lays out the title and an optional add button over a band and a bar that are painted, not built
 * from widgets. The layout and paintEvent() share the padding and bar size constants, which keeps
 * the painted bar clear of the title.
 */
#include "ui/pages/roles/RolesGroupHeader.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/editor/LibraryButtonStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int padding = 8;
constexpr int spacing = 8;
constexpr qreal bandRadius = 6;
constexpr QSizeF barSize{3, 14};
constexpr qreal barRadius = 1.5;
} // namespace

RolesGroupHeader::RolesGroupHeader(const QString& title, bool add, QWidget* parent) : QWidget(parent)
{
    setFixedHeight(bandHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, 0, padding, 0);
    row->setSpacing(spacing);
    // The bar is painted in this room; the layout puts no spacing after a spacer, so the room holds it.
    row->addSpacing(int(barSize.width()) + spacing);
    // The title starts at x = 19: 8 px of padding, 3 for the bar and 8 of spacing.
    m_title = TWText::label(title, TWFonts::system(12, QFont::DemiBold), FixedColors::libraryGroupTitle, this);
    row->addWidget(m_title);
    row->addStretch(1);
    // Without the button m_add stays null. This class does not connect its click; whoever owns the
    // header does that through addButton().
    if (add) {
        m_add = new QPushButton(u"＋ 添加"_s, this);
        m_add->setObjectName(u"addButton"_s);
        LibraryButtonStyle::apply(*m_add, false, true);
        m_add->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(m_add);
    }
}

void RolesGroupHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath band;
    band.addRoundedRect(QRectF(rect()), bandRadius, bandRadius);
    painter.fillPath(band, FixedColors::libraryGroupHeader);
    QPainterPath bar;
    // Centred in height: (32 - 14) / 2 = 9, so the bar runs from y = 9 to 23, and from x = 8 to
    // 11.
    bar.addRoundedRect(QRectF(QPointF(padding, (height() - barSize.height()) / 2), barSize), barRadius, barRadius);
    painter.fillPath(bar, FixedColors::libraryGroupBar);
}
