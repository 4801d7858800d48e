#pragma once

#include <QAbstractButton>

#include <functional>

// The close control of the in-window dialogs (the account dialogs, the history sheet, the library dialogs).
// X11 has no standard close button to borrow, so it is painted as the red close button of a macOS title
// bar: a red disc that shows its cross, and darkens while pressed, when the pointer is over it (whether the
// window is active or not) or it has the keyboard focus. Tooltip "关闭", accessible name "关闭弹窗"; Tab
// reaches it, Space and Return press it. A press runs the current action. Callers give it 18 × 18. Main
// thread.
class MacModalCloseButton : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY(MacModalCloseButton)
public:
    static constexpr int side = 18;
    static constexpr qreal discDiameter = 14;

    explicit MacModalCloseButton(std::function<void()> action, QWidget* parent = nullptr);

    // The dialog may hand over a new action; a later click runs that one.
    void setAction(std::function<void()> action) { m_action = std::move(action); }

    // Whether the pointer is over the button.
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> m_action;
    bool m_hovered = false;
};
