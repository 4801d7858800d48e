/*
 * Stacks a title and an optional subtitle in a column without margins, so the surrounding layout
 * decides the space around the block.
 */
#include "ui/design/TWSectionHeader.h"

#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QLabel>
#include <QVBoxLayout>

TWSectionHeader::TWSectionHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    m_title = TWText::label(title, TWFonts::system(22, QFont::DemiBold), TWTokens::mainText, this);
    column->addWidget(m_title);
    // Without a subtitle no label is added, so the column has no gap under the title.
    if (subtitle) {
        m_subtitle = TWText::label(*subtitle, TWFonts::system(13), TWTokens::secondaryText, this);
        column->addWidget(m_subtitle);
    }
}
