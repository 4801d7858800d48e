/*
 * Lays out two fixed labels in a row and paints the divider and the highlight bar from their
 * geometry, so the bar follows the first label when fonts or layout change.
 */
#include "ui/pages/glossary/GlossaryTabStrip.h"

#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int labelBottomSpace = 8;
constexpr int barHeight = 2;
constexpr int lineHeight = 1;
} // namespace

GlossaryTabStrip::GlossaryTabStrip(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    // The divider line lies just below the labels' space, so the bar sits right on it.
    row->setContentsMargins(0, 0, 0, lineHeight);
    row->setSpacing(28);
    m_words = TWText::label(u"常用词库"_s, TWFonts::system(12, QFont::DemiBold), TWTokens::brandBlue, this);
    m_corrections = TWText::label(u"自动纠错"_s, TWFonts::system(12), TWTokens::secondaryText, this);
    for (QLabel* label : {m_words, m_corrections}) {
        label->setContentsMargins(0, 0, 0, labelBottomSpace);
        row->addWidget(label);
    }
    row->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void GlossaryTabStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - lineHeight, width(), lineHeight), TWTokens::divider);
    const QRect words = m_words->geometry();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With a label 24 px high
    // at the top, bottom() is 23 and the bar starts at 22, covering rows 22 and 23; the divider
    // follows in row 24.
    painter.fillRect(QRect(words.left(), words.bottom() + 1 - barHeight, words.width(), barHeight),
                     TWTokens::brandBlue);
}
