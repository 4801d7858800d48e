/*
 * Sends an X window a ping, or just waits for its destruction, and runs one stored callback when
 * the wait ends. Starting drops the former wait, reads the window's protocols, selects events and
 * only then sends the message, so that the answer can't come before anyone listens. A socket
 * notifier later drains the connection's queue and decides whether the wait is over. One wait
 * exists at a time; its serial moves on at each start and cancel, which tells late answers and
 * stale timers from current ones.
 */
#include "platform/x11/X11WindowPing.h"

#include "platform/core/CPointer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

X11WindowPing::X11WindowPing(QObject* parent) : QObject(parent) {}

X11WindowPing::~X11WindowPing()
{
    m_notifier.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11WindowPing::ping(quint32 window, std::function<void()> answered)
{
    return start(window, std::move(answered), true);
}

bool X11WindowPing::watchEnd(quint32 window, std::function<void()> gone)
{
    return start(window, std::move(gone), false);
}

bool X11WindowPing::start(quint32 window, std::function<void()> then, bool sendPing)
{
    // Runs before anything can fail, so a false return has already dropped the earlier wait.
    cancel();
    if (window == 0 || !connect())
        return false;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(m_connection, 0, window, m_protocols, XCB_ATOM_ATOM, 0, 64);
    xcb_generic_error_t* error = nullptr;
    const MallocPointer<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, cookie, &error));
    // XCB_WINDOW is the BadWindow error: the window closed before its property was read, which
    // ends the wait and is not a failure.
    const bool gone = error && error->error_code == XCB_WINDOW;
    std::free(error);
    bool takesPings = false;
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
        takesPings = std::find(atoms, atoms + count, m_pingAtom) != atoms + count;
    }
    if (sendPing && !takesPings && !gone)
        return false;

    // Set before listen(), which selects events on m_window.
    m_window = window;
    m_watchingEnd = !sendPing;
    m_answered = std::move(then);
    const quint32 serial = ++m_serial;
    // A window that closed has nothing left to paste.
    if (gone || !listen()) {
        // The caller gets true first and the callback on a later turn. If a cancel comes in
        // between, the serial has moved on, say from 2 to 3, and the timer does nothing.
        QTimer::singleShot(0, this, [this, serial] {
            if (m_serial == serial)
                finish();
        });
        return true;
    }
    if (!sendPing)
        return true;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = m_protocols;
    message.data.data32[0] = m_pingAtom;
    // The serial fills the slot where the protocol carries a timestamp; the client sends the data
    // back unchanged, so readEvents() can match it.
    message.data.data32[1] = serial;
    message.data.data32[2] = window;
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events it selected.
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
    return true;
}

void X11WindowPing::cancel()
{
    m_answered = nullptr;
    if (m_window != 0 && m_connection && !xcb_connection_has_error(m_connection)) {
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(m_connection, m_window, XCB_CW_EVENT_MASK, &none);
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &none);
        xcb_flush(m_connection);
    }
    // With no window set, readEvents() discards what is still queued for the old wait.
    m_window = 0;
    ++m_serial;
}

bool X11WindowPing::connect()
{
    if (m_connection && !xcb_connection_has_error(m_connection))
        return true;
    m_notifier.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even when it fails, and that one too must be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // For display :0.1 the screen number is 1, so one step reaches its root.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    m_root = screens.rem > 0 ? screens.data->root : 0;
    const std::array<const char*, 2> names{"WM_PROTOCOLS", "_NET_WM_PING"};
    std::array<xcb_intern_atom_cookie_t, 2> cookies{};
    for (size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(names[i])), names[i]);
    const std::array<quint32*, 2> atoms{&m_protocols, &m_pingAtom};
    for (size_t i = 0; i < names.size(); ++i) {
        const MallocPointer<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
        *atoms[i] = reply ? reply->atom : quint32(XCB_ATOM_NONE);
    }
    if (m_root == 0 || m_protocols == XCB_ATOM_NONE || m_pingAtom == XCB_ATOM_NONE)
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    return true;
}

bool X11WindowPing::listen()
{
    // The answer goes to the root window, for the window manager; a client that listens there hears it (GTK
    // sends it to those listening for the root's children, Qt to those listening for the root itself). The
    // window's own end is heard on it.
    const uint32_t root = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    const uint32_t window = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &root);
    // Checked, because the window can close after its property was read; the error then comes back
    // here and start() ends the wait.
    const xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(m_connection, m_window, XCB_CW_EVENT_MASK, &window);
    xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}

void X11WindowPing::readEvents()
{
    bool answered = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        const MallocPointer<xcb_generic_event_t> owned(event);
        if (m_window == 0)
            continue;
        // The top bit marks events made with SendEvent, as ping answers are: a client message,
        // type 33, arrives as 161, and the mask restores 33.
        switch (event->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            answered = answered || (!m_watchingEnd && message->type == m_protocols && message->format == 32 &&
                                    message->data.data32[0] == m_pingAtom && message->data.data32[1] == m_serial &&
                                    message->data.data32[2] == m_window);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            // The selection on the root also reports the end of other top-level windows, hence the
            // comparison.
            answered = answered || reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == m_window;
            break;
        default:
            break;
        }
    }
    // Without its connection the answer can't be heard: nothing is gained by waiting for it. Nor is the window's
    // end, which it does not stand for.
    const bool broken = xcb_connection_has_error(m_connection) != 0;
    // A closed socket stays readable, so the notifier would keep firing.
    if (broken)
        m_notifier->setEnabled(false);
    if (m_window != 0 && broken && m_watchingEnd && !answered)
        cancel();
    else if (m_window != 0 && (answered || broken))
        finish();
}

void X11WindowPing::finish()
{
    // Taken out first, since cancel() clears the member, and called last, so that the callback can
    // start a new wait without it being wiped here.
    std::function<void()> answered = std::exchange(m_answered, nullptr);
    cancel();
    if (answered)
        answered();
}
