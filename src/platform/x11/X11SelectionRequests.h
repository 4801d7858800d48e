#pragma once

#include "domain/desktop/RunningApplication.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <optional>

struct xcb_connection_t;

// Who asks this process for the clipboard's data. Qt hands another application our clipboard while it
// handles the X event that carries the request, so a filter that sees the event first knows, while the
// data is asked for, which window asked; the window tells its application. Only on Qt's xcb platform:
// elsewhere no request is ever seen. Main thread.
class X11SelectionRequests : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
    Q_DISABLE_COPY(X11SelectionRequests)
public:
    struct Requestor
    {
        quint32 window = 0;
        // The X client that made the window (its resource base): every window of one connection has it.
        quint32 client = 0;
        // _NET_WM_PID of the window, of its client leader or of the window it is transient for; 0 when none
        // says (toolkits ask from an unmapped helper window that often carries none).
        qint64 processID = 0;
    };

    // Watches Qt's own X connection from now on.
    explicit X11SelectionRequests(QObject* parent = nullptr);
    ~X11SelectionRequests() override;

    // The asker of the CLIPBOARD request being served right now; nothing outside such a request (data asked
    // for from within this process).
    std::optional<Requestor> current();
    // Made by the X client of the application's window, or by its process.
    bool belongsTo(const Requestor& requestor, const RunningApplication& application) const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    qint64 processOf(quint32 window) const;

    xcb_connection_t* m_connection = nullptr;
    quint32 m_clientMask = 0;
    quint32 m_clipboard = 0;
    quint32 m_wmPid = 0;
    quint32 m_clientLeader = 0;
    std::optional<quint32> m_requestor;
    std::optional<Requestor> m_resolved;
    bool m_clearPending = false;
};
