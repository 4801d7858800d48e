/*
 * Builds a card as one column: a header row with title and status pill, then the symbol, the name
 * and the detail. The title is fixed at construction, while the setters write straight into the
 * child widgets. The card keeps no copy of the values, so the getters read them back from those
 * widgets.
 */
#include "ui/pages/models/ModelCard.h"

#include "ui/design/SymbolLabel.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWStatusPill.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

ModelCard::ModelCard(const QString& title, QWidget* parent) : TWCard(new QVBoxLayout, parent)
{
    // The base class is handed a QVBoxLayout just above, which is what makes this cast valid.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->setSpacing(12);
    // The padding is added on both sides because the minimum height applies to the whole card,
    // while the 170 px are meant for its content.
    setMinimumHeight(minimumContentHeight + 2 * padding);

    auto* header = new QHBoxLayout;
    QLabel* titleLabel = TWText::label(title, TWFonts::system(14, QFont::Medium), TWTokens::mainText, this);
    titleLabel->setObjectName(u"cardTitle"_s);
    header->addWidget(titleLabel);
    // The stretch takes the spare width and pushes the pill to the right edge.
    header->addStretch(1);
    // The pill starts empty in the warning colour until setStatus gives it a text.
    m_status = new TWStatusPill({}, TWTokens::warning, this);
    m_status->setObjectName(u"statusPill"_s);
    header->addWidget(m_status);
    column->addLayout(header);

    m_symbol = new SymbolLabel(u"cloud"_s, 28, TWTokens::brandBlue, this);
    m_symbol->setObjectName(u"modelSymbol"_s);
    column->addWidget(m_symbol, 0, Qt::AlignLeft);

    m_name = new WrappingLabel(this);
    m_name->setObjectName(u"modelName"_s);
    m_name->setFont(TWFonts::system(17, QFont::DemiBold));
    TWText::setColor(*m_name, TWTokens::mainText);
    column->addWidget(m_name);

    // At its full height, never cut: a service's message may be long.
    m_detail = new WrappingLabel(this);
    m_detail->setObjectName(u"modelDetail"_s);
    m_detail->setFont(TWFonts::system(12));
    TWText::setColor(*m_detail, TWTokens::secondaryText);
    column->addWidget(m_detail);
    // A card taller than its content keeps the content at its top.
    column->addStretch(1);
}

void ModelCard::setName(const QString& name)
{
    m_name->setText(name);
    // The symbol is chosen anew with each name, so a card renamed from a local model to another
    // goes back to the cloud.
    m_symbol->setSymbol(name.contains(u"本地"_s) ? u"internaldrive"_s : u"cloud"_s);
}

void ModelCard::setStatus(const QString& text, const QColor& color)
{
    m_status->setText(text);
    m_status->setColor(color);
}

void ModelCard::setDetail(const QString& detail)
{
    m_detail->setText(detail);
}

QString ModelCard::name() const
{
    return m_name->text();
}

QString ModelCard::symbol() const
{
    return m_symbol->symbol();
}
