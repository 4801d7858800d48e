#pragma once

#include <QObject>

#include <functional>
#include <memory>

struct xcb_connection_t;
class QSocketNotifier;

// Tells when another application's event loop has got past what was sent to it: its window's client answers a
// _NET_WM_PING (the window manager's "are you alive") when it handles it, after the events the server queued
// for it before, a paste keystroke among them; or only when the window is gone. Works on an X connection of its
// own. Main thread.
class X11WindowPing : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(X11WindowPing)
public:
    explicit X11WindowPing(QObject* parent = nullptr);
    ~X11WindowPing() override;

    // Pings the window; `answered` is called on a later turn of the event loop once its client answers, or
    // once the window is gone (nothing is left to wait for). False, with nothing called, when the window
    // doesn't take pings (its WM_PROTOCOLS lack _NET_WM_PING) or the display can't be reached. Replaces the
    // ping pending.
    bool ping(quint32 window, std::function<void()> answered);
    // Calls `gone` on a later turn of the event loop once the window is gone, whether it takes pings or not; no
    // ping is sent, and a connection that breaks calls nothing. False, with nothing called, when the display can't
    // be reached. Replaces the ping pending.
    bool watchEnd(quint32 window, std::function<void()> gone);
    // Forgets the ping pending: nothing is called for it.
    void cancel();

private:
    bool start(quint32 window, std::function<void()> then, bool sendPing);
    bool connect();
    // Hears the answer and the window's end; false when the window is gone.
    bool listen();
    void readEvents();
    void finish();

    xcb_connection_t* m_connection = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    quint32 m_root = 0;
    quint32 m_protocols = 0;
    quint32 m_pingAtom = 0;
    quint32 m_window = 0;
    quint32 m_serial = 0;
    // Only the window's end is waited for.
    bool m_watchingEnd = false;
    std::function<void()> m_answered;
};
