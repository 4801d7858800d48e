#pragma once

#include <QAbstractButton>

#include <functional>

// The close control of the in-window dialogs: a small round button with a cross, highlighted while
// the pointer is over it. A click runs the current action. Main thread.
class MacModalCloseButton : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY(MacModalCloseButton)
public:
    static constexpr int side = 18;

    explicit MacModalCloseButton(std::function<void()> action, QWidget* parent = nullptr);

    // The dialog may hand over a new action; a later click runs that one.
    void setAction(std::function<void()> action) { m_action = std::move(action); }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> m_action;
    bool m_hovered = false;
};
