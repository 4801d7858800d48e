#include "platform/x11/EwmhWindowList.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"

#include <QByteArray>
#include <QRectF>
#include <QRegion>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include <signal.h>
#include <sys/types.h>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include "platform/x11/XPointers.h"

namespace {

// Every property is read up to the same length, so two reads of an unchanged long title give the same
// text. In 32-bit units, as XGetWindowProperty counts: 4 KiB.
constexpr long kPropertyBound = 1024;
// Deeper parent chains than this are not real window managers' frames.
constexpr int kMaxDepth = 32;

// The standard EWMH window types. A client lists its types by preference, private ones first: the first
// standard one counts, and a window without one is an ordinary window.
constexpr std::array<const char*, 14> kWindowTypeNames{
    "_NET_WM_WINDOW_TYPE_NORMAL",     "_NET_WM_WINDOW_TYPE_DIALOG",  "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",       "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",    "_NET_WM_WINDOW_TYPE_SPLASH",  "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",      "_NET_WM_WINDOW_TYPE_DND",
};
// Their places in that table.
constexpr std::size_t kNormalType = 0;
constexpr std::size_t kDialogType = 1;
constexpr std::size_t kDesktopType = 2;

constexpr std::array<const char*, 9> kAtomNames{
    "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID",   "_NET_WM_NAME",        "UTF8_STRING",
    "_NET_WM_WINDOW_TYPE",       "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_BELOW",
    "_NET_WM_STATE_HIDDEN",
};

struct Property
{
    XOwned<unsigned char> data;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    // Bytes beyond the bound.
    unsigned long bytesAfter = 0;
};

// One property as it is, or nothing when it is absent or the request failed (the caller's trap holds
// the error).
std::optional<Property> readProperty(Display* display, Window window, Atom name, long offset = 0)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long bytesAfter = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display, window, name, offset, kPropertyBound, False, AnyPropertyType, &type,
                                          &format, &items, &bytesAfter, &raw);
    XOwned<unsigned char> data(raw);
    if (status != Success || type == 0 || !data)
        return std::nullopt;
    return Property{std::move(data), type, format, items, bytesAfter};
}

// Format-32 items of the given type; Xlib hands them over as C longs, whatever their size on the wire.
std::vector<unsigned long> cardinals(const std::optional<Property>& property, Atom type)
{
    if (!property || property->type != type || property->format != 32)
        return {};
    const auto* values = reinterpret_cast<const long*>(property->data.get());
    std::vector<unsigned long> result(property->items);
    std::transform(values, values + property->items, result.begin(),
                   [](long value) { return static_cast<unsigned long>(value) & 0xffffffffUL; });
    return result;
}

// A cut at the bound may split the last character; drop its first bytes rather than let them read as
// a client's invalid UTF-8.
void dropSplitCharacter(QByteArray& bytes)
{
    qsizetype start = bytes.size();
    while (start > 0 && bytes.size() - start < 3 && (uchar(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return;
    const uchar lead = uchar(bytes[start - 1]);
    const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (lead >= 0xC2 && lead <= 0xF4 && bytes.size() - (start - 1) < length)
        bytes.truncate(start - 1);
}

// A text property of format 8 in UTF-8 (invalid sequences become U+FFFD) or, when `latin1` is given, in
// ISO 8859-1; any other type or format is no text.
std::optional<QString> text(const std::optional<Property>& property, Atom utf8, Atom latin1 = 0)
{
    if (!property || property->format != 8)
        return std::nullopt;
    QByteArray bytes(reinterpret_cast<const char*>(property->data.get()), qsizetype(property->items));
    if (property->type == utf8) {
        if (property->bytesAfter > 0)
            dropSplitCharacter(bytes);
        return QString::fromUtf8(bytes);
    }
    if (latin1 != 0 && property->type == latin1)
        return QString::fromLatin1(bytes);
    return std::nullopt;
}

struct Tree
{
    Window parent = 0;
    // Bottom to top.
    std::vector<Window> children;
};

std::optional<Tree> queryTree(Display* display, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window* raw = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &raw, &count))
        return std::nullopt;
    const XOwned<Window> children(raw);
    Tree tree{parent, {}};
    if (children)
        tree.children.assign(children.get(), children.get() + count);
    return tree;
}

// The inside of a window (without its border) in root coordinates.
std::optional<QRect> rootRect(Display* display, Window window, Window root)
{
    Window ignoredRoot = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (!XGetGeometry(display, window, &ignoredRoot, &x, &y, &width, &height, &border, &depth))
        return std::nullopt;
    Window child = 0;
    if (window != root && !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
        return std::nullopt;
    return QRect(x, y, int(width), int(height));
}

struct ImageDestroyer
{
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePointer = std::unique_ptr<XImage, ImageDestroyer>;

// The lowest set bit of a colour mask, and the mask's value range there.
struct Channel
{
    int shift = 0;
    unsigned long maximum = 0;
};
Channel channel(unsigned long mask)
{
    Channel result;
    if (mask == 0)
        return result;
    while (!(mask & 1UL)) {
        mask >>= 1;
        ++result.shift;
    }
    result.maximum = mask;
    return result;
}

void releaseImage(void* image)
{
    XDestroyImage(static_cast<XImage*>(image));
}

// A premultiplied pixel cannot be brighter than its alpha, but a client may write one; clamped, it comes out
// over white as a saturating compositor shows it.
constexpr quint32 premultiplied(quint32 pixel)
{
    const quint32 alpha = pixel >> 24;
    if (alpha == 0xff)
        return pixel;
    const auto clamp = [alpha](quint32 level) { return std::min(level & 0xffu, alpha); };
    return alpha << 24 | clamp(pixel >> 16) << 16 | clamp(pixel >> 8) << 8 | clamp(pixel);
}

QImage toImage(ImagePointer image)
{
    if (image->format != ZPixmap || image->width <= 0 || image->height <= 0)
        return {};
    // A depth-32 visual is an ARGB one (translucent toolkit windows): the bits beyond the colours are the
    // window's alpha, premultiplied as X Render composites it. Kept, so transparent parts can be drawn over
    // white later instead of reading as black.
    const unsigned long colourBits = image->red_mask | image->green_mask | image->blue_mask;
    const unsigned long alphaMask = image->depth == 32 ? ~colourBits & 0xffffffffUL : 0;
    const QImage::Format format = alphaMask ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    constexpr int kNativeOrder = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? LSBFirst : MSBFirst;
    if (image->bits_per_pixel == 32 && image->byte_order == kNativeOrder && image->red_mask == 0xff0000 &&
        image->green_mask == 0xff00 && image->blue_mask == 0xff && image->bytes_per_line % 4 == 0) {
        // What every TrueColor server of depth 24 or 32 gives: 0x??RRGGBB words, as Format_RGB32 keeps them
        // once the unused byte is opaque, and Format_ARGB32_Premultiplied with the alpha of depth 32. The
        // QImage takes the memory over instead of copying 4 bytes a pixel.
        for (int y = 0; y < image->height; ++y) {
            auto* line = reinterpret_cast<quint32*>(image->data + qsizetype(y) * image->bytes_per_line);
            for (int x = 0; x < image->width; ++x)
                line[x] = alphaMask ? premultiplied(line[x]) : line[x] | 0xff000000u;
        }
        XImage* raw = image.release();
        QImage adopted(reinterpret_cast<uchar*>(raw->data), raw->width, raw->height, raw->bytes_per_line, format,
                       releaseImage, raw);
        if (adopted.isNull())
            releaseImage(raw);
        return adopted;
    }
    // Other true-colour layouts (depth 15 or 16, another byte order), pixel by pixel.
    const Channel red = channel(image->red_mask);
    const Channel green = channel(image->green_mask);
    const Channel blue = channel(image->blue_mask);
    const Channel alpha = channel(alphaMask);
    if (!red.maximum || !green.maximum || !blue.maximum)
        return {}; // a colour-mapped visual: nothing we could tell the colours of
    QImage result(image->width, image->height, format);
    if (result.isNull())
        return {};
    const auto level = [](unsigned long pixel, unsigned long mask, const Channel& c) {
        return quint32(((pixel & mask) >> c.shift) * 255 / c.maximum);
    };
    for (int y = 0; y < image->height; ++y) {
        auto* target = reinterpret_cast<quint32*>(result.scanLine(y));
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image.get(), x, y);
            const quint32 opacity = alpha.maximum ? level(pixel, alphaMask, alpha) : 0xffu;
            target[x] =
                premultiplied(opacity << 24 | level(pixel, image->red_mask, red) << 16 |
                              level(pixel, image->green_mask, green) << 8 | level(pixel, image->blue_mask, blue));
        }
    }
    return result;
}

// Whether the window's contents are kept off screen by Composite redirection (a compositing manager, or
// the server's own backing store): then parts other windows cover still read as the window's own.
bool isRedirected(Display* display, Window window)
{
    X11ErrorTrap trap(display);
    const Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
    if (!trap.sync() || pixmap == 0)
        return false;
    XFreePixmap(display, pixmap);
    return true;
}

// Where the viewable InputOutput windows among `windows` (siblings, positioned relative to their parent's
// inside at `origin`) are, borders included. A frame holds dozens of windows, mostly unmapped: they are
// asked about all at once over XCB rather than one round trip after another. A window gone meanwhile
// answers with an error, which XCB hands back here instead of to Xlib's handler.
QRegion viewableArea(Display* display, const std::vector<Window>& windows, QPoint origin)
{
    xcb_connection_t* connection = XGetXCBConnection(display);
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> cookies;
    cookies.reserve(windows.size());
    for (const Window window : windows) {
        cookies.emplace_back(xcb_get_window_attributes(connection, xcb_window_t(window)),
                             xcb_get_geometry(connection, xcb_window_t(window)));
    }
    QRegion area;
    for (const auto& [attributesCookie, geometryCookie] : cookies) {
        xcb_generic_error_t* error = nullptr;
        const MallocPointer<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, attributesCookie, &error));
        std::free(error);
        error = nullptr;
        const MallocPointer<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, geometryCookie, &error));
        std::free(error);
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        area += QRect(origin.x() + geometry->x, origin.y() + geometry->y, geometry->width + 2 * geometry->border_width,
                      geometry->height + 2 * geometry->border_width);
    }
    return area;
}

struct RawPixels
{
    ImagePointer image;
    // In the image's coordinates.
    QRegion covered;
};

// Reads what the window shows, under the caller's server grab and error trap. `hidden` is
// _NET_WM_STATE_HIDDEN: a window being minimised is still mapped while the window manager animates it.
std::optional<RawPixels> readPixels(Display* display, Window window, Atom state, Atom hidden, bool canNamePixmaps)
{
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    if (window == root || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
        attributes.c_class != InputOutput)
        return std::nullopt;
    const std::vector<unsigned long> states = cardinals(readProperty(display, window, state), XA_ATOM);
    if (std::find(states.cbegin(), states.cend(), hidden) != states.cend())
        return std::nullopt;
    const std::optional<QRect> screen = rootRect(display, root, root);
    const std::optional<QRect> client = rootRect(display, window, root);
    if (!screen || !client)
        return std::nullopt;
    // XGetImage refuses any part outside the screen: only the part inside is read.
    const QRect readable = client->intersected(*screen);
    if (readable.isEmpty())
        return std::nullopt;

    // From the window up to its top-level: the parts its parents clip, the windows stacked above it at
    // each level, and whether any of them is redirected.
    QRegion shown(readable);
    QRegion above;
    bool redirected = false;
    bool reachedRoot = false;
    Window current = window;
    std::optional<Tree> tree = queryTree(display, current);
    for (int depth = 0; tree && depth < kMaxDepth && !reachedRoot; ++depth) {
        if (canNamePixmaps && !redirected)
            redirected = isRedirected(display, current);
        const Window parent = tree->parent;
        std::optional<Tree> parentTree = queryTree(display, parent);
        const std::optional<QRect> parentRect = rootRect(display, parent, root);
        if (!parentTree || !parentRect)
            return std::nullopt;
        shown &= *parentRect;
        const auto self = std::find(parentTree->children.cbegin(), parentTree->children.cend(), current);
        if (self == parentTree->children.cend())
            return std::nullopt;
        above +=
            viewableArea(display, std::vector<Window>(self + 1, parentTree->children.cend()), parentRect->topLeft());
        reachedRoot = parent == root;
        current = parent;
        tree = std::move(parentTree);
    }
    if (!reachedRoot)
        return std::nullopt;

    QRegion covered = QRegion(readable) - shown;
    if (!redirected)
        covered += above & readable;
    if ((QRegion(readable) - covered).isEmpty())
        return std::nullopt;

    const QPoint origin = readable.topLeft() - client->topLeft();
    ImagePointer image(XGetImage(display, window, origin.x(), origin.y(), unsigned(readable.width()),
                                 unsigned(readable.height()), AllPlanes, ZPixmap));
    if (!image)
        return std::nullopt;
    return RawPixels{std::move(image), covered.translated(-readable.topLeft())};
}

} // namespace

struct EwmhWindowList::Server
{
    Atom clientListStacking = 0;
    Atom wmPid = 0;
    Atom wmName = 0;
    Atom utf8String = 0;
    Atom windowType = 0;
    Atom state = 0;
    Atom stateAbove = 0;
    Atom stateBelow = 0;
    Atom stateHidden = 0;
    std::array<Atom, kWindowTypeNames.size()> windowTypes{};
    // Composite 0.2 (XCompositeNameWindowPixmap) is there.
    bool canNamePixmaps = false;

    // The place in kWindowTypeNames of the first standard type listed.
    std::size_t typeOf(const std::vector<unsigned long>& listed) const
    {
        for (const unsigned long atom : listed) {
            const auto found = std::find(windowTypes.cbegin(), windowTypes.cend(), atom);
            if (found != windowTypes.cend())
                return std::size_t(found - windowTypes.cbegin());
        }
        return kNormalType;
    }
};

EwmhWindowList::EwmhWindowList() = default;
EwmhWindowList::~EwmhWindowList() = default;

bool EwmhWindowList::ensureConnection()
{
    return X11Connection::ensure(m_connection, [this](Display* display) {
        std::array<char*, kAtomNames.size() + kWindowTypeNames.size()> names{};
        std::transform(kAtomNames.cbegin(), kAtomNames.cend(), names.begin(),
                       [](const char* name) { return const_cast<char*>(name); });
        std::transform(kWindowTypeNames.cbegin(), kWindowTypeNames.cend(), names.begin() + kAtomNames.size(),
                       [](const char* name) { return const_cast<char*>(name); });
        std::array<Atom, names.size()> atoms{};
        if (!XInternAtoms(display, names.data(), int(names.size()), False, atoms.data()))
            return false;
        auto server = std::make_unique<Server>();
        server->clientListStacking = atoms[0];
        server->wmPid = atoms[1];
        server->wmName = atoms[2];
        server->utf8String = atoms[3];
        server->windowType = atoms[4];
        server->state = atoms[5];
        server->stateAbove = atoms[6];
        server->stateBelow = atoms[7];
        server->stateHidden = atoms[8];
        std::copy(atoms.cbegin() + kAtomNames.size(), atoms.cend(), server->windowTypes.begin());
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 2;
        server->canNamePixmaps = XCompositeQueryExtension(display, &eventBase, &errorBase) &&
                                 XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
        m_server = std::move(server);
        return true;
    });
}

bool EwmhWindowList::settle()
{
    // Nothing here reads events, but the server still sends some to every client (keyboard mapping
    // changes); drop what the replies brought along so the queue can't grow.
    Display* display = m_connection->display();
    while (XEventsQueued(display, QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
    if (m_connection->isBroken()) {
        m_connection.reset();
        return false;
    }
    return true;
}

QList<DesktopWindowEntry> EwmhWindowList::onScreenWindows()
{
    if (!ensureConnection())
        return {};
    Display* display = m_connection->display();
    const Window root = DefaultRootWindow(display);
    const Server& server = *m_server;

    std::vector<unsigned long> stacking;
    {
        X11ErrorTrap trap(display);
        std::optional<Property> list = readProperty(display, root, server.clientListStacking);
        // Bottom to top: when the list is longer than the bound, its top end matters.
        if (list && list->bytesAfter > 0 && list->format == 32) {
            const long total = long(list->items + list->bytesAfter / 4);
            list = readProperty(display, root, server.clientListStacking, total - kPropertyBound);
        }
        stacking = cardinals(list, XA_WINDOW);
    }

    QList<DesktopWindowEntry> entries;
    for (auto it = stacking.crbegin(); it != stacking.crend(); ++it) {
        const Window window = *it;
        // A window that goes away between the list and here fails some request: left out.
        X11ErrorTrap trap(display);
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
            continue;
        const std::vector<unsigned long> states = cardinals(readProperty(display, window, server.state), XA_ATOM);
        const auto hasState = [&](Atom state) {
            return std::find(states.cbegin(), states.cend(), state) != states.cend();
        };
        if (hasState(server.stateHidden))
            continue;
        const std::size_t type = server.typeOf(cardinals(readProperty(display, window, server.windowType), XA_ATOM));
        if (type == kDesktopType)
            continue;
        const std::vector<unsigned long> pid = cardinals(readProperty(display, window, server.wmPid), XA_CARDINAL);
        std::optional<QString> name = text(readProperty(display, window, server.wmName), server.utf8String);
        if (!name)
            name = text(readProperty(display, window, XA_WM_NAME), server.utf8String, XA_STRING);
        int x = 0;
        int y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) || trap.failed())
            continue;

        DesktopWindowEntry entry;
        if (!pid.empty())
            entry.ownerProcessID = qint64(pid.front());
        const bool ordinary = (type == kNormalType || type == kDialogType) && !hasState(server.stateAbove) &&
                              !hasState(server.stateBelow);
        entry.layer = ordinary ? 0 : 1;
        entry.bounds = QRectF(x, y, attributes.width, attributes.height);
        entry.number = quint32(window);
        entry.name = name.value_or(QString());
        entries.append(std::move(entry));
    }
    if (!settle())
        return {};
    return entries;
}

bool EwmhWindowList::isTerminated(qint64 processID)
{
    // kill(0) and kill(-1) would address process groups, not the process.
    if (processID <= 0 || processID > std::numeric_limits<pid_t>::max())
        return true;
    return ::kill(pid_t(processID), 0) != 0 && errno == ESRCH;
}

std::optional<DesktopWindowPixels> EwmhWindowList::windowPixels(quint32 windowID)
{
    if (windowID == 0 || !ensureConnection())
        return std::nullopt;
    Display* display = m_connection->display();
    std::optional<RawPixels> raw;
    {
        X11ErrorTrap trap(display);
        {
            // Nothing may restack, move or draw between learning what covers the window and reading it.
            XGrabServer(display);
            const auto ungrab = qScopeGuard([display] { XUngrabServer(display); });
            raw =
                readPixels(display, Window(windowID), m_server->state, m_server->stateHidden, m_server->canNamePixmaps);
        }
        if (!trap.sync())
            raw.reset();
    }
    if (!settle() || !raw)
        return std::nullopt;
    DesktopWindowPixels pixels;
    pixels.image = toImage(std::move(raw->image));
    if (pixels.image.isNull())
        return std::nullopt;
    for (const QRect& rect : std::as_const(raw->covered))
        pixels.covered.append(rect);
    return pixels;
}
