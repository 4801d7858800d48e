#pragma once

#include <QWidget>

class AppStore;
class MacModalCloseButton;
class QLabel;
class QPushButton;

// The card that says a feature needs a signed-in account (or that the session has ended) and offers
// to sign in. It shakes sideways when it comes on screen and whenever sign-in is asked for again
// while it is shown. Main thread.
class LoginRequiredView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LoginRequiredView)
public:
    explicit LoginRequiredView(AppStore& store, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {420, 260}; }

    // The card's current sideways displacement, in pixels.
    int shakeOffset() const { return m_shakeOffset; }
    void shake();

    MacModalCloseButton* closeButton() const { return m_close; }
    QPushButton* signInButton() const { return m_signIn; }
    QLabel* noticeLabel() const { return m_notice; }

Q_SIGNALS:
    void shakeOffsetChanged(int offset);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showNotice();
    // Both actions first let go of the hotkey press that was refused for want of an account.
    void dismiss();
    void setShakeOffset(int offset);

    AppStore& m_store;
    QWidget* m_body;
    MacModalCloseButton* m_close;
    QLabel* m_notice;
    QPushButton* m_signIn;
    int m_shakeOffset = 0;
};
