/*
 * Marks one window as present on all desktops and kept above others, by talking to the X server
 * directly over Qt's connection. The constructor looks up the atoms once; both steps then check
 * that the lookup succeeded and otherwise do nothing. The first step edits the window's
 * properties, so it has to run before the window is mapped. The second sends client messages to
 * the root window and belongs after the map.
 */
#include "platform/x11/OverlayWindowHints.h"

#include "platform/core/CPointer.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include <xcb/xcb.h>

namespace {

constexpr uint32_t allDesktops = 0xFFFFFFFF;

xcb_connection_t* connectionOf(void* connection)
{
    return static_cast<xcb_connection_t*>(connection);
}

// Creates the atom when the server has none of that name, so XCB_ATOM_NONE comes back only when
// the request itself failed. Each call waits for its reply.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const MallocPointer<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, false, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Asks the window manager, as EWMH has clients do for a mapped window.
void sendToWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                         std::initializer_list<uint32_t> data)
{
    // Zeroed so that data words the caller leaves out go out as 0; the message holds at most five.
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // A window manager selects these events on the root window, which is how the message reaches
    // it.
    xcb_send_event(connection, false, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

} // namespace

OverlayWindowHints::OverlayWindowHints(WId window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    // Leaves every member 0, which valid() reports as unusable.
    if (!connection)
        return;
    m_connection = connection;
    m_window = xcb_window_t(window);
    m_desktop = internAtom(connection, "_NET_WM_DESKTOP");
    m_state = internAtom(connection, "_NET_WM_STATE");
    m_sticky = internAtom(connection, "_NET_WM_STATE_STICKY");
    m_above = internAtom(connection, "_NET_WM_STATE_ABOVE");
}

bool OverlayWindowHints::valid() const
{
    return m_connection && m_desktop != XCB_ATOM_NONE && m_state != XCB_ATOM_NONE && m_sticky != XCB_ATOM_NONE &&
           m_above != XCB_ATOM_NONE;
}

void OverlayWindowHints::beforeMap()
{
    if (!valid())
        return;
    xcb_connection_t* connection = connectionOf(m_connection);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, m_desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    // Reads up to 1024 atoms, to avoid adding the sticky atom a second time when the window is
    // shown again.
    const MallocPointer<xcb_get_property_reply_t> current(xcb_get_property_reply(
        connection, xcb_get_property(connection, false, m_window, m_state, XCB_ATOM_ATOM, 0, 1024), nullptr));
    bool hasSticky = false;
    if (current && current->format == 32 && current->type == XCB_ATOM_ATOM) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
        // The length is in bytes: 12 bytes are 3 atoms.
        const int count = xcb_get_property_value_length(current.get()) / int(sizeof(xcb_atom_t));
        hasSticky = std::find(atoms, atoms + count, m_sticky) != atoms + count;
    }
    // Appending keeps the states already there; replacing would wipe them.
    if (!hasSticky)
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, m_window, m_state, XCB_ATOM_ATOM, 32, 1, &m_sticky);
    // Nothing here waits for a reply after the last change, so it could otherwise sit in the
    // buffer.
    xcb_flush(connection);
}

void OverlayWindowHints::afterMap()
{
    if (!valid())
        return;
    xcb_connection_t* connection = connectionOf(m_connection);
    constexpr uint32_t add = 1, fromApplication = 1;
    sendToWindowManager(connection, m_window, m_desktop, {allDesktops, fromApplication});
    // One message can add two states; the fourth word names an ordinary application as the source.
    sendToWindowManager(connection, m_window, m_state, {add, m_sticky, m_above, fromApplication});
    xcb_flush(connection);
}
