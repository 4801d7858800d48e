#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class SymbolLabel;

// The centred placeholder of an empty area: the symbol (28 px, the secondary text colour at 70 %), the title
// (14 px medium) and, when there is one, the message (12 px, secondary, wrapped and centred), 9 px apart. It
// takes all the room it is given, keeps 30 px from its edges and centres itself in it. Texts are shown as
// they are (no markup). Main thread.
class TWEmptyState : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(TWEmptyState)
public:
    TWEmptyState(const QString& title, const QString& symbol, const std::optional<QString>& message,
                 QWidget* parent = nullptr);

    SymbolLabel* symbolLabel() const { return m_symbol; }
    QLabel* titleLabel() const { return m_title; }
    // Null without a message.
    QLabel* messageLabel() const { return m_message; }

private:
    SymbolLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_message = nullptr;
};
