#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

// The centred placeholder of an empty area: a symbol, a title and, when there is one, a message.
// It takes all the room it is given and centres itself in it. Main thread.
class TWEmptyState : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(TWEmptyState)
public:
    TWEmptyState(const QString& title, const QString& symbol, const std::optional<QString>& message,
                 QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    // Null when there is no message.
    QLabel* messageLabel() const { return m_message; }

private:
    QLabel* m_title;
    QLabel* m_message = nullptr;
};
