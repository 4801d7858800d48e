#include "platform/x11/X11SelectionReader.h"

#include "domain/core/Logging.h"
#include "platform/core/CPointer.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <xcb/xcb.h>

namespace {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

// The text an owner offers only under the selection protocol's own name (xterm, for one) is plain
// UTF-8 text: kept under the MIME type Qt serves it from when it comes back.
constexpr char kUtf8String[] = "UTF8_STRING";
constexpr char kPlainText[] = "text/plain";

class Reader
{
public:
    explicit Reader(const X11SelectionReader::Limits& limits)
        : m_limits(limits), m_end(SteadyClock::now() + limits.total)
    {}
    ~Reader()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::optional<ClipboardSnapshot> read()
    {
        if (!connect())
            return std::nullopt;
        const MallocPointer<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr));
        if (!owner)
            return std::nullopt;
        if (owner->owner == XCB_NONE)
            return ClipboardSnapshot();

        const std::optional<QList<std::pair<xcb_atom_t, QString>>> formats = dataFormats();
        if (!formats)
            return std::nullopt;
        ClipboardSnapshot snapshot;
        for (const auto& [target, mimeType] : *formats) {
            QByteArray bytes;
            switch (fetch(target, bytes)) {
            case Fetched::data:
                // An empty format is left out, as Qt does with one it can't read.
                if (!bytes.isEmpty())
                    snapshot.formats.append({mimeType, std::move(bytes)});
                break;
            case Fetched::refused:
                break;
            case Fetched::failed:
                qCWarning(lcKeyboard) << "clipboard not copied: its owner did not hand over" << mimeType
                                      << "within the limits";
                return std::nullopt;
            }
        }
        // Contents that can't be put back as they were (nothing readable) are no copy of the user's.
        if (snapshot.isEmpty())
            return std::nullopt;
        return snapshot;
    }

private:
    enum class Fetched {
        data,
        refused,
        failed,
    };

    bool connect()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return false;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0)
            return false;
        m_window = xcb_generate_id(m_connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        const char* names[] = {"CLIPBOARD", "TARGETS", "INCR", "ZV_CLIPBOARD_COPY", kUtf8String};
        xcb_intern_atom_cookie_t cookies[std::size(names)];
        for (size_t i = 0; i < std::size(names); ++i)
            cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(names[i])), names[i]);
        xcb_atom_t* atoms[] = {&m_clipboard, &m_targets, &m_incr, &m_property, &m_utf8String};
        bool interned = true;
        for (size_t i = 0; i < std::size(names); ++i) {
            const MallocPointer<xcb_intern_atom_reply_t> reply(
                xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
            interned = interned && reply;
            if (reply)
                *atoms[i] = reply->atom;
        }
        return interned;
    }

    // The owner's formats that hold data, in its order, each with the name it is kept under.
    std::optional<QList<std::pair<xcb_atom_t, QString>>> dataFormats()
    {
        QByteArray list;
        if (fetch(m_targets, list) != Fetched::data)
            return std::nullopt;
        QList<xcb_atom_t> targets(list.size() / qsizetype(sizeof(xcb_atom_t)));
        std::memcpy(targets.data(), list.constData(), size_t(targets.size()) * sizeof(xcb_atom_t));
        QList<xcb_get_atom_name_cookie_t> cookies;
        for (const xcb_atom_t target : std::as_const(targets))
            cookies.append(xcb_get_atom_name(m_connection, target));
        QList<std::pair<xcb_atom_t, QString>> formats;
        bool plainTextListed = false;
        bool utf8StringListed = false;
        for (qsizetype i = 0; i < targets.size(); ++i) {
            const MallocPointer<xcb_get_atom_name_reply_t> reply(
                xcb_get_atom_name_reply(m_connection, cookies[i], nullptr));
            if (!reply)
                continue;
            const QString name =
                QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
            const bool listedBefore = std::any_of(formats.cbegin(), formats.cend(),
                                                  [&](const auto& format) { return format.second == name; });
            if (ClipboardSnapshot::keeps(name) && !listedBefore)
                formats.append({targets[i], name});
            plainTextListed = plainTextListed || name == QLatin1String(kPlainText);
            utf8StringListed = utf8StringListed || targets[i] == m_utf8String;
        }
        if (!plainTextListed && utf8StringListed)
            formats.append({m_utf8String, QLatin1String(kPlainText)});
        // Of one picture in a dozen encodings (a Qt application's offer), one: the others can take seconds
        // and tens of MiB for nothing.
        QStringList names;
        for (const auto& format : std::as_const(formats))
            names.append(format.second);
        const QStringList kept = ClipboardSnapshot::formatsToKeep(names);
        formats.removeIf([&](const auto& format) { return !kept.contains(format.second); });
        // The list itself is no data kept.
        m_total = 0;
        return formats;
    }

    // Asks the owner for the target's data and reads it into `bytes`, within the time and size left.
    Fetched fetch(xcb_atom_t target, QByteArray& bytes)
    {
        const Deadline deadline = std::min(m_end, SteadyClock::now() + m_limits.perFormat);
        xcb_delete_property(m_connection, m_window, m_property);
        xcb_convert_selection(m_connection, m_window, m_clipboard, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        while (true) {
            const MallocPointer<xcb_generic_event_t> event = nextEvent(deadline);
            if (!event)
                return Fetched::failed;
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                continue;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            if (notify->requestor != m_window || notify->selection != m_clipboard)
                continue;
            if (notify->property == XCB_NONE)
                return Fetched::refused;
            break;
        }

        // Not deleted yet: for data sent in pieces the delete asks for the first one.
        MallocPointer<xcb_get_property_reply_t> reply = property(false);
        if (!reply)
            return Fetched::failed;
        if (reply->type != m_incr)
            return append(reply.get(), bytes) && reply->bytes_after == 0 ? Fetched::data : Fetched::failed;

        // In pieces: the owner writes each after we deleted the one before; an empty piece ends it.
        // Its announced size is a lower bound: data already too big is refused before any piece is
        // sent (each could hold the X server up for all its clients, this process's main thread too).
        if (xcb_get_property_value_length(reply.get()) >= 4) {
            quint32 announced = 0;
            std::memcpy(&announced, xcb_get_property_value(reply.get()), sizeof announced);
            if (!fits(announced))
                return Fetched::failed;
        }
        xcb_delete_property(m_connection, m_window, m_property);
        xcb_flush(m_connection);
        while (true) {
            const MallocPointer<xcb_generic_event_t> event = nextEvent(deadline);
            if (!event)
                return Fetched::failed;
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (change->window != m_window || change->atom != m_property || change->state != XCB_PROPERTY_NEW_VALUE)
                continue;
            reply = property(true);
            if (!reply || reply->bytes_after != 0)
                return Fetched::failed;
            if (xcb_get_property_value_length(reply.get()) == 0)
                return Fetched::data;
            if (!append(reply.get(), bytes))
                return Fetched::failed;
        }
    }

    // Reads our property, at most as much as may still be kept and one unit more, to tell data beyond
    // the limit; with `remove`, deletes it (which asks an owner sending in pieces for the next one).
    MallocPointer<xcb_get_property_reply_t> property(bool remove)
    {
        const qint64 room = std::max<qint64>(0, std::min(m_limits.formatBytes, m_limits.totalBytes - m_total));
        const auto units = uint32_t(room / 4 + 1);
        return MallocPointer<xcb_get_property_reply_t>(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, remove, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
            nullptr));
    }

    bool fits(qint64 more) const { return more <= m_limits.formatBytes && m_total + more <= m_limits.totalBytes; }

    bool append(const xcb_get_property_reply_t* reply, QByteArray& bytes)
    {
        const int length = xcb_get_property_value_length(reply);
        if (bytes.size() + length > m_limits.formatBytes || !fits(length))
            return false;
        bytes.append(static_cast<const char*>(xcb_get_property_value(reply)), length);
        m_total += length;
        return true;
    }

    // The next event, waiting for it until the deadline; null at the deadline or when the connection
    // broke.
    MallocPointer<xcb_generic_event_t> nextEvent(Deadline deadline)
    {
        while (true) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
                return MallocPointer<xcb_generic_event_t>(event);
            if (xcb_connection_has_error(m_connection))
                return {};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0)
                return {};
            pollfd ready{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            if (poll(&ready, 1, int(left.count())) < 0 && errno != EINTR)
                return {};
        }
    }

    const X11SelectionReader::Limits m_limits;
    const Deadline m_end;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    xcb_atom_t m_property = XCB_NONE;
    xcb_atom_t m_utf8String = XCB_NONE;
    qint64 m_total = 0;
};

} // namespace

std::optional<ClipboardSnapshot> X11SelectionReader::readClipboard(const Limits& limits)
{
    return Reader(limits).read();
}
