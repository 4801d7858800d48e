#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Closes a library dialog on Escape (X11's cancel key, so the exit command too): while the dialog's card is
// shown in a window, one application event filter takes a key press of Escape bound for that window and asks
// to dismiss instead; the key never reaches the focused control. Escape bound for another window passes, and
// so does one bound for a layer stacked above the dialog's (an account dialog, the account menu), which handles
// its own. Main thread.
class LibraryDialogKeyboardGuard : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryDialogKeyboardGuard)
public:
    // Watches `card`, which lies in `layer`, one of its window's layers; a child of the card.
    LibraryDialogKeyboardGuard(QWidget* card, QWidget* layer);
    ~LibraryDialogKeyboardGuard() override;

    bool isMonitoring() const { return m_monitoring; }

Q_SIGNALS:
    void dismissRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Follows the card into and out of its window.
    void start();
    void stop();
    // Whether the key press's target lies in a layer of the window stacked above the dialog's.
    bool boundAbove(QWidget* target) const;

    QPointer<QWidget> m_card;
    QPointer<QWidget> m_layer;
    QPointer<QWidget> m_window;
    bool m_monitoring = false;
};
