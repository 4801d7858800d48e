/*
 * Builds a centred column of icon, title and optional message, all in the constructor. The labels
 * are children of the widget, so Qt deletes them with it.
 */
#include "ui/account/TWEmptyState.h"

#include "ui/shell/SymbolIcon.h"
#include "ui/shell/TWTokens.h"

#include <QLabel>
#include <QVBoxLayout>

TWEmptyState::TWEmptyState(const QString& title, const QString& symbol, const std::optional<QString>& message,
                           QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(9);
    // This stretch and the one added last share the spare height equally, which holds the column
    // in the vertical middle; with only one of them it would slide to an edge.
    layout->addStretch();

    QColor symbolColor = TWTokens::secondaryText;
    symbolColor.setAlphaF(0.7F);
    auto* image = new QLabel(this);
    image->setPixmap(SymbolIcon::make(symbol, symbolColor).pixmap(34, 34));
    image->setAlignment(Qt::AlignCenter);
    layout->addWidget(image);

    m_title = new QLabel(title, this);
    m_title->setFont(TWTokens::systemFont(14, QFont::Medium));
    TWTokens::setTextColor(*m_title, TWTokens::mainText);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);

    // Only nullopt leaves m_message null: a present but empty string still makes a label.
    if (message) {
        m_message = new QLabel(*message, this);
        m_message->setFont(TWTokens::systemFont(12));
        TWTokens::setTextColor(*m_message, TWTokens::secondaryText);
        m_message->setAlignment(Qt::AlignCenter);
        m_message->setWordWrap(true);
        layout->addWidget(m_message);
    }
    layout->addStretch();
}
