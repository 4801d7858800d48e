// A paste target written with plain Xlib, for what a Qt window can't show: its window answers the window
// manager's pings on a connection and thread of their own, at once, however busy the part that pastes is (as a
// browser's or a web-based application's does), or takes no pings at all, or answers them in turn with everything
// else; its requests for the clipboard may carry no time, come from another connection, or come twice for one paste.
// Ctrl+V appends the clipboard's text to its field.
// Arguments:
//   --busy <ms>       each press of Ctrl keeps the part that pastes busy that long
//   --no-pings        its WM_PROTOCOLS lack _NET_WM_PING (else pings are answered at once)
//   --watch           reads every new clipboard as soon as it hears of it ("read <text>")
//   --current-time    its requests for the clipboard carry no time (CurrentTime), the stamp of the event it
//                     handles otherwise
//   --cache           as a browser does: Ctrl+V reads the clipboard at once, with no time, and keeps the text; the
//                     part that pastes is then busy (--busy) and reads again only if it heard meanwhile that the
//                     clipboard's owner was set anew; it pastes the latest text
//   --targets-on-owner-change
//                     as GNOME Terminal does: asks for the clipboard's formats (TARGETS) whenever its owner is set
//                     anew, and a Ctrl+V that comes while one such question is unanswered pastes nothing; one
//                     connection and loop serve the window, pings included, in the order events come (as GTK's)
//   --second-connection
//                     as LibreOffice on its X11 backend does: Ctrl+V reads the clipboard, with no time, from an
//                     unmapped window of another connection, which names no process, leader or owner window
//   --read-twice <ms> as Firefox and xfce4-terminal do: Ctrl+V reads the text twice, both with the key's time, the
//                     second that long after the first, and pastes the second
//   --string-only     as nedit (Motif) does: Ctrl+V asks for Latin-1 text (STRING) only, twice, first with the key's
//                     time, then with the server's, and pastes what the second answer brought
//   --multiple-string Ctrl+V asks, with the key's time, for MULTIPLE holding one pair: STRING
// Says "window <id>" once its window is mapped and "text <text>" (base64) whenever its field changes; with
// --string-only or --multiple-string, "answer <text>" (base64) for each answer that brought text and "refused" for
// each that brought none. Ends at the end of its standard input.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace {

void say(const char* kind, const QByteArray& value)
{
    std::printf("%s %s\n", kind, value.constData());
    std::fflush(stdout);
}

struct Options
{
    int busyMs = 0;
    bool pings = true;
    bool watch = false;
    bool currentTime = false;
    bool cache = false;
    bool formatsOnOwnerChange = false;
    bool secondConnection = false;
    std::optional<int> readTwiceGapMs;
    bool stringOnly = false;
    bool multipleString = false;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--busy" && i + 1 < argc)
            options.busyMs = std::atoi(argv[++i]);
        else if (argument == "--no-pings")
            options.pings = false;
        else if (argument == "--watch")
            options.watch = true;
        else if (argument == "--current-time")
            options.currentTime = true;
        else if (argument == "--cache")
            options.cache = true;
        else if (argument == "--targets-on-owner-change")
            options.formatsOnOwnerChange = true;
        else if (argument == "--second-connection")
            options.secondConnection = true;
        else if (argument == "--read-twice" && i + 1 < argc)
            options.readTwiceGapMs = std::atoi(argv[++i]);
        else if (argument == "--string-only")
            options.stringOnly = true;
        else if (argument == "--multiple-string")
            options.multipleString = true;
    }
    return options;
}

void answerPing(Display* display, XEvent event, Atom protocols, Atom ping)
{
    if (event.type != ClientMessage || event.xclient.message_type != protocols || Atom(event.xclient.data.l[0]) != ping)
        return;
    const Window root = DefaultRootWindow(display);
    event.xclient.window = root;
    XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    XFlush(display);
}

// The window's own connection: it made the window, so the pings (sent with no event mask) come to it alone.
void answerPings(Display* display, Atom protocols, Atom ping)
{
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        answerPing(display, event, protocols, ping);
    }
}

// A window of the pasting connection that asks for the clipboard, with the process named on it as toolkits do.
Window requestor(Display* display, Atom wmPid)
{
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const long pid = long(getpid());
    XChangeProperty(display, window, wmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    return window;
}

// The property's items of that format, deleted from the window.
QByteArray takeProperty(Display* display, Window window, Atom property, int wantedFormat = 8)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    QByteArray bytes;
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == wantedFormat)
        // Xlib hands 32-bit items over as longs.
        bytes = QByteArray(reinterpret_cast<const char*>(data), int(items * (format == 32 ? sizeof(long) : 1)));
    if (data)
        XFree(data);
    return bytes;
}

// Converts the clipboard to that target and waits for the answer, which names the property it went to or, refused,
// none; other events stay queued.
Atom convertNow(Display* display, Atom clipboard, Atom target, Atom property, Window requestor, Time time)
{
    XConvertSelection(display, clipboard, target, property, requestor, time);
    XFlush(display);
    XEvent event;
    XIfEvent(
        display, &event,
        [](Display*, XEvent* candidate, XPointer window) {
            return Bool(candidate->type == SelectionNotify &&
                        candidate->xselection.requestor == *reinterpret_cast<Window*>(window));
        },
        reinterpret_cast<XPointer>(&requestor));
    return event.xselection.property;
}

// Converts the clipboard to text and waits for the answer.
QByteArray readNow(Display* display, Atom clipboard, Atom utf8, Atom property, Window requestor, Time time)
{
    return convertNow(display, clipboard, utf8, property, requestor, time) == None
               ? QByteArray()
               : takeProperty(display, requestor, property);
}

// The clipboard's text as Latin-1 (STRING) asks for it, in UTF-8; nothing where the answer brought none.
std::optional<QByteArray> readLatin1(Display* display, Atom clipboard, Atom property, Window requestor, Time time)
{
    if (convertNow(display, clipboard, XA_STRING, property, requestor, time) == None)
        return std::nullopt;
    return QString::fromLatin1(takeProperty(display, requestor, property)).toUtf8();
}

// The same through MULTIPLE holding one pair, STRING and its property: the owner puts None in the pair it could not
// convert (ICCCM names the target, Qt the property).
std::optional<QByteArray> readLatin1InMultiple(Display* display, Atom clipboard, Atom property, Window requestor,
                                               Time time)
{
    const Atom multiple = XInternAtom(display, "MULTIPLE", False);
    const Atom atomPair = XInternAtom(display, "ATOM_PAIR", False);
    const Atom pairsProperty = XInternAtom(display, "ZV_PAIRS", False);
    const long pair[] = {long(XA_STRING), long(property)};
    XChangeProperty(display, requestor, pairsProperty, atomPair, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pair), 2);
    if (convertNow(display, clipboard, multiple, pairsProperty, requestor, time) == None) {
        XDeleteProperty(display, requestor, pairsProperty);
        return std::nullopt;
    }
    const QByteArray pairs = takeProperty(display, requestor, pairsProperty, 32);
    const QByteArray text = takeProperty(display, requestor, property);
    const auto* served = reinterpret_cast<const long*>(pairs.constData());
    if (pairs.size() < int(2 * sizeof(long)) || served[0] == long(None) || served[1] == long(None))
        return std::nullopt;
    return QString::fromLatin1(text).toUtf8();
}

// A time of the server's, as Motif takes one for a request: that of an empty change to a property of the window,
// which hears of its property changes.
Time serverTime(Display* display, Window window)
{
    const Atom stamp = XInternAtom(display, "ZV_STAMP", False);
    XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(display);
    XEvent event;
    XIfEvent(
        display, &event,
        [](Display*, XEvent* candidate, XPointer watched) {
            return Bool(candidate->type == PropertyNotify &&
                        candidate->xproperty.window == *reinterpret_cast<Window*>(watched));
        },
        reinterpret_cast<XPointer>(&window));
    return event.xproperty.time;
}

void sayAnswer(const std::optional<QByteArray>& text)
{
    if (text)
        say("answer", text->toBase64());
    else
        say("refused", QByteArray());
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    XInitThreads();
    Display* own = XOpenDisplay(nullptr);
    // GTK's window hears its pings on the connection that pastes, in turn with the clipboard's news.
    Display* display = options.formatsOnOwnerChange ? own : XOpenDisplay(nullptr);
    Display* other = options.secondConnection ? XOpenDisplay(nullptr) : nullptr;
    if (!own || !display || (options.secondConnection && !other))
        return 1;
    const Atom protocols = XInternAtom(own, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(own, "_NET_WM_PING", False);
    const Atom deleteWindow = XInternAtom(own, "WM_DELETE_WINDOW", False);
    const Atom wmPid = XInternAtom(own, "_NET_WM_PID", False);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "ZV_PASTED", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom formatsProperty = XInternAtom(display, "ZV_FORMATS", False);

    const Window window = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 320, 200, 0, 0, 0xffffff);
    XStoreName(own, window, "Plain Xlib target");
    XClassHint classHint{const_cast<char*>("plaintarget"), const_cast<char*>("PlainTarget")};
    XSetClassHint(own, window, &classHint);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(own, window, &hints);
    Atom supported[] = {deleteWindow, ping};
    XSetWMProtocols(own, window, supported, options.pings ? 2 : 1);
    const long pid = long(getpid());
    XChangeProperty(own, window, wmPid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid),
                    1);
    XSync(own, False);

    // The pasting connection hears the keys and the clipboard's news.
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    const Window pasteRequestor = requestor(display, wmPid);
    const Window readRequestor = requestor(display, wmPid);
    const Window formatsRequestor = requestor(display, wmPid);
    // The server's time is read from a window of its own: the requestor's property changes (each answer) go unheard.
    const Window clockWindow = requestor(display, wmPid);
    XSelectInput(display, clockWindow, PropertyChangeMask);
    // Bare, as the office suite's: nothing on it tells whose it is.
    const Window otherRequestor = other ? XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0) : 0;
    int fixesEvent = 0, fixesError = 0;
    if (options.watch || options.cache || options.formatsOnOwnerChange) {
        if (!XFixesQueryExtension(display, &fixesEvent, &fixesError))
            return 1;
        XFixesSelectSelectionInput(display, DefaultRootWindow(display), clipboard, XFixesSetSelectionOwnerNotifyMask);
    }
    XSync(display, False);
    XMapWindow(own, window);
    XFlush(own);
    if (display != own)
        std::thread(answerPings, own, protocols, ping).detach();

    QByteArray field;
    bool shown = false;
    int formatsAsked = 0;
    for (;;) {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (XPending(display) == 0 && poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents != 0) {
            char buffer[256];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                std::_Exit(0);
        }
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !shown) {
                shown = true;
                say("window", QByteArray::number(quint64(window)));
            } else if (event.type == KeyPress) {
                const KeySym key = XLookupKeysym(&event.xkey, 0);
                if ((key == XK_Control_L || key == XK_Control_R) && options.busyMs > 0 && !options.cache) {
                    usleep(useconds_t(options.busyMs) * 1000);
                } else if (key == XK_v && (event.xkey.state & ControlMask) && options.cache) {
                    // News of an owner from before the keystroke is old: only what comes while busy counts.
                    while (XCheckTypedEvent(display, fixesEvent + XFixesSelectionNotify, &event)) {
                    }
                    QByteArray text = readNow(display, clipboard, utf8, property, pasteRequestor, CurrentTime);
                    usleep(useconds_t(options.busyMs) * 1000);
                    XSync(display, False);
                    bool ownerSet = false;
                    while (XCheckTypedEvent(display, fixesEvent + XFixesSelectionNotify, &event))
                        ownerSet = true;
                    if (ownerSet)
                        text = readNow(display, clipboard, utf8, property, pasteRequestor, CurrentTime);
                    field += text;
                    say("text", field.toBase64());
                } else if (key == XK_v && (event.xkey.state & ControlMask) && formatsAsked > 0) {
                    // Dropped, with no request: the paste needs the formats first.
                } else if (key == XK_v && (event.xkey.state & ControlMask) && other) {
                    field += readNow(other, clipboard, utf8, property, otherRequestor, CurrentTime);
                    say("text", field.toBase64());
                } else if (key == XK_v && (event.xkey.state & ControlMask) && options.stringOnly) {
                    const std::optional<QByteArray> first =
                        readLatin1(display, clipboard, property, pasteRequestor, event.xkey.time);
                    sayAnswer(first);
                    const std::optional<QByteArray> second =
                        readLatin1(display, clipboard, property, pasteRequestor, serverTime(display, clockWindow));
                    sayAnswer(second);
                    if (second) {
                        field += *second;
                        say("text", field.toBase64());
                    }
                } else if (key == XK_v && (event.xkey.state & ControlMask) && options.multipleString) {
                    const std::optional<QByteArray> text =
                        readLatin1InMultiple(display, clipboard, property, pasteRequestor, event.xkey.time);
                    sayAnswer(text);
                    if (text) {
                        field += *text;
                        say("text", field.toBase64());
                    }
                } else if (key == XK_v && (event.xkey.state & ControlMask) && options.readTwiceGapMs) {
                    readNow(display, clipboard, utf8, property, pasteRequestor, event.xkey.time);
                    usleep(useconds_t(*options.readTwiceGapMs) * 1000);
                    field += readNow(display, clipboard, utf8, property, pasteRequestor, event.xkey.time);
                    say("text", field.toBase64());
                } else if (key == XK_v && (event.xkey.state & ControlMask)) {
                    XConvertSelection(display, clipboard, utf8, property, pasteRequestor,
                                      options.currentTime ? CurrentTime : event.xkey.time);
                    XFlush(display);
                }
            } else if (fixesEvent != 0 && event.type == fixesEvent + XFixesSelectionNotify) {
                const auto& news = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
                const Time time = options.currentTime ? CurrentTime : news.timestamp;
                if (news.owner != None && options.watch)
                    XConvertSelection(display, clipboard, utf8, property, readRequestor, time);
                if (news.owner != None && options.formatsOnOwnerChange) {
                    XConvertSelection(display, clipboard, targets, formatsProperty, formatsRequestor, time);
                    ++formatsAsked;
                }
                XFlush(display);
            } else if (event.type == ClientMessage && display == own) {
                answerPing(display, event, protocols, ping);
            } else if (event.type == SelectionNotify && event.xselection.requestor == formatsRequestor) {
                --formatsAsked;
                XDeleteProperty(display, formatsRequestor, formatsProperty);
            } else if (event.type == SelectionNotify && event.xselection.property != None) {
                const QByteArray text = takeProperty(display, event.xselection.requestor, event.xselection.property);
                if (event.xselection.requestor == pasteRequestor) {
                    field += text;
                    say("text", field.toBase64());
                } else {
                    say("read", text.toBase64());
                }
            }
        }
    }
}
