/*
 * Watches the selection requests that Qt's X connection receives, so that the program knows which
 * client is asking for its data while Qt answers. The event filter notes the requestor of a
 * clipboard or primary request, and current() works out its process on first need, emits nothing
 * itself and forgets it at the next X event or turn of the event loop. A request that would get
 * text Latin-1 can't hold is refused here and kept from Qt. Marks sent through the same connection
 * tell when earlier requests have been served, while server times are read on a second connection,
 * opened at first use.
 */
#include "platform/x11/X11SelectionRequests.h"

#include "domain/desktop/PasteShortcut.h"
#include "platform/core/CPointer.h"
#include "platform/desktop/ProcessFiles.h"
#include "platform/x11/X11ClientProcess.h"

#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>

#include <xcb/xcb.h>

namespace {

// The first 32-bit item of a property of that type, or 0.
quint32 firstItem(xcb_connection_t* connection, xcb_get_property_cookie_t cookie, xcb_atom_t type)
{
    // The window may be gone by now; the server then answers with an error and no reply, which
    // ends as 0 like a missing property. Both error and reply are malloc'd by xcb and have to be
    // freed here.
    xcb_generic_error_t* error = nullptr;
    const MallocPointer<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &error));
    std::free(error);
    // A property of another type comes back with its real type and no value, so the type and
    // length tests keep the copy below within the data received.
    if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    quint32 value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

// Sends the request without waiting, so that several can share one round trip; each cookie must
// later go to firstItem(). The final 1 is a length in 32-bit units: four bytes at most.
xcb_get_property_cookie_t askFor(xcb_connection_t* connection, quint32 window, xcb_atom_t property, xcb_atom_t type)
{
    return xcb_get_property(connection, 0, window, property, type, 0, 1);
}

} // namespace

// On a platform other than X11, or without a QGuiApplication, m_connection stays null and no
// filter is installed; the methods that talk to the server test for that first. The connection
// belongs to Qt and is never closed here.
X11SelectionRequests::X11SelectionRequests(QObject* parent) : QObject(parent)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    m_connection = x11 ? x11->connection() : nullptr;
    if (!m_connection)
        return;
    // The server gives each client a base and a mask for its resource ids: the bits outside the
    // mask name the client. With a mask of 0x001fffff, window 0x03a00007 belongs to client
    // 0x03a00000.
    m_clientMask = xcb_get_setup(m_connection)->resource_id_mask;
    m_clientBase = xcb_get_setup(m_connection)->resource_id_base;
    const std::array<const char*, 6> names{"CLIPBOARD", "_NET_WM_PID", "WM_CLIENT_LEADER",
                                           "TEXT",      "MULTIPLE",    "ATOM_PAIR"};
    // All names are sent before the first reply is awaited, so six atoms cost one round trip. The
    // order of `names` and `atoms` must stay the same.
    std::array<xcb_intern_atom_cookie_t, 6> cookies{};
    for (size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(names[i])), names[i]);
    std::array<quint32*, 6> atoms{&m_clipboard, &m_wmPid, &m_clientLeader, &m_text, &m_multiple, &m_atomPair};
    for (size_t i = 0; i < names.size(); ++i) {
        const MallocPointer<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
        *atoms[i] = reply ? reply->atom : quint32(XCB_ATOM_NONE);
    }
    m_hasClientIds = x11ClientProcessesKnown(m_connection);
    constexpr char mark[] = "ZV_SERVED_MARK";
    const MallocPointer<xcb_intern_atom_reply_t> markAtom(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(mark)), mark), nullptr));
    m_markProperty = markAtom ? markAtom->atom : quint32(XCB_ATOM_NONE);
    m_markWindow = xcb_generate_id(m_connection);
    // The window is never mapped; it exists to receive the property notices that whenServed()
    // causes, which reach nativeEventFilter() among Qt's other events.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_markWindow,
                      xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11SelectionRequests::~X11SelectionRequests()
{
    // Qt's connection ends with the application object, so neither the filter nor the window may
    // be touched once that is gone. The clock's connection is our own and is closed in either
    // case.
    if (m_connection && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    if (m_clock)
        xcb_disconnect(m_clock);
    if (m_connection && m_markWindow && QCoreApplication::instance())
        xcb_destroy_window(m_connection, m_markWindow);
}

bool X11SelectionRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Qt serves the request right after this filter; whatever it handles next is something else.
    m_resolved.reset();
    m_requestor.reset();
    // The top bit only tells that an event was sent by a client: 156 & 0x7f is 28, a property
    // notice like any other.
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window != m_markWindow || change->atom != m_markProperty)
            return false;
        // Each mark sent is seen once, in order: the requests handled before it have been served.
        ++m_marksSeen;
        // The callbacks run from the event loop, not from within the filter, where Qt is still in
        // the middle of handling an event.
        QTimer::singleShot(0, this, [this] { serveMarked(); });
        return true;
    }
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
    // Asked while m_requestor is still empty, so the text read for this check is not taken for
    // data going to the requestor: current() returns nothing meanwhile.
    const bool lost = asksForLostText(request->selection, request->target, request->requestor, request->property);
    // The primary selection's requests are followed too: a paste may put the text there as well.
    const bool primary = request->selection == XCB_ATOM_PRIMARY;
    if ((request->selection != m_clipboard && !primary) || m_clipboard == XCB_ATOM_NONE) {
        if (lost)
            refuse(request);
        return lost;
    }
    m_requestor = request->requestor;
    m_requestTime = request->time;
    m_requestPrimary = primary;
    // Connected code may ask current() meanwhile: the requestor is resolved once. A refused request is one all the
    // same: the requestor is still reading.
    if (const std::optional<Requestor> requestor = current())
        Q_EMIT requested(*requestor);
    // Returning true keeps the request from Qt, so the refusal is the only answer sent. The
    // requestor is forgotten at once, as no data will be fetched for it.
    if (lost) {
        m_requestor.reset();
        m_resolved.reset();
        refuse(request);
        return true;
    }
    // Data asked for from within this process after Qt is done with the request must not pass for it,
    // also when no X event follows.
    if (!m_clearPending) {
        m_clearPending = true;
        QTimer::singleShot(0, this, [this] {
            m_clearPending = false;
            m_requestor.reset();
            m_resolved.reset();
        });
    }
    return false;
}

// True when the request wants Latin-1 text, alone or among several targets, from a selection this
// process owns, and the text can't be given in it. The cheap tests on atoms come first; the text
// is fetched only when all of them pass.
bool X11SelectionRequests::asksForLostText(quint32 selection, quint32 target, quint32 requestor, quint32 property)
{
    const std::optional<QClipboard::Mode> mode = selection == m_clipboard        ? std::optional(QClipboard::Clipboard)
                                                 : selection == XCB_ATOM_PRIMARY ? std::optional(QClipboard::Selection)
                                                                                 : std::nullopt;
    if (!mode || m_clipboard == XCB_ATOM_NONE)
        return false;
    // An atom that could not be interned is 0, and a target of 0 must not match it.
    const auto latin1 = [this](quint32 atom) { return atom == XCB_ATOM_STRING || (atom == m_text && m_text != 0); };
    bool asksLatin1 = latin1(target);
    // MULTIPLE names its targets in pairs with their properties, on the requestor's window.
    if (target == m_multiple && m_multiple != 0 && property != XCB_ATOM_NONE) {
        const MallocPointer<xcb_get_property_reply_t> pairs(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, requestor, property, m_atomPair, 0, 1024), nullptr));
        if (pairs && pairs->format == 32) {
            const auto* atoms = static_cast<const quint32*>(xcb_get_property_value(pairs.get()));
            // Targets stand at even places, each followed by its property: six atoms are three
            // pairs, with targets at 0, 2 and 4. An odd last atom is left out by the loop's bound.
            // One Latin-1 target is enough to have the whole request judged, and refused, as one.
            const int count = xcb_get_property_value_length(pairs.get()) / 4;
            for (int i = 0; i + 1 < count; i += 2)
                asksLatin1 = asksLatin1 || latin1(atoms[i]);
        }
    }
    // Our own data only: any other would be fetched from its owner, here and now.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!asksLatin1 || !(*mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection()))
        return false;
    const QMimeData* data = clipboard->mimeData(*mode);
    if (!data || !data->hasText())
        return false;
    // text() may call back into whatever supplies the data; the flag is up for just that call, to
    // set the check apart from a delivery.
    m_inspecting = true;
    const QString text = data->text();
    m_inspecting = false;
    return !canTake(PastedText::latin1, text);
}

// Time, selection and target are repeated from the request, so that the requestor can match the
// answer to it. With an empty event mask the server sends the notice to the client that created
// the window.
void X11SelectionRequests::refuse(const xcb_selection_request_event_t* request)
{
    // ICCCM's refusal: a notice that names no property.
    xcb_selection_notify_event_t notice{};
    notice.response_type = XCB_SELECTION_NOTIFY;
    notice.time = request->time;
    notice.requestor = request->requestor;
    notice.selection = request->selection;
    notice.target = request->target;
    notice.property = XCB_ATOM_NONE;
    xcb_send_event(m_connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notice));
    xcb_flush(m_connection);
}

// Resolving takes round trips to the server and a look at the process, so the result is kept for
// further calls during the same request. Wherever m_requestor is cleared, m_resolved is too, so it
// can't describe an earlier requestor.
std::optional<X11SelectionRequests::Requestor> X11SelectionRequests::current()
{
    if (!m_requestor)
        return std::nullopt;
    if (!m_resolved) {
        const qint64 process = processOf(*m_requestor);
        m_resolved = Requestor{.window = *m_requestor,
                               .client = *m_requestor & ~m_clientMask,
                               .processID = process,
                               .time = m_requestTime,
                               .wineDesktop = ProcessFiles::isWineDesktop(process),
                               .gnustepPasteboard = ProcessFiles::isGnustepPasteboardServer(process)};
    }
    return m_resolved;
}

// Goes from the cheapest and surest sign to the weakest: the same X client, the GNUstep pasteboard
// server, the same process, and last the same Wine prefix.
bool X11SelectionRequests::belongsTo(const Requestor& requestor, const RunningApplication& application) const
{
    if (application.windowID != 0 && (application.windowID & ~m_clientMask) == requestor.client)
        return true;
    // Every GNUstep program pastes through gpbs, and names itself only by its windows' class: their windows carry no
    // _NET_WM_PID.
    if (requestor.gnustepPasteboard && application.bundleIdentifier == u"GNUstep")
        return true;
    // 0 stands for an unknown process on both sides; without this test two unknown ones would
    // count as the same.
    if (application.processID == 0)
        return false;
    if (requestor.processID == application.processID)
        return true;
    if (!requestor.wineDesktop)
        return false;
    const std::optional<ProcessFiles::WinePrefix> prefix = ProcessFiles::winePrefix(application.processID);
    // Two prefixes that can't be found would compare equal, hence the test that the first exists.
    return prefix && prefix == ProcessFiles::winePrefix(requestor.processID);
}

// Judges a window that need not have sent a request. The time is left at 0 and the Wine flag at
// false, so the prefixes are not compared.
bool X11SelectionRequests::windowBelongsTo(quint32 window, const RunningApplication& application) const
{
    return m_connection &&
           belongsTo(Requestor{window, window & ~m_clientMask, processOf(window), 0, false}, application);
}

// Holds for windows made on Qt's connection. The clock's window has another base, since it comes
// from a connection of its own.
bool X11SelectionRequests::isOurs(quint32 window) const
{
    return m_connection && (window & ~m_clientMask) == m_clientBase;
}

quint32 X11SelectionRequests::primaryOwner() const
{
    return ownerOf(XCB_ATOM_PRIMARY);
}

// A round trip to the server. 0 means that nobody owns the selection, and also that there is no
// connection or no reply.
quint32 X11SelectionRequests::ownerOf(quint32 selection) const
{
    if (!m_connection)
        return 0;
    const MallocPointer<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
    return reply ? reply->owner : 0;
}

// Runs `then` from the event loop once the requests that reached the server's queue for us before
// this call have been handled. On false, `then` is dropped and will not run, so the caller has to
// go on by itself.
bool X11SelectionRequests::whenServed(std::function<void()> then)
{
    if (!m_connection || m_markProperty == XCB_ATOM_NONE)
        return false;
    // Replacing the property with nothing is announced all the same, after what the server handled before.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_markWindow, m_markProperty, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(m_connection);
    // The number pairs the callback with its notice: the fifth mark sent is due once m_marksSeen
    // reaches 5.
    m_served.emplace_back(++m_marksSent, std::move(then));
    return true;
}

void X11SelectionRequests::serveMarked()
{
    // Due callbacks are moved out before any runs, because one of them may call whenServed() and
    // so change m_served. With 3 marks seen, entries 2 and 3 are taken and 4 stays. If two marks
    // arrive before the first timer fires, that one serves both and the second finds nothing due.
    std::vector<std::function<void()>> due;
    for (auto it = m_served.begin(); it != m_served.end();) {
        if (it->first <= m_marksSeen) {
            due.push_back(std::move(it->second));
            it = m_served.erase(it);
        } else {
            ++it;
        }
    }
    if (due.empty())
        return;
    // Qt's answers may still wait in its connection's buffer: the server has them once it has answered this.
    xcb_flush(m_connection);
    // The server handles a connection's requests in order, so any request with a reply would do;
    // the focus itself is not used.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    for (const std::function<void()>& then : due)
        then();
}

// Takes the process from the window's own _NET_WM_PID, then from that of its leader or of the
// window it is transient for, and last from the server's knowledge of its client, where available.
// 0 when none of them tells.
qint64 X11SelectionRequests::processOf(quint32 window) const
{
    // Asked all at once: the window is still there while Qt serves its request.
    const xcb_get_property_cookie_t pid = askFor(m_connection, window, m_wmPid, XCB_ATOM_CARDINAL);
    const xcb_get_property_cookie_t leader = askFor(m_connection, window, m_clientLeader, XCB_ATOM_WINDOW);
    const xcb_get_property_cookie_t transient =
        askFor(m_connection, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    // All three replies are collected before the first return, or the unread ones would stay
    // queued in the connection.
    const quint32 own = firstItem(m_connection, pid, XCB_ATOM_CARDINAL);
    const quint32 leaderWindow = firstItem(m_connection, leader, XCB_ATOM_WINDOW);
    const quint32 transientFor = firstItem(m_connection, transient, XCB_ATOM_WINDOW);
    if (own != 0)
        return own;
    for (const quint32 related : {leaderWindow, transientFor}) {
        // A leader window often names itself, and its own property has already been read.
        if (related == 0 || related == window)
            continue;
        if (const quint32 found =
                firstItem(m_connection, askFor(m_connection, related, m_wmPid, XCB_ATOM_CARDINAL), XCB_ATOM_CARDINAL))
            return found;
    }
    return m_hasClientIds ? x11ClientProcess(m_connection, window) : 0;
}

// Blocks the caller while it waits for the server's millisecond clock to move on. If the first
// reading is 1000, further readings of 1000 are passed over and 1001 is returned. After 50 equal
// readings it gives up.
std::optional<quint32> X11SelectionRequests::serverTimeAfterNow()
{
    const std::optional<quint32> first = serverTime();
    // The first time read may equal that of requests handled just before: the next one that differs is
    // later than all of them.
    for (int attempt = 0; first && attempt < 50; ++attempt) {
        // With no descriptors, poll() is just a pause of a millisecond.
        poll(nullptr, 0, 1);
        const std::optional<quint32> now = serverTime();
        if (!now)
            return std::nullopt;
        // Compared for difference, not order: the 32-bit time wraps, so 0 may follow 4294967295.
        if (*now != *first)
            return now;
    }
    return std::nullopt;
}

// Uses a connection of its own, so that waiting for the notice takes no events from Qt's queue.
// The connection and its window are made once and kept until the destructor.
std::optional<quint32> X11SelectionRequests::serverTime()
{
    if (!m_clock) {
        if (!m_connection)
            return std::nullopt;
        int screenNumber = 0;
        // xcb_connect() returns an object even on failure. It is kept, so a failed connection is
        // not tried again: later calls skip the setup and end at the error test below.
        m_clock = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_clock))
            return std::nullopt;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_clock));
        // The display's name may choose a screen: for ":0.1" the number is 1, and one step leads
        // to it.
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0)
            return std::nullopt;
        m_clockWindow = xcb_generate_id(m_clock);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_clock, XCB_COPY_FROM_PARENT, m_clockWindow, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        constexpr char name[] = "ZV_SERVER_TIME";
        const MallocPointer<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(m_clock, xcb_intern_atom(m_clock, 0, uint16_t(std::strlen(name)), name), nullptr));
        m_clockProperty = reply ? reply->atom : quint32(XCB_ATOM_NONE);
    }
    if (xcb_connection_has_error(m_clock) || m_clockProperty == XCB_ATOM_NONE)
        return std::nullopt;
    // Appending nothing changes nothing but is announced with the server's time.
    xcb_change_property(m_clock, XCB_PROP_MODE_APPEND, m_clockWindow, m_clockProperty, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(m_clock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (true) {
        // The queue is emptied before poll(): an event xcb has already read no longer makes the
        // descriptor readable, and waiting for it there would last until the deadline.
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_clock)) {
            const MallocPointer<xcb_generic_event_t> owned(event);
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (change->window == m_clockWindow && change->atom == m_clockProperty)
                return change->time;
        }
        // Rounded up, so that 0.4 ms left waits 1 ms rather than ending the wait early; once the
        // deadline has passed, the result is 0 or less.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (xcb_connection_has_error(m_clock) || left <= 0)
            return std::nullopt;
        pollfd ready{xcb_get_file_descriptor(m_clock), POLLIN, 0};
        // A signal may interrupt the wait; the loop then goes round again with the time that is
        // left.
        if (poll(&ready, 1, int(left)) < 0 && errno != EINTR)
            return std::nullopt;
    }
}
