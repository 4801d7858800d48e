#pragma once

#include <QAbstractButton>

// One entry of the account menu: its symbol and title on one line, in the danger colour for a destructive
// entry, otherwise in the main text colour, 9 px of room left and right and 7 px above and below, clickable
// over its whole width. Main thread.
class AccountMenuItem : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountMenuItem)
public:
    static constexpr int symbolPixels = 14;
    static constexpr int symbolSpacing = 7;

    AccountMenuItem(const QString& title, const QString& symbol, bool destructive, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    bool isDestructive() const { return m_destructive; }
    QColor color() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    bool m_destructive;
};
