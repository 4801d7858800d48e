/*
 * Turns a list of replacement rules into a grid of fixed-width blocks inside a scroll area. New
 * rule texts, or a width that changes the column count, lead to a rebuild, which makes the whole
 * content widget again instead of moving the old blocks about. The rebuild first stores the column
 * count; each column then takes its share of the rules from the slice arithmetic and stacks one
 * row per rule under its header. A later resize compares against that stored count, and 0 stands
 * for the empty notice.
 */
#include "ui/pages/roles/LibraryReplacementPanel.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/editor/LibraryBorder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int blockPaddingX = 8;
constexpr int blockPaddingY = 5;
constexpr int blockMinimumHeight = 32;
constexpr qreal blockRadius = 7;
// Between two columns; the design's 11.5 on whole pixels.
constexpr int columnSpacing = 12;
// Between a column's divider and its rules.
constexpr int dividerSpacing = 8;
constexpr int emptyPadding = 20;

// One text of a rule on its rounded background: wrapped inside the block's width, at least 32 px high, the
// lines centred. Its size is fixed once made, since the text never changes.
class Block : public QWidget
{
public:
    // The label is inset by 8 px on both sides, so text wraps at 72 - 16 = 56 px. A text 17 px
    // high would need 27 with its padding and gets the minimum of 32, with the label at y = 7; one
    // 34 px high gets 44, with the label at y = 5.
    Block(const QString& text, bool blue, QWidget* parent) : QWidget(parent)
    {
        setObjectName(blue ? u"after"_s : u"before"_s);
        m_fill = blue ? FixedColors::replacementAfterFill : FixedColors::replacementBeforeFill;
        auto* label = new WrappingLabel(text, this);
        label->setFont(TWFonts::system(13));
        label->setAlignment(Qt::AlignCenter);
        TWText::setColor(*label, blue ? FixedColors::replacementAfterText : FixedColors::replacementBeforeText);
        const int inner = LibraryReplacementPanel::blockWidth - 2 * blockPaddingX;
        // Measured after the font is set, since the wrapped height depends on it.
        const int textHeight = label->heightForWidth(inner);
        const int height = std::max(blockMinimumHeight, textHeight + 2 * blockPaddingY);
        setFixedSize(LibraryReplacementPanel::blockWidth, height);
        label->setGeometry(blockPaddingX, (height - textHeight) / 2, inner, textHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), blockRadius, blockRadius);
        painter.fillPath(shape, m_fill);
    }

private:
    QColor m_fill;
};

// The 1 px line left of every column but the first.
class Divider : public QWidget
{
public:
    explicit Divider(QWidget* parent) : QWidget(parent)
    {
        setObjectName(u"divider"_s);
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), FixedColors::replacementDivider); }
};

// Header and rules both use these fixed widths: 72 + 18 + 72 = 162 px, which keeps the captions
// over their blocks.
QLabel* fixedText(const QString& text, int pixels, const QColor& color, int width, QWidget* parent)
{
    QLabel* label = TWText::label(text, TWFonts::system(pixels), color, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(width);
    return label;
}

QWidget* ruleRow(const CorrectionEntry& rule, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(u"rule"_s);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new Block(rule.heard, false, row), 0, Qt::AlignVCenter);
    layout->addWidget(fixedText(u"→"_s, 14, FixedColors::replacementArrow, LibraryReplacementPanel::arrowWidth, row), 0,
                      Qt::AlignVCenter);
    layout->addWidget(new Block(rule.replacement, true, row), 0, Qt::AlignVCenter);
    return row;
}

} // namespace

LibraryReplacementPanel::LibraryReplacementPanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(u"rulesScroll"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAccessibleName(u"违禁词替换"_s);
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(libraryBorder(m_scroll, this));
    // m_rules is still empty, so this puts up the notice and leaves m_columns at 0.
    rebuild();
}

void LibraryReplacementPanel::setRules(const QList<CorrectionEntry>& rules)
{
    // Rules parsed again come with new ids, which the panel does not show.
    const auto sameTexts = [](const CorrectionEntry& a, const CorrectionEntry& b) {
        return a.heard == b.heard && a.replacement == b.replacement;
    };
    // std::equal also compares the lengths, so an added or removed rule counts as a change. On
    // equal texts the widgets and the scroll position stay, and rules() keeps returning the
    // entries given earlier.
    if (std::equal(rules.cbegin(), rules.cend(), m_rules.cbegin(), m_rules.cend(), sameTexts))
        return;
    m_rules = rules;
    rebuild();
}

// Rules at 162 px each plus spacing and dividers take 345 px in two columns and 528 in three, so a
// wider block or gap must be checked against these limits. A panel 574 px wide leaves 550 and gets
// three columns; one of 573 gets two.
int LibraryReplacementPanel::columnCount(int available)
{
    return available >= 550 ? 3 : available >= 348 ? 2 : 1;
}

// Rounds up: 7 rules in 3 columns give (7 + 2) / 3 = 3 rows. `columns` must be at least 1.
qsizetype LibraryReplacementPanel::rowCount(qsizetype rules, int columns)
{
    return std::max<qsizetype>(1, (rules + columns - 1) / columns);
}

// Seven rules in three columns give [0, 3), [3, 6) and [6, 7). Four give two rows, so the third
// column is [4, 4): both ends are capped at the rule count.
std::pair<qsizetype, qsizetype> LibraryReplacementPanel::slice(qsizetype rules, int columns, int column)
{
    const qsizetype rows = rowCount(rules, columns);
    const qsizetype first = std::min(rules, column * rows);
    return {first, std::min(rules, (column + 1) * rows)};
}

void LibraryReplacementPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The notice does not depend on the width; without the first test its m_columns of 0 would
    // differ from every count and each resize would rebuild.
    if (!m_rules.isEmpty() && columnCount(width() - 2 * padding) != m_columns)
        rebuild();
}

void LibraryReplacementPanel::rebuild()
{
    auto* content = new QWidget;
    content->setObjectName(u"rulesContent"_s);
    auto* column = new QVBoxLayout(content);
    if (m_rules.isEmpty()) {
        m_columns = 0;
        column->setContentsMargins(emptyPadding, emptyPadding, emptyPadding, emptyPadding);
        QLabel* empty = TWText::label(u"暂无违禁词替换规则。"_s, TWFonts::system(13), TWTokens::secondaryText, content);
        empty->setObjectName(u"empty"_s);
        column->addWidget(empty, 0, Qt::AlignHCenter | Qt::AlignTop);
    } else {
        // Set before the columns are made, because makeColumn() slices by it.
        m_columns = columnCount(width() - 2 * padding);
        column->setContentsMargins(padding, padding, padding, padding);
        auto* row = new QHBoxLayout;
        row->setSpacing(columnSpacing);
        for (int c = 0; c < m_columns; ++c)
            row->addWidget(makeColumn(c, content), 1);
        column->addLayout(row);
    }
    column->addStretch(1);
    // Replacing the scrolled widget deletes the old one.
    m_scroll->setWidget(content);
    // The card's white shows through (the scroll area gives its widget the window's background).
    content->setAutoFillBackground(false);
}

QWidget* LibraryReplacementPanel::makeColumn(int c, QWidget* parent) const
{
    auto* column = new QWidget(parent);
    column->setObjectName(u"column"_s);
    auto* layout = new QHBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(dividerSpacing);
    if (c > 0) {
        auto* line = new QVBoxLayout;
        line->setContentsMargins(0, 4, 0, 8);
        line->addWidget(new Divider(column));
        layout->addLayout(line);
    }
    auto* stack = new QVBoxLayout;
    stack->setSpacing(8);
    auto* header = new QWidget(column);
    header->setObjectName(u"header"_s);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(0);
    headerRow->addWidget(fixedText(u"替换前"_s, 11, FixedColors::replacementHeader, blockWidth, header));
    headerRow->addSpacing(arrowWidth);
    headerRow->addWidget(fixedText(u"替换后"_s, 11, FixedColors::replacementHeader, blockWidth, header));
    stack->addWidget(header, 0, Qt::AlignHCenter);
    // An empty slice still leaves the divider and header in place, as in the third column of four
    // rules.
    const auto [first, last] = slice(m_rules.size(), m_columns, c);
    for (qsizetype i = first; i < last; ++i)
        stack->addWidget(ruleRow(m_rules[i], column), 0, Qt::AlignHCenter);
    stack->addStretch(1);
    layout->addLayout(stack, 1);
    return column;
}
