#include "platform/x11/X11SelectionReader.h"

#include "domain/core/Logging.h"
#include "platform/core/CPointer.h"

#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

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
    explicit Reader(const X11SelectionReader::Limits& limits, const char* selection = "CLIPBOARD")
        : m_limits(limits), m_end(SteadyClock::now() + limits.total), m_selection(selection)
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
        const std::optional<xcb_window_t> owner = connectToOwner();
        if (!owner)
            return std::nullopt;
        if (*owner == XCB_NONE)
            return ClipboardSnapshot();

        const std::optional<QList<std::pair<xcb_atom_t, QString>>> formats = dataFormats();
        if (!formats)
            return std::nullopt;
        ClipboardSnapshot snapshot;
        for (const auto& [target, mimeType] : *formats) {
            QByteArray bytes;
            switch (fetch(target, bytes)) {
            case Fetched::data:
                // An empty format is left out, as Qt does with one it can't read; a hint says what it
                // says by being there.
                if (!bytes.isEmpty() || ClipboardSnapshot::isHint(mimeType))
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

    std::optional<X11SelectionReader::TextOffer> readTextOffer(qint64 maxBytes)
    {
        const std::optional<xcb_window_t> owner = connectToOwner();
        if (!owner || *owner == XCB_NONE)
            return std::nullopt;
        const std::optional<QList<std::pair<xcb_atom_t, QString>>> targets = listedTargets();
        if (!targets)
            return std::nullopt;
        static const QSet<QString> protocol{QStringLiteral("TARGETS"), QStringLiteral("TIMESTAMP"),
                                            QStringLiteral("MULTIPLE"), QStringLiteral("SAVE_TARGETS")};
        static const QSet<QString> text{QLatin1String(kUtf8String), QStringLiteral("STRING"), QStringLiteral("TEXT"),
                                        QStringLiteral("COMPOUND_TEXT"), QLatin1String(kPlainText)};
        // The UTF-8 text, by preference: X's own name for it, then the MIME type that says so, then plain
        // text (GTK writes only ASCII there, Qt UTF-8).
        std::optional<std::pair<int, xcb_atom_t>> utf8;
        for (const auto& [target, name] : *targets) {
            const bool saysUtf8 = name.compare(QLatin1String("text/plain;charset=utf-8"), Qt::CaseInsensitive) == 0;
            if (protocol.contains(name) || ClipboardSnapshot::isHint(name))
                continue;
            if (!text.contains(name) && !name.startsWith(QLatin1String("text/plain;charset="), Qt::CaseInsensitive))
                return std::nullopt;
            int rank = 3;
            if (name == QLatin1String(kUtf8String))
                rank = 0;
            else if (saysUtf8)
                rank = 1;
            else if (name == QLatin1String(kPlainText))
                rank = 2;
            if (rank < 3 && (!utf8 || rank < utf8->first))
                utf8 = std::pair(rank, target);
        }
        QByteArray bytes;
        if (!utf8 || fetch(utf8->second, bytes, maxBytes) != Fetched::data)
            return std::nullopt;
        return X11SelectionReader::TextOffer{*owner, QString::fromUtf8(bytes)};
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
        const char* names[] = {m_selection, "TARGETS", "INCR", "ZV_CLIPBOARD_COPY", kUtf8String};
        xcb_intern_atom_cookie_t cookies[std::size(names)];
        for (size_t i = 0; i < std::size(names); ++i)
            cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(names[i])), names[i]);
        xcb_atom_t* atoms[] = {&m_selectionAtom, &m_targets, &m_incr, &m_property, &m_utf8String};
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

    // Connects and asks who owns the clipboard: its window, XCB_NONE for nobody; nothing on failure.
    std::optional<xcb_window_t> connectToOwner()
    {
        if (!connect())
            return std::nullopt;
        const MallocPointer<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_selectionAtom), nullptr));
        if (!owner)
            return std::nullopt;
        return owner->owner;
    }

    // The owner's formats that hold data, in its order, each with the name it is kept under. Each pass
    // over the list is linear, and the time limit is looked at between them.
    std::optional<QList<std::pair<xcb_atom_t, QString>>> dataFormats()
    {
        const std::optional<QList<std::pair<xcb_atom_t, QString>>> targets = listedTargets();
        if (!targets)
            return std::nullopt;
        QList<std::pair<xcb_atom_t, QString>> formats;
        QSet<QString> listedBefore;
        bool plainTextListed = false;
        bool utf8StringListed = false;
        for (const auto& [target, name] : *targets) {
            if (ClipboardSnapshot::keeps(name) && !listedBefore.contains(name)) {
                listedBefore.insert(name);
                formats.append({target, name});
            }
            plainTextListed = plainTextListed || name == QLatin1String(kPlainText);
            utf8StringListed = utf8StringListed || target == m_utf8String;
        }
        if (!plainTextListed && utf8StringListed)
            formats.append({m_utf8String, QLatin1String(kPlainText)});
        // Of one picture in a dozen encodings (a Qt application's offer), one: the others can take seconds
        // and tens of MiB for nothing.
        QStringList names;
        for (const auto& format : std::as_const(formats))
            names.append(format.second);
        const QStringList keptList = ClipboardSnapshot::formatsToKeep(names);
        const QSet<QString> kept(keptList.cbegin(), keptList.cend());
        formats.removeIf([&](const auto& format) { return !kept.contains(format.second); });
        if (SteadyClock::now() >= m_end)
            return std::nullopt;
        return formats;
    }

    // The owner's list of targets, in its order, each with its name; nothing when it is longer than the
    // limit or can't be read within the time left.
    std::optional<QList<std::pair<xcb_atom_t, QString>>> listedTargets()
    {
        QByteArray list;
        // One atom more than the bound tells a list that is too long.
        const Fetched listed =
            fetch(m_targets, list, qint64(std::max(m_limits.listedFormats, 0) + 1) * qint64(sizeof(xcb_atom_t)));
        if (listed != Fetched::data || list.size() > qint64(m_limits.listedFormats) * qint64(sizeof(xcb_atom_t))) {
            if (listed != Fetched::refused)
                qCWarning(lcKeyboard) << "clipboard not copied: its owner lists more than" << m_limits.listedFormats
                                      << "formats, or not within the limits";
            return std::nullopt;
        }
        QList<xcb_atom_t> targets(list.size() / qsizetype(sizeof(xcb_atom_t)));
        std::memcpy(targets.data(), list.constData(), size_t(targets.size()) * sizeof(xcb_atom_t));
        QList<xcb_get_atom_name_cookie_t> cookies;
        for (const xcb_atom_t target : std::as_const(targets))
            cookies.append(xcb_get_atom_name(m_connection, target));
        QList<std::pair<xcb_atom_t, QString>> named;
        for (qsizetype i = 0; i < targets.size(); ++i) {
            const MallocPointer<xcb_get_atom_name_reply_t> reply(
                xcb_get_atom_name_reply(m_connection, cookies[i], nullptr));
            if (reply) {
                named.append({targets[i], QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                                              xcb_get_atom_name_name_length(reply.get()))});
            }
        }
        // The list itself is no data kept.
        m_total = 0;
        if (SteadyClock::now() >= m_end)
            return std::nullopt;
        return named;
    }

    // Asks the owner for the target's data and reads it into `bytes`, within the time and size left and
    // at most `cap` bytes.
    Fetched fetch(xcb_atom_t target, QByteArray& bytes, qint64 cap = std::numeric_limits<qint64>::max())
    {
        m_cap = cap;
        const Deadline deadline = std::min(m_end, SteadyClock::now() + m_limits.perFormat);
        xcb_delete_property(m_connection, m_window, m_property);
        xcb_convert_selection(m_connection, m_window, m_selectionAtom, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        while (true) {
            const MallocPointer<xcb_generic_event_t> event = nextEvent(deadline);
            if (!event)
                return Fetched::failed;
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                continue;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            if (notify->requestor != m_window || notify->selection != m_selectionAtom)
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
        const qint64 room = std::max<qint64>(0, std::min({m_limits.formatBytes, m_cap, m_limits.totalBytes - m_total}));
        const auto units = uint32_t(room / 4 + 1);
        return MallocPointer<xcb_get_property_reply_t>(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, remove, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
            nullptr));
    }

    bool fits(qint64 more) const
    {
        return more <= std::min(m_limits.formatBytes, m_cap) && m_total + more <= m_limits.totalBytes;
    }

    bool append(const xcb_get_property_reply_t* reply, QByteArray& bytes)
    {
        const int length = xcb_get_property_value_length(reply);
        if (bytes.size() + length > std::min(m_limits.formatBytes, m_cap) || !fits(length))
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
    // The selection read: CLIPBOARD, or PRIMARY.
    const char* const m_selection;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_selectionAtom = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    xcb_atom_t m_property = XCB_NONE;
    xcb_atom_t m_utf8String = XCB_NONE;
    qint64 m_total = 0;
    // The current fetch's own bound.
    qint64 m_cap = std::numeric_limits<qint64>::max();
};

} // namespace

std::optional<ClipboardSnapshot> X11SelectionReader::readClipboard(const Limits& limits)
{
    return Reader(limits).read();
}

std::optional<ClipboardSnapshot> X11SelectionReader::readPrimarySelection(const Limits& limits)
{
    return Reader(limits, "PRIMARY").read();
}

std::optional<X11SelectionReader::TextOffer> X11SelectionReader::readTextOffer(const Limits& limits, qint64 maxBytes)
{
    return Reader(limits).readTextOffer(maxBytes);
}
