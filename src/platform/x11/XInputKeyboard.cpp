#include "platform/x11/XInputKeyboard.h"

#include "domain/core/Logging.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// A raw event arrives shortly after the request that caused it; more keystrokes than this in flight
// only happen when nobody listens, and then the oldest serials are of no use anyway.
constexpr size_t kMaxOwnSerials = 64;
constexpr quint64 kNanosecondsPerMillisecond = 1'000'000;

} // namespace

XInputKeyboard::XInputKeyboard(QObject* parent) : DesktopKeyboard(parent) {}

XInputKeyboard::~XInputKeyboard()
{
    // The notifier goes before the connection that owns its socket.
    delete m_notifier;
    m_connection.reset();
}

bool XInputKeyboard::start()
{
    m_wanted = true;
    m_lossPending = false;
    return listen();
}

void XInputKeyboard::stop()
{
    m_wanted = false;
    m_lossPending = false;
    if (!m_listening)
        return;
    m_listening = false;
    resetKeyState();
    if (m_connection && !m_connection->isBroken()) {
        // The connection stays for the injector; only the selection goes.
        Display* display = m_connection->display();
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask eventMask{XIAllMasterDevices, int(sizeof mask), mask};
        XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
        XFlush(display);
    }
}

bool XInputKeyboard::isActive() const
{
    return m_listening && m_connection && !m_connection->isBroken();
}

void XInputKeyboard::reenable()
{
    if (!m_wanted || isActive())
        return;
    m_lossPending = false;
    if (!listen())
        qCWarning(lcKeyboard) << "keyboard listener could not be re-enabled";
}

bool XInputKeyboard::sendPaste(PasteShortcut shortcut)
{
    if (!ensureConnection())
        return false;
    if (!m_hasXTest) {
        qCWarning(lcKeyboard) << "paste not sent: the X server has no XTEST extension";
        return false;
    }
    Display* display = m_connection->display();
    // The modifiers, pressed in order and let go in reverse, around the key.
    std::vector<KeySym> modifiers;
    KeySym key = XK_v;
    switch (shortcut) {
    case PasteShortcut::controlV:
        modifiers = {XK_Control_L};
        break;
    case PasteShortcut::controlShiftV:
        modifiers = {XK_Control_L, XK_Shift_L};
        break;
    case PasteShortcut::controlAltV:
        modifiers = {XK_Control_L, XK_Alt_L};
        break;
    case PasteShortcut::shiftInsert:
    case PasteShortcut::shiftInsertBothSelections:
        modifiers = {XK_Shift_L};
        key = XK_Insert;
        break;
    case PasteShortcut::controlShiftInsertBothSelections:
        modifiers = {XK_Control_L, XK_Shift_L};
        key = XK_Insert;
        break;
    case PasteShortcut::altV:
        modifiers = {XK_Alt_L};
        break;
    case PasteShortcut::primarySelection:
    case PasteShortcut::none:
    case PasteShortcut::nestedDisplay:
        qCWarning(lcKeyboard) << "paste not sent: the application has no key that pastes the clipboard";
        return false;
    }
    std::vector<KeyCode> held;
    for (const KeySym modifier : modifiers)
        held.push_back(XKeysymToKeycode(display, modifier));
    const KeyCode keycode = XKeysymToKeycode(display, key);
    bool sent = false;
    if (keycode == 0 || std::find(held.cbegin(), held.cend(), KeyCode(0)) != held.cend()) {
        qCWarning(lcKeyboard) << "paste not sent: the keyboard layout lacks a key of the paste shortcut";
    } else {
        X11ErrorTrap trap(display);
        std::vector<std::pair<KeyCode, bool>> strokes;
        for (const KeyCode modifier : held)
            strokes.emplace_back(modifier, true);
        strokes.insert(strokes.end(), {{keycode, true}, {keycode, false}});
        for (auto it = held.crbegin(); it != held.crend(); ++it)
            strokes.emplace_back(*it, false);
        for (const auto& [code, press] : strokes) {
            // The raw event this causes carries exactly this request's serial.
            rememberOwnKeystroke(NextRequest(display));
            XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
        }
        // Another program's keystroke that the server handles right after our batch gets the serial of
        // this request, not that of our last keystroke.
        XNoOp(display);
        // A sync rather than a flush, so that a refused keystroke is reported here and not to whichever
        // error handler happens to be installed later.
        sent = trap.sync();
        if (!sent)
            qCWarning(lcKeyboard) << "paste refused by the X server, error" << trap.errorCode();
    }
    if (m_connection->isBroken()) {
        dropConnection();
        QTimer::singleShot(0, this, &XInputKeyboard::deliverConnectionLoss);
        return false;
    }
    scheduleDrain();
    return sent;
}

bool XInputKeyboard::modifiersHeld()
{
    if (!ensureConnection())
        return false;
    char keys[32] = {};
    XQueryKeymap(m_connection->display(), keys);
    bool held = false;
    for (int keycode = 0; keycode < int(m_held.size()) && !held; ++keycode) {
        if (keys[keycode / 8] & (1 << (keycode % 8)))
            held = keyForKeycode(keycode).role == X11KeyMap::Role::modifier;
    }
    if (m_connection->isBroken()) {
        dropConnection();
        QTimer::singleShot(0, this, &XInputKeyboard::deliverConnectionLoss);
        return false;
    }
    scheduleDrain();
    return held;
}

bool XInputKeyboard::ensureConnection()
{
    if (m_connection && m_connection->isBroken())
        dropConnection();
    if (m_connection)
        return true;
    m_connection = X11Connection::open();
    if (!m_connection)
        return false;
    Display* display = m_connection->display();
    int event = 0, error = 0, major = 0, minor = 0;
    // Asked once up front: XTest would otherwise ask on its first use, an extra request that shifts the
    // serials recorded for our keystrokes.
    m_hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor) == True;
    m_hasXInput = false;
    if (XQueryExtension(display, "XInputExtension", &m_xinputOpcode, &event, &error)) {
        // 2.2: with 2.0, raw events are lost while another client holds a keyboard grab.
        int xiMajor = 2, xiMinor = 2;
        X11ErrorTrap trap(display);
        m_hasXInput = XIQueryVersion(display, &xiMajor, &xiMinor) == Success && !trap.failed() &&
                      (xiMajor > 2 || (xiMajor == 2 && xiMinor >= 2));
    }
    m_lastServerTime = 0;
    m_serverTimeWraps = 0;
    m_notifier = new QSocketNotifier(m_connection->fileDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XInputKeyboard::processPendingEvents);
    return true;
}

bool XInputKeyboard::listen()
{
    if (isActive())
        return true;
    if (!ensureConnection())
        return false;
    if (!m_hasXInput) {
        qCWarning(lcKeyboard) << "keyboard not watched: the X server lacks XInput 2.2";
        return false;
    }
    Display* display = m_connection->display();
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    // Master devices only: with every device, each key would arrive twice (master and slave).
    XIEventMask eventMask{XIAllMasterDevices, int(sizeof mask), mask};
    bool selected = false;
    {
        X11ErrorTrap trap(display);
        XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
        selected = trap.sync();
    }
    if (m_connection->isBroken()) {
        dropConnection();
        return false;
    }
    if (!selected) {
        qCWarning(lcKeyboard) << "keyboard not watched: raw key events refused";
        return false;
    }
    resetKeyState();
    readHeldKeys();
    m_listening = true;
    scheduleDrain();
    return true;
}

void XInputKeyboard::readHeldKeys()
{
    // Keys already down when listening starts: their release and any repeat must read right.
    Display* display = m_connection->display();
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (int keycode = 0; keycode < int(m_held.size()); ++keycode) {
        if (keys[keycode / 8] & (1 << (keycode % 8)))
            m_held[size_t(keycode)] = HeldKey{true, keyForKeycode(keycode)};
    }
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success)
        m_capsLock = (state.locked_mods & LockMask) != 0;
}

void XInputKeyboard::resetKeyState()
{
    m_held.fill(HeldKey{});
    m_capsLock = false;
}

void XInputKeyboard::scheduleDrain()
{
    // Requests with a reply read whatever events were waiting into Xlib's queue, where the socket
    // notifier no longer sees them.
    QMetaObject::invokeMethod(this, &XInputKeyboard::processPendingEvents, Qt::QueuedConnection);
}

void XInputKeyboard::processPendingEvents()
{
    while (m_connection && !m_connection->isBroken() && XPending(m_connection->display()) > 0) {
        Display* display = m_connection->display();
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        }
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_xinputOpcode || !XGetEventData(display, cookie))
            continue;
        // Copied and freed before the handler runs: it may stop us or end the connection.
        const int type = cookie->evtype;
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        const int keycode = raw->detail;
        const unsigned long serverTime = raw->time;
        const unsigned long serial = raw->serial;
        XFreeEventData(display, cookie);

        if (type != XI_RawKeyPress && type != XI_RawKeyRelease)
            continue;
        if (isOwnKeystroke(serial) || !m_listening)
            continue;
        handleRawKey(type == XI_RawKeyPress, keycode, serverTime);
    }
    if (m_connection && m_connection->isBroken())
        dropConnection();
    deliverConnectionLoss();
}

void XInputKeyboard::handleRawKey(bool press, int keycode, unsigned long serverTime)
{
    const quint64 timestamp = extendServerTime(serverTime) * kNanosecondsPerMillisecond;
    if (keycode < 0 || keycode >= int(m_held.size()))
        return;
    HeldKey& held = m_held[size_t(keycode)];
    const bool wasDown = held.down;
    const X11KeyMap::Key key = wasDown ? held.key : keyForKeycode(keycode);
    held = HeldKey{press, key};

    KeyEvent event;
    event.keyCode = key.keyCode;
    event.timestamp = timestamp;
    switch (key.role) {
    case X11KeyMap::Role::modifier:
        // A repeat, or the release of a modifier that was not down (xdotool releases twice): no change.
        if (press == wasDown)
            return;
        event.type = KeyEvent::Type::flagsChanged;
        break;
    case X11KeyMap::Role::capsLock:
        if (!press || wasDown)
            return;
        m_capsLock = !m_capsLock;
        event.type = KeyEvent::Type::flagsChanged;
        break;
    case X11KeyMap::Role::ordinary:
        event.type = press ? KeyEvent::Type::keyDown : KeyEvent::Type::keyUp;
        event.isRepeat = press && wasDown;
        break;
    }
    event.flags = currentFlags();
    deliver(event);
}

X11KeyMap::Key XInputKeyboard::keyForKeycode(int keycode) const
{
    // The first group's unshifted keysym: the key itself, whatever Shift or the layout group does to it.
    return X11KeyMap::keyForKeysym(XkbKeycodeToKeysym(m_connection->display(), KeyCode(keycode), 0, 0));
}

quint64 XInputKeyboard::currentFlags() const
{
    quint64 flags = m_capsLock ? KeyEvent::capsLock : 0;
    for (const HeldKey& held : m_held) {
        if (held.down)
            flags |= held.key.heldFlags;
    }
    return flags;
}

quint64 XInputKeyboard::extendServerTime(unsigned long serverTime)
{
    // Server time counts milliseconds in 32 bits and wraps after 49.7 days.
    const auto now = quint32(serverTime);
    if (now < m_lastServerTime && m_lastServerTime - now > 0x80000000u)
        ++m_serverTimeWraps;
    m_lastServerTime = now;
    return (m_serverTimeWraps << 32) | now;
}

void XInputKeyboard::rememberOwnKeystroke(unsigned long serial)
{
    m_ownSerials.push_back(serial);
    if (m_ownSerials.size() > kMaxOwnSerials)
        m_ownSerials.pop_front();
}

bool XInputKeyboard::isOwnKeystroke(unsigned long serial)
{
    // Events arrive in request order: a recorded serial below this event's will never be matched.
    while (!m_ownSerials.empty() && m_ownSerials.front() < serial)
        m_ownSerials.pop_front();
    if (m_ownSerials.empty() || m_ownSerials.front() != serial)
        return false;
    m_ownSerials.pop_front();
    return true;
}

void XInputKeyboard::deliver(const KeyEvent& event)
{
    // Events read before a stop() are not delivered after it.
    if (m_wanted)
        Q_EMIT keyEvent(event);
}

void XInputKeyboard::dropConnection()
{
    const bool wasListening = m_listening;
    if (m_notifier) {
        // Possibly inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_connection.reset();
    m_listening = false;
    resetKeyState();
    m_ownSerials.clear();
    if (wasListening) {
        qCWarning(lcKeyboard) << "keyboard listener lost its X connection";
        m_lossPending = true;
    }
}

void XInputKeyboard::deliverConnectionLoss()
{
    if (!m_lossPending)
        return;
    m_lossPending = false;
    KeyEvent event;
    event.type = KeyEvent::Type::listenerDisabled;
    deliver(event);
}
