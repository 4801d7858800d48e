/*
 * Asks the X server which window is active and turns that window's properties into a
 * RunningApplication, and later answers questions about the program behind such a record. Public
 * calls go through ensureConnection() first, which opens the display and fills m_atoms; property
 * reads then go through readProperty(). The window calls end with settle(), which empties the
 * event queue and lets a broken connection go. processOf() supplies the process ID that both
 * programOf() and focusedWidgetOf() work from.
 */
#include "platform/x11/EwmhFrontApplication.h"

#include "platform/desktop/ProcessFiles.h"
#include "platform/x11/X11ClientProcess.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"

#include <QByteArray>
#include <QString>

#include <array>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include "platform/x11/XPointers.h"

namespace {

using PropertyData = XOwned<unsigned char>;

// `items` counts units of the property's format: bytes for format 8, C longs for format 32.
struct Property
{
    PropertyData data;
    unsigned long items = 0;
};

// One property of the expected type and format (8 or 32), or nothing: absent, of another type, or the
// window is gone.
std::optional<Property> readProperty(Display* display, Window window, Atom name, Atom type, int format)
{
    // Longer values are cut: these properties are a window id, a pid or a few short strings.
    constexpr long kMaxLength32 = 1024;
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long items = 0;
    unsigned long bytesAfter = 0;
    unsigned char* raw = nullptr;
    X11ErrorTrap trap(display);
    const int status = XGetWindowProperty(display, window, name, 0, kMaxLength32, False, type, &actualType,
                                          &actualFormat, &items, &bytesAfter, &raw);
    // Takes ownership before any check, so the early return below frees Xlib's buffer too.
    PropertyData data(raw);
    // Rejecting empty values here is what lets firstCardinal() dereference the data without a
    // check.
    if (status != Success || trap.failed() || !data || actualType != type || actualFormat != format || items == 0)
        return std::nullopt;
    return Property{std::move(data), items};
}

// Xlib hands format-32 items over as C longs, whatever their size on the wire.
unsigned long firstCardinal(const Property& property)
{
    // Only valid for a property read with format 32.
    return static_cast<unsigned long>(*reinterpret_cast<const long*>(property.data.get()));
}

// Copies a format 8 value, so the result may outlive the property.
QByteArray bytes(const Property& property)
{
    return QByteArray(reinterpret_cast<const char*>(property.data.get()), qsizetype(property.items));
}

} // namespace

struct EwmhFrontApplication::Atoms
{
    Atom activeWindow = 0;
    Atom wmPid = 0;
    Atom wmName = 0;
    Atom utf8String = 0;
    Atom wmWindowRole = 0;
};

EwmhFrontApplication::EwmhFrontApplication() = default;
EwmhFrontApplication::~EwmhFrontApplication() = default;

bool EwmhFrontApplication::ensureConnection()
{
    return X11Connection::ensure(m_connection, [this](Display* display) {
        // The order must match the fields of Atoms, which are filled by position below.
        std::array<char*, 5> names{const_cast<char*>("_NET_ACTIVE_WINDOW"), const_cast<char*>("_NET_WM_PID"),
                                   const_cast<char*>("_NET_WM_NAME"), const_cast<char*>("UTF8_STRING"),
                                   const_cast<char*>("WM_WINDOW_ROLE")};
        std::array<Atom, 5> atoms{};
        // False makes the server create atoms it doesn't know yet, so a missing window manager
        // doesn't make this fail.
        if (!XInternAtoms(display, names.data(), int(names.size()), False, atoms.data()))
            return false;
        m_atoms = std::make_unique<Atoms>(Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4]});
        return true;
    });
}

std::optional<RunningApplication> EwmhFrontApplication::frontmostApplication()
{
    if (!ensureConnection())
        return std::nullopt;
    Display* display = m_connection->display();
    std::optional<RunningApplication> application;
    const std::optional<Property> active =
        readProperty(display, DefaultRootWindow(display), m_atoms->activeWindow, XA_WINDOW, 32);
    // An absent property and a window ID of 0 both mean that no window is active.
    if (const Window window = active ? firstCardinal(*active) : 0) {
        // "instance\0class\0" (ICCCM); decoded as UTF-8, which is what toolkits write in practice.
        if (const std::optional<Property> wmClass = readProperty(display, window, XA_WM_CLASS, XA_STRING, 8)) {
            // For example "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty part; without
            // a separator there is one part, and so no class.
            const QList<QByteArray> parts = bytes(*wmClass).split('\0');
            const QString className = parts.size() > 1 ? QString::fromUtf8(parts[1]) : QString();
            if (!className.isEmpty()) {
                RunningApplication found;
                found.windowID = quint32(window);
                found.bundleIdentifier = className;
                found.instanceName = QString::fromUtf8(parts[0]);
                found.localizedName = found.instanceName;
                // The window title stands in only when the instance part is empty, as in
                // "\0XTerm\0".
                if (found.localizedName.isEmpty()) {
                    if (const std::optional<Property> name =
                            readProperty(display, window, m_atoms->wmName, m_atoms->utf8String, 8))
                        found.localizedName = QString::fromUtf8(bytes(*name));
                }
                if (const std::optional<Property> pid = readProperty(display, window, m_atoms->wmPid, XA_CARDINAL, 32))
                    found.processID = qint64(firstCardinal(*pid));
                application = std::move(found);
            }
        }
    }
    // Runs even when no window was found, and drops the result if the connection broke during the
    // reads.
    if (!settle())
        return std::nullopt;
    return application;
}

// After false, m_connection is null and a Display pointer fetched earlier must not be used.
bool EwmhFrontApplication::settle()
{
    // Nothing here reads events, but the server still sends some to every client (keyboard mapping
    // changes); drop what the replies brought along so the queue can't grow.
    Display* display = m_connection->display();
    // QueuedAlready counts only events already read from the connection, so XNextEvent finds one
    // waiting and doesn't block.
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

qint64 EwmhFrontApplication::processOf(const RunningApplication& application)
{
    // A remote client's window names a process of another machine: where the server can tell local clients and
    // doesn't name this one's, its _NET_WM_PID is no process here.
    std::optional<qint64> process;
    if (application.windowID != 0 && ensureConnection()) {
        // The same connection seen through XCB; it still belongs to the Display and is not closed
        // here.
        xcb_connection_t* connection = XGetXCBConnection(m_connection->display());
        if (x11ClientProcessesKnown(connection))
            process = x11ClientProcess(connection, application.windowID);
    }
    // The recorded processID is used when there is no window ID, no connection, or a server that
    // can't tell.
    return process.value_or(application.processID);
}

QCoro::Task<FocusedWidget> EwmhFrontApplication::focusedWidgetOf(const RunningApplication& application)
{
    // processOf() finishes before the await, so `application` is not read here after a suspension.
    co_return co_await m_focusedWidget.focusedWidgetOf(processOf(application));
}

WindowProgram EwmhFrontApplication::programOf(const RunningApplication& application)
{
    const qint64 process = processOf(application);
    // These fields need no window property, so they are filled even when the display can't be
    // reached.
    WindowProgram program{
        .windowClass = application.bundleIdentifier,
        .executable = ProcessFiles::executableName(process),
        .holdsPseudoTerminal = ProcessFiles::holdsPseudoTerminalMaster(process),
        .startsChromiumHelpers = ProcessFiles::startsChromiumHelpers(process),
    };
    // Checked again because processOf() doesn't tell its caller whether a connection exists.
    if (application.windowID != 0 && ensureConnection()) {
        Display* display = m_connection->display();
        const auto window = Window(application.windowID);
        if (const std::optional<Property> name = readProperty(display, window, m_atoms->wmName, m_atoms->utf8String, 8))
            program.windowTitle = QString::fromUtf8(bytes(*name));
        // XA_STRING text is ISO 8859-1, hence fromLatin1 here and fromUtf8 for the title.
        if (const std::optional<Property> role = readProperty(display, window, m_atoms->wmWindowRole, XA_STRING, 8))
            program.windowRole = QString::fromLatin1(bytes(*role));
        // The result is ignored: what was read so far is still returned, and a property that
        // failed leaves its field unset.
        settle();
    }
    return program;
}
