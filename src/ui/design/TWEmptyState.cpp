/*
 * Stacks a symbol, a title and an optional message in one column, between two equal stretches that
 * share the spare height and so keep the group in the middle.
 */
#include "ui/design/TWEmptyState.h"

#include "ui/design/SymbolLabel.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QLabel>
#include <QVBoxLayout>

TWEmptyState::TWEmptyState(const QString& title, const QString& symbol, const std::optional<QString>& message,
                           QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(9);
    column->addStretch();

    m_symbol = new SymbolLabel(symbol, 28, TWTokens::withOpacity(TWTokens::secondaryText, 0.7), this);
    // The symbol is aligned as an item, while the labels below take the full width and centre
    // their own text.
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);

    m_title = TWText::label(title, TWFonts::system(14, QFont::Medium), TWTokens::mainText, this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    column->addWidget(m_title);

    // An empty string still makes a label; only an absent message leaves the pointer null.
    if (message) {
        m_message = TWText::label(*message, TWFonts::system(12), TWTokens::secondaryText, this);
        m_message->setAlignment(Qt::AlignCenter);
        m_message->setWordWrap(true);
        column->addWidget(m_message);
    }
    column->addStretch();
}
