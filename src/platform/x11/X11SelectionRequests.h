#pragma once

#include "domain/desktop/RunningApplication.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct xcb_connection_t;
struct xcb_selection_request_event_t;

// Who asks this process for the clipboard's data. Qt hands another application our clipboard while it
// handles the X event that carries the request, so a filter that sees the event first knows, while the
// data is asked for, which window asked; the window tells its application. It also refuses, for the clipboard and
// the primary selection, a request for a Latin-1 format that can't hold this process's text whole. Only on Qt's xcb
// platform: elsewhere no request is ever seen. Main thread.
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
        // _NET_WM_PID of the window, of its client leader or of the window it is transient for, else the process
        // of its X client as the server knows it (toolkits ask from an unmapped helper window that often carries
        // no property, LibreOffice from one of a second connection); 0 when nothing tells (a remote client).
        qint64 processID = 0;
        // The server time the request carries (toolkits give that of the event they are handling, a paste's
        // keystroke say); 0 when it gives none.
        quint32 time = 0;
        // Wine's desktop process, which reads the clipboard for the Windows programs of its prefix, asked.
        bool wineDesktop = false;
        // This user's GNUstep pasteboard server (gpbs), which reads the clipboard for GNUstep programs, asked.
        bool gnustepPasteboard = false;
    };

    // Watches Qt's own X connection from now on.
    explicit X11SelectionRequests(QObject* parent = nullptr);
    ~X11SelectionRequests() override;

    // The asker of the CLIPBOARD or PRIMARY request being served right now; nothing outside such a request (data
    // asked for from within this process).
    std::optional<Requestor> current();
    // That request is for the primary selection.
    bool currentIsPrimary() const { return m_requestor && m_requestPrimary; }
    // Made by the X client of the application's window, or by its process, or by Wine's desktop process of the
    // application's Wine prefix, or, for a GNUstep window (class "GNUstep"), by this user's GNUstep pasteboard server.
    bool belongsTo(const Requestor& requestor, const RunningApplication& application) const;
    // The window made by the X client of the application's window, or by its process.
    bool windowBelongsTo(quint32 window, const RunningApplication& application) const;
    // The window made by this process's own X connection.
    bool isOurs(quint32 window) const;
    // The window that owns the CLIPBOARD, or the PRIMARY selection, now as the server has it; 0 for none.
    quint32 clipboardOwner() const { return ownerOf(m_clipboard); }
    quint32 primaryOwner() const;

    // Calls `then` on a later turn of the event loop once every request the server handled before this call has
    // been served: Qt answers each as it handles its event, in order, and the answers have reached the server.
    // False, with nothing called, off X11.
    bool whenServed(std::function<void()> then);

    // A time of the X server later than that of every request the server handled before this call;
    // nothing when it can't be read. Takes a millisecond or two: server times count milliseconds.
    std::optional<quint32> serverTimeAfterNow();

    // This process is reading its own data to judge a request: no read of the requestor's.
    bool inspecting() const { return m_inspecting; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // Someone asks for the clipboard's or the primary selection's formats or data, while the filter sees the request
    // (see currentIsPrimary).
    void requested(const X11SelectionRequests::Requestor& requestor);

private:
    // Whether the request asks for our text in a format that can't hold it whole: STRING and TEXT are Latin-1, and Qt
    // answers them with "?" for every character Latin-1 lacks (a Motif program asks for nothing else).
    bool asksForLostText(quint32 selection, quint32 target, quint32 requestor, quint32 property);
    void refuse(const xcb_selection_request_event_t* request);
    qint64 processOf(quint32 window) const;
    quint32 ownerOf(quint32 selection) const;
    void serveMarked();
    std::optional<quint32> serverTime();

    xcb_connection_t* m_connection = nullptr;
    quint32 m_clientMask = 0;
    quint32 m_clientBase = 0;
    quint32 m_clipboard = 0;
    quint32 m_wmPid = 0;
    quint32 m_clientLeader = 0;
    quint32 m_text = 0;
    quint32 m_multiple = 0;
    quint32 m_atomPair = 0;
    bool m_inspecting = false;
    std::optional<quint32> m_requestor;
    quint32 m_requestTime = 0;
    bool m_requestPrimary = false;
    // The server's time is read on a connection and window of its own, made when first asked.
    xcb_connection_t* m_clock = nullptr;
    quint32 m_clockWindow = 0;
    quint32 m_clockProperty = 0;
    std::optional<Requestor> m_resolved;
    bool m_clearPending = false;
    // X-Resource 1.2 names the process of a local client.
    bool m_hasClientIds = false;
    // A window of Qt's connection whose property changes mark how far Qt has handled its events.
    quint32 m_markWindow = 0;
    quint32 m_markProperty = 0;
    quint64 m_marksSent = 0;
    quint64 m_marksSeen = 0;
    std::vector<std::pair<quint64, std::function<void()>>> m_served;
};
