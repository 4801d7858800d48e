// Another application's windows, for the window list's tests and the capture benchmark: plain Xlib, one
// command per line on stdin, one answer per command on stdout ("ok [value]" or "error <why>") once the X
// server has handled it. Windows are named by a short key of the test's choosing.
//
//   create K x y w h RRGGBB      a top-level window (not mapped) with WM_CLASS "chat" "ChatWindow", a title
//                                of K, _NET_WM_PID of this process and the position as the user's;
//                                answers its XID
//   override K x y w h RRGGBB    an override-redirect window (not mapped), answers its XID
//   argb K x y w h AARRGGBB      as create, on a depth-32 visual with an alpha channel (X Render's
//                                premultiplied ARGB, as toolkits draw translucent windows)
//   map K | unmap K | destroy K | iconify K | raise K (XRaiseWindow) | activate K (asks the window manager)
//   move K x y | resize K w h | fill K RRGGBB | chat K (draws a chat-like picture, also on every expose)
//   paint K x y w h [AA]RRGGBB   fills a rectangle with that pixel value, also on every expose
//   class K instance class | pid K none|N | title K text... (_NET_WM_NAME in UTF-8)
//   type K NAME... (_NET_WM_WINDOW_TYPE, NAME as in _NET_WM_WINDOW_TYPE_NAME)
//   state K NAME... (_NET_WM_STATE_NAME: the property before mapping, the window manager's message after)
//   bytes K PROPERTY TYPE hex|- (an 8-bit property as given) | delete K PROPERTY
//   composite                    redirects every top-level (automatic Composite redirection) and owns
//                                _NET_WM_CM_S0, as a compositing manager does
//   sync | quit
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace {

struct ChatWindow
{
    Window id = 0;
    bool mapped = false;
    bool chat = false;
    unsigned long background = 0;
    int width = 0;
    int height = 0;
    // Drawn over the background in this order.
    std::vector<std::pair<XRectangle, unsigned long>> painted;
};

class Program
{
public:
    explicit Program(Display* display) : m_display(display), m_root(DefaultRootWindow(display)) {}

    // False once the test asked to quit.
    bool handle(const std::string& line)
    {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command.empty())
            return true;
        if (command == "quit")
            return false;
        std::string answer;
        const std::string error = run(command, words, answer);
        XSync(m_display, False);
        if (error.empty())
            std::printf("ok%s%s\n", answer.empty() ? "" : " ", answer.c_str());
        else
            std::printf("error %s\n", error.c_str());
        std::fflush(stdout);
        return true;
    }

    void handleEvent(const XEvent& event)
    {
        if (event.type != Expose || event.xexpose.count != 0)
            return;
        for (auto& [key, window] : m_windows) {
            if (window.id != event.xexpose.window)
                continue;
            if (window.chat)
                drawChat(window);
            drawPainted(window);
        }
    }

private:
    Atom atom(const std::string& name) { return XInternAtom(m_display, name.c_str(), False); }

    std::string run(const std::string& command, std::istringstream& words, std::string& answer)
    {
        if (command == "sync")
            return {};
        if (command == "composite")
            return composite();
        std::string key;
        words >> key;
        if (command == "create" || command == "override" || command == "argb") {
            int x = 0, y = 0, width = 0, height = 0;
            std::string colour;
            if (!(words >> x >> y >> width >> height >> colour) || width <= 0 || height <= 0)
                return "bad geometry";
            const Kind kind = command == "override" ? Kind::overrideRedirect
                              : command == "argb"   ? Kind::argb
                                                    : Kind::managed;
            const Window id = create(key, x, y, width, height, parseColour(colour), kind);
            if (id == 0)
                return "no depth-32 visual";
            answer = std::to_string(id);
            return {};
        }
        const auto found = m_windows.find(key);
        if (found == m_windows.end())
            return "no window " + key;
        ChatWindow& window = found->second;
        const Window id = window.id;
        if (command == "map") {
            XMapWindow(m_display, id);
            window.mapped = true;
        } else if (command == "unmap") {
            // Withdrawn (ICCCM): the window manager forgets it.
            XWithdrawWindow(m_display, id, DefaultScreen(m_display));
            window.mapped = false;
        } else if (command == "destroy") {
            XDestroyWindow(m_display, id);
            m_windows.erase(found);
        } else if (command == "iconify") {
            XIconifyWindow(m_display, id, DefaultScreen(m_display));
        } else if (command == "raise") {
            XRaiseWindow(m_display, id);
        } else if (command == "activate") {
            // Source 2 (a pager): the window manager raises and focuses it without focus-stealing checks.
            sendToWindowManager(id, atom("_NET_ACTIVE_WINDOW"), {2, CurrentTime, 0});
        } else if (command == "move") {
            int x = 0, y = 0;
            if (!(words >> x >> y))
                return "bad position";
            XMoveWindow(m_display, id, x, y);
        } else if (command == "resize") {
            int width = 0, height = 0;
            if (!(words >> width >> height) || width <= 0 || height <= 0)
                return "bad size";
            XResizeWindow(m_display, id, unsigned(width), unsigned(height));
            window.width = width;
            window.height = height;
        } else if (command == "fill") {
            std::string colour;
            words >> colour;
            window.background = parseColour(colour);
            window.chat = false;
            XSetWindowBackground(m_display, id, window.background);
            XClearWindow(m_display, id);
        } else if (command == "chat") {
            window.chat = true;
            drawChat(window);
        } else if (command == "paint") {
            int x = 0, y = 0, width = 0, height = 0;
            std::string colour;
            if (!(words >> x >> y >> width >> height >> colour) || width <= 0 || height <= 0)
                return "bad rectangle";
            const XRectangle rect{short(x), short(y), static_cast<unsigned short>(width),
                                  static_cast<unsigned short>(height)};
            window.painted.emplace_back(rect, parseColour(colour));
            drawPainted(window);
        } else if (command == "class") {
            std::string instance, className;
            words >> instance >> className;
            const std::string value = instance + '\0' + className + '\0';
            setBytes(id, XA_WM_CLASS, XA_STRING, value);
        } else if (command == "pid") {
            std::string value;
            words >> value;
            if (value == "none") {
                XDeleteProperty(m_display, id, atom("_NET_WM_PID"));
            } else {
                const long pid = std::strtol(value.c_str(), nullptr, 10);
                XChangeProperty(m_display, id, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&pid), 1);
            }
        } else if (command == "title") {
            std::string title;
            std::getline(words >> std::ws, title);
            setBytes(id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
        } else if (command == "type") {
            std::vector<long> types;
            for (std::string name; words >> name;)
                types.push_back(long(atom("_NET_WM_WINDOW_TYPE_" + name)));
            XChangeProperty(m_display, id, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(types.data()), int(types.size()));
        } else if (command == "state") {
            std::vector<long> states;
            for (std::string name; words >> name;)
                states.push_back(long(atom("_NET_WM_STATE_" + name)));
            if (!window.mapped) {
                XChangeProperty(m_display, id, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
            } else {
                for (const long state : states)
                    sendToWindowManager(id, atom("_NET_WM_STATE"), {1, state, 0, 1});
            }
        } else if (command == "bytes") {
            std::string property, type, hex;
            if (!(words >> property >> type >> hex))
                return "bad property";
            std::string value;
            for (std::size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
                value.push_back(char(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
            setBytes(id, atom(property), atom(type), value);
        } else if (command == "delete") {
            std::string property;
            words >> property;
            XDeleteProperty(m_display, id, atom(property));
        } else {
            return "unknown command " + command;
        }
        return {};
    }

    enum class Kind {
        managed,
        overrideRedirect,
        argb,
    };

    Window create(const std::string& key, int x, int y, int width, int height, unsigned long colour, Kind kind)
    {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = colour;
        attributes.override_redirect = kind == Kind::overrideRedirect ? True : False;
        attributes.event_mask = ExposureMask;
        unsigned long mask = CWBackPixel | CWOverrideRedirect | CWEventMask;
        int depth = CopyFromParent;
        Visual* visual = CopyFromParent;
        if (kind == Kind::argb) {
            // A visual of another depth than its parent's needs its own colormap and border pixel (else BadMatch).
            XVisualInfo info{};
            if (!XMatchVisualInfo(m_display, DefaultScreen(m_display), 32, TrueColor, &info))
                return 0;
            depth = info.depth;
            visual = info.visual;
            attributes.colormap = XCreateColormap(m_display, m_root, visual, AllocNone);
            attributes.border_pixel = 0;
            mask |= CWColormap | CWBorderPixel;
        }
        const Window id = XCreateWindow(m_display, m_root, x, y, unsigned(width), unsigned(height), 0, depth,
                                        InputOutput, visual, mask, &attributes);
        if (kind != Kind::overrideRedirect) {
            XSizeHints hints{};
            hints.flags = USPosition | USSize;
            hints.x = x;
            hints.y = y;
            hints.width = width;
            hints.height = height;
            XSetWMNormalHints(m_display, id, &hints);
            setBytes(id, XA_WM_CLASS, XA_STRING, std::string("chat\0ChatWindow\0", 16));
            const long pid = long(getpid());
            XChangeProperty(m_display, id, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
            setBytes(id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), key);
        }
        m_windows[key] = ChatWindow{id, false, false, colour, width, height, {}};
        return id;
    }

    void setBytes(Window id, Atom property, Atom type, const std::string& value)
    {
        XChangeProperty(m_display, id, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value.data()), int(value.size()));
    }

    void sendToWindowManager(Window id, Atom type, std::vector<long> data)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        for (std::size_t i = 0; i < data.size() && i < 5; ++i)
            event.xclient.data.l[i] = data[i];
        XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }

    std::string composite()
    {
        int eventBase = 0, errorBase = 0;
        if (!XCompositeQueryExtension(m_display, &eventBase, &errorBase))
            return "no Composite extension";
        const Window owner = XCreateSimpleWindow(m_display, m_root, -1, -1, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_display, atom("_NET_WM_CM_S0"), owner, CurrentTime);
        XCompositeRedirectSubwindows(m_display, m_root, CompositeRedirectAutomatic);
        return {};
    }

    static unsigned long parseColour(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 16); }

    void drawPainted(const ChatWindow& window)
    {
        if (window.painted.empty())
            return;
        const GC gc = XCreateGC(m_display, window.id, 0, nullptr);
        for (const auto& [rect, colour] : window.painted) {
            XSetForeground(m_display, gc, colour);
            XFillRectangle(m_display, window.id, gc, rect.x, rect.y, rect.width, rect.height);
        }
        XFreeGC(m_display, gc);
    }

    // A conversation's look: a list of chats on the left, a header, bubbles with lines of text.
    void drawChat(const ChatWindow& window)
    {
        const GC gc = XCreateGC(m_display, window.id, 0, nullptr);
        const auto fill = [&](unsigned long colour, int x, int y, int w, int h) {
            XSetForeground(m_display, gc, colour);
            XFillRectangle(m_display, window.id, gc, x, y, unsigned(w), unsigned(h));
        };
        const auto write = [&](unsigned long colour, int x, int y, const std::string& text) {
            XSetForeground(m_display, gc, colour);
            XDrawString(m_display, window.id, gc, x, y, text.c_str(), int(text.size()));
        };
        const int sidebar = window.width / 4;
        fill(0xf5f5f5, 0, 0, window.width, window.height);
        fill(0xe6e6e6, 0, 0, sidebar, window.height);
        for (int row = 0; row * 64 < window.height; ++row) {
            fill(0x7fb2e5 ^ unsigned(row * 0x101010), 12, row * 64 + 12, 40, 40);
            write(0x202020, 60, row * 64 + 28, "Contact " + std::to_string(row + 1));
            write(0x808080, 60, row * 64 + 46, "the last message of this chat, cut short ...");
        }
        fill(0xededed, sidebar, 0, window.width - sidebar, 56);
        write(0x101010, sidebar + 16, 34, "Zhang San");
        int y = 80;
        for (int bubble = 0; y + 60 < window.height; ++bubble) {
            const bool mine = bubble % 3 == 1;
            const int lines = 1 + bubble % 3;
            const int width = 220 + (bubble * 97) % 380;
            const int x = mine ? window.width - 24 - width : sidebar + 24;
            fill(mine ? 0x95ec69 : 0xffffff, x, y, width, lines * 18 + 16);
            for (int line = 0; line < lines; ++line)
                write(0x1a1a1a, x + 10, y + 22 + line * 18,
                      "message " + std::to_string(bubble) + ", line " + std::to_string(line + 1) +
                          ": words words words words words");
            y += lines * 18 + 40;
        }
        XFreeGC(m_display, gc);
    }

    Display* m_display;
    Window m_root;
    std::map<std::string, ChatWindow> m_windows;
};

} // namespace

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "chat window program: no X display\n");
        return 1;
    }
    Program program(display);
    std::string pending;
    bool running = true;
    while (running) {
        while (running && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            program.handleEvent(event);
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            break;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[4096];
            const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
            if (count <= 0)
                break;
            pending.append(buffer, std::size_t(count));
            for (std::size_t end; running && (end = pending.find('\n')) != std::string::npos;) {
                running = program.handle(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    }
    XCloseDisplay(display);
    return 0;
}
