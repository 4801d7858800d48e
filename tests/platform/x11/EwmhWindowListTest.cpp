// The window list and a window's pixels under the launcher's Xvfb: first a stale client list set by the
// test itself (no window manager), then windows of another process (the chat window program) under
// openbox, and once under a compositing manager; last the chat capture over them.
#include "platform/x11/EwmhWindowList.h"
#include "support/TestSupport.h"

#include "domain/ai/DoverevidError.h"
#include "platform/desktop/ChatWindowCapture.h"
#include "platform/desktop/PermissionProbe.h"
#include "platform/x11/EwmhFrontApplication.h"

#include "platform/x11/ChatWindowProcess.h"
#include "platform/x11/X11TestSupport.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegion>
#include <QThread>

#include <array>
#include <functional>
#include <limits>
#include <variant>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11/XPointers.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Checks the window list, the pixel reader and the chat capture against a real X server, with
// windows of the test's own or of a helper process steered by text commands. Without a window
// manager the test writes the client list itself; under openbox a test creates a window, maps it,
// polls until it is listed, compares entry, pixels or capture target, and destroys it. Each suite
// under openbox shares one instance, while helper, connection and list are new for each test.
// Windows are filled with one flat colour, so a pixel of another colour shows whose content was
// read.
constexpr QRgb kChat = 0xffd04020;
constexpr QRgb kCover = 0xff20a040;
// The same colours as above without the alpha byte, as text for the helper's commands. The two
// forms have to change together.
const QByteArray kChatColour = "d04020";
const QByteArray kCoverColour = "20a040";

// X requests of the test's own, on its own connection.
class TestDisplay
{
public:
    // The display stays null when none can be opened; the fixtures check get() before they use it.
    TestDisplay() : m_display(XOpenDisplay(nullptr)) {}
    ~TestDisplay()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    // A copy would close the same connection a second time.
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    Display* get() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }
    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }

    // Reads at most 64 values. A missing property, or one of another format, gives an empty
    // vector.
    std::vector<long> cardinals(Window window, const char* name) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(m_display, window, atom(name), 0, 64, False, AnyPropertyType, &type, &format, &items, &after,
                           &data);
        const XOwned<unsigned char> owned(data);
        // Has to come before the cast: only format-32 data is handed out as an array of long,
        // other formats are packed tighter.
        if (!owned || format != 32)
            return {};
        const auto* values = reinterpret_cast<const long*>(owned.get());
        return std::vector<long>(values, values + items);
    }

    // The client's area in root coordinates, from where the window manager put its frame.
    QRect frameExtents(quint32 window) const
    {
        const std::vector<long> extents = cardinals(window, "_NET_FRAME_EXTENTS");
        if (extents.size() != 4)
            return {};
        // The property holds left, right, top, bottom. Left and top become the position, the sums
        // of opposite sides the size: 1, 1, 20, 1 gives position (1, 20) and size 2 x 21.
        return QRect(int(extents[0]), int(extents[2]), int(extents[0] + extents[1]), int(extents[2] + extents[3]));
    }

    // A window manager names itself on the root window before it handles requests, and openbox drops
    // what arrives in between: ready once it answers a request.
    bool waitForWindowManager() const
    {
        // Never mapped: the request for frame extents is meant for windows that are not shown yet.
        const Window probe = XCreateSimpleWindow(m_display, root(), 0, 0, 10, 10, 0, 0, 0);
        const bool ready = waitUntil(
            [&] {
                XEvent request{};
                request.xclient.type = ClientMessage;
                request.xclient.window = probe;
                request.xclient.message_type = atom("_NET_REQUEST_FRAME_EXTENTS");
                request.xclient.format = 32;
                XSendEvent(m_display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
                XSync(m_display, False);
                // Goes by the four values rather than by the request having been sent, so a
                // dropped request just leads to another round.
                return cardinals(probe, "_NET_FRAME_EXTENTS").size() == 4;
            },
            15000);
        XDestroyWindow(m_display, probe);
        XSync(m_display, False);
        return ready;
    }

private:
    Display* m_display;
};

// Xlib's default error handler, which ends the process, while the object lives: an X error the list
// lets through would otherwise pass unseen (Qt's xcb plugin installs a handler that ignores them).
class StrictXErrors
{
public:
    // Passing null installs the default handler and returns the one it replaces, which the
    // destructor puts back. The handler counts for the whole process, not for one connection.
    StrictXErrors() : m_previous(XSetErrorHandler(nullptr)) {}
    ~StrictXErrors() { XSetErrorHandler(m_previous); }
    StrictXErrors(const StrictXErrors&) = delete;
    StrictXErrors& operator=(const StrictXErrors&) = delete;

private:
    XErrorHandler m_previous;
};

// Asks again every few milliseconds until the predicate holds or the time (10 s unless given) has passed:
// asking without a pause would keep the X server from the window manager the answer waits for.
template<typename Predicate>
bool poll(Predicate&& predicate, int timeoutMs = 10000)
{
    return waitUntil(
        [&] {
            if (predicate())
                return true;
            // Comes after the check, so a condition that already holds costs no pause.
            QThread::msleep(3);
            return false;
        },
        timeoutMs);
}

// Returns a copy, since callers pass a list that is gone at the end of the statement. An empty
// result means that the window is not listed, which waitUntilUnlisted waits for.
std::optional<DesktopWindowEntry> entryOf(const QList<DesktopWindowEntry>& entries, quint32 window)
{
    for (const DesktopWindowEntry& entry : entries) {
        if (entry.number == QVariant(window))
            return entry;
    }
    return std::nullopt;
}

// How many pixels of the image outside `covered` differ from `colour`, and how many of them have `other`.
struct Stray
{
    qsizetype differing = 0;
    qsizetype other = 0;
};
Stray strayPixels(const QImage& image, const QRegion& covered, QRgb colour, QRgb other)
{
    Stray stray;
    for (int y = 0; y < image.height(); ++y) {
        // Each row is read as 32-bit words and compared with the alpha byte included, so the image
        // must have a 32-bit format and opaque pixels must carry ff there.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The colour is compared first: with 1.6 million pixels in the largest image, the
            // slower region lookup is left to those that do not match.
            if (line[x] == colour || covered.contains(QPoint(x, y)))
                continue;
            ++stray.differing;
            // Counts a part of `differing`: it tells the covering window's content from other
            // wrong pixels.
            stray.other += line[x] == other ? 1 : 0;
        }
    }
    return stray;
}

QRegion regionOf(const QList<QRect>& rects)
{
    // A union, so rectangles that overlap do no harm, and an empty list gives an empty region.
    QRegion region;
    for (const QRect& rect : rects)
        region += rect;
    return region;
}

TEST(EwmhWindowListTerminated, OnlyAProcessThatIsGoneOrNoProcessAtAll)
{
    QProcess finished;
    finished.start(u"true"_s, {});
    ASSERT_TRUE(finished.waitForStarted(10000));
    // Taken before the wait for the end, because QProcess reports 0 once its process has finished.
    // That wait also reaps the child, so that no zombie keeps the number in use.
    const qint64 gone = finished.processId();
    ASSERT_TRUE(finished.waitForFinished(10000));
    struct Case
    {
        const char* name;
        qint64 processID;
        bool terminated;
    };
    // For kill(2), zero and negative numbers mean groups of processes rather than a single one, so
    // they must count as ended here. The last number is 2147483648: cut to 32 bits it would turn
    // into a negative one.
    const std::vector<Case> cases{
        {"this process", QCoreApplication::applicationPid(), false},
        {"init", 1, false},
        {"an ended child", gone, true},
        {"zero (our own process group)", 0, true},
        {"minus one (every process)", -1, true},
        {"negative (a process group)", -QCoreApplication::applicationPid(), true},
        {"beyond pid_t", qint64(std::numeric_limits<qint32>::max()) + 1, true},
    };
    EwmhWindowList list;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(list.isTerminated(row.processID), row.terminated);
    }
}

// Without a window manager the test names the clients itself.
class EwmhWindowListWithoutWindowManager : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(m_x.get(), nullptr); }
    void TearDown() override
    {
        // The root window keeps its properties after the test, and the next one must not find this
        // list.
        XDeleteProperty(m_x.get(), m_x.root(), m_x.atom("_NET_CLIENT_LIST_STACKING"));
        for (const Window window : m_windows)
            XDestroyWindow(m_x.get(), window);
        XSync(m_x.get(), False);
    }

    Window mappedWindow(const QRect& frame, unsigned long colour)
    {
        // With a border width of 0 the rectangle is exactly the window's content. The server fills
        // in the background colour itself, so the test needs no drawing and no expose events.
        const Window window = XCreateSimpleWindow(m_x.get(), m_x.root(), frame.x(), frame.y(), unsigned(frame.width()),
                                                  unsigned(frame.height()), 0, 0, colour);
        XMapWindow(m_x.get(), window);
        m_windows.push_back(window);
        return window;
    }

    // The order is the one the property prescribes, the front window last. The elements are long
    // because Xlib expects that for format 32.
    void setStacking(const std::vector<long>& bottomToTop)
    {
        XChangeProperty(m_x.get(), m_x.root(), m_x.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bottomToTop.data()), int(bottomToTop.size()));
        XSync(m_x.get(), False);
    }

    // Declared before the connection, so the strict handler is in place before it opens and until
    // it has closed.
    StrictXErrors m_strict;
    TestDisplay m_x;
    std::vector<Window> m_windows;
    EwmhWindowList m_list;
};

// The window is gone between the list and the reads: left out, and the process goes on.
TEST_F(EwmhWindowListWithoutWindowManager, LeavesOutAWindowGoneSinceTheList)
{
    // Not made by mappedWindow, which would record it for TearDown to destroy a second time.
    const Window gone = XCreateSimpleWindow(m_x.get(), m_x.root(), 0, 0, 200, 200, 0, 0, 0);
    XMapWindow(m_x.get(), gone);
    const Window live = mappedWindow({10, 20, 300, 200}, 0xd04020);
    // Both windows exist when the list is written; destroying one afterwards leaves its number
    // behind in the list.
    setStacking({long(live), long(gone)});
    XDestroyWindow(m_x.get(), gone);
    XSync(m_x.get(), False);

    const QList<DesktopWindowEntry> entries = m_list.onScreenWindows();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].number, QVariant(quint32(live)));
    EXPECT_EQ(entries[0].bounds, QVariant(QRectF(10, 20, 300, 200)));
    // A window without _NET_WM_PID has an invalid variant as owner, not 0, whereas a missing title
    // is an empty string.
    EXPECT_FALSE(entries[0].ownerProcessID.isValid());
    EXPECT_EQ(entries[0].name, QVariant(QString()));
    // Asks for the dead window directly, without the list in between. An X error that got through
    // would end the process under the strict handler.
    EXPECT_EQ(m_list.windowPixels(quint32(gone)), std::nullopt);
    const std::optional<DesktopWindowPixels> pixels = m_list.windowPixels(quint32(live));
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->image.size(), QSize(300, 200));
    EXPECT_EQ(pixels->image.pixel(150, 100), kChat);
}

// Beyond the read bound (1024 windows), the top end of the list, the front, is what counts.
TEST_F(EwmhWindowListWithoutWindowManager, ReadsTheFrontOfAListBeyondTheBound)
{
    const Window back = mappedWindow({0, 0, 100, 100}, 0);
    const Window front = mappedWindow({10, 20, 300, 200}, 0xd04020);
    // 1099 times the back window, then the front one at index 1099. A read of the first 1024
    // entries would miss the front window altogether.
    std::vector<long> stacking(1100, long(back));
    stacking.back() = long(front);
    setStacking(stacking);
    const QList<DesktopWindowEntry> entries = m_list.onScreenWindows();
    // Repeated numbers are not merged: the front window comes first and the back one fills the
    // other 1023 places.
    ASSERT_EQ(entries.size(), 1024);
    EXPECT_EQ(entries.front().number, QVariant(quint32(front)));
    EXPECT_EQ(entries.back().number, QVariant(quint32(back)));
}

TEST(EwmhWindowListWithoutDisplay, HasNothing)
{
    // Unset before the list is built, so the list never has a display to connect to.
    const ScopedEnvironmentVariable noDisplay("DISPLAY", std::nullopt);
    EwmhWindowList list;
    EXPECT_TRUE(list.onScreenWindows().isEmpty());
    EXPECT_EQ(list.windowPixels(0x400001), std::nullopt);
}

// Under openbox, with the windows of another process.
class EwmhWindowListTest : public ::testing::Test
{
protected:
    // Only starts openbox; SetUp waits for it before each test. The derived capture fixture forms
    // a suite of its own, so this runs again for it and starts a new instance.
    static void SetUpTestSuite()
    {
        s_openbox = std::make_unique<BackgroundProcess>();
        s_openbox->process().setStandardOutputFile(QProcess::nullDevice());
        s_openbox->process().setStandardErrorFile(QProcess::nullDevice());
        s_openbox->process().start(u"openbox"_s, {u"--sm-disable"_s});
    }
    static void TearDownTestSuite() { s_openbox.reset(); }

    void SetUp() override
    {
        ASSERT_NE(m_x.get(), nullptr);
        ASSERT_TRUE(s_openbox->process().waitForStarted());
        ASSERT_TRUE(m_x.waitForWindowManager()) << "openbox did not start";
        m_program = std::make_unique<ChatWindowProcess>(QStringLiteral(ZV_CHAT_WINDOW_PROGRAM));
        // A first command that has to succeed, so that a helper that does not work stops the test
        // here and not in the middle of a case.
        ASSERT_TRUE(m_program->run("sync")) << m_program->lastError().toStdString();
    }

    // A fatal failure leaves only this function: the calling test is marked as failed but goes on
    // with its next line.
    void run(ChatWindowProcess& program, const QByteArray& line)
    {
        ASSERT_TRUE(program.run(line)) << program.lastError().toStdString();
    }

    // The program's window, once the window manager lists it on screen.
    std::optional<DesktopWindowEntry> waitForEntry(quint32 window)
    {
        // Filled inside the predicate, so what is returned is the very entry that ended the wait.
        // After 10 seconds without one it is empty.
        std::optional<DesktopWindowEntry> entry;
        poll([&] { return (entry = entryOf(m_list.onScreenWindows(), window)).has_value(); });
        return entry;
    }
    bool waitUntilUnlisted(quint32 window)
    {
        return poll([&] { return !entryOf(m_list.onScreenWindows(), window); });
    }

    // The program's windows in the list's order.
    std::vector<quint32> order(const std::vector<quint32>& windows)
    {
        // Keeps the list's own order, not that of the argument, and skips other windows, so that
        // whatever else is on screen does not disturb the comparison.
        std::vector<quint32> listed;
        for (const DesktopWindowEntry& entry : m_list.onScreenWindows()) {
            const quint32 number = entry.number.value<quint32>();
            if (std::find(windows.cbegin(), windows.cend(), number) != windows.cend())
                listed.push_back(number);
        }
        return listed;
    }

    static std::unique_ptr<BackgroundProcess> s_openbox;
    StrictXErrors m_strict;
    TestDisplay m_x;
    std::unique_ptr<ChatWindowProcess> m_program;
    EwmhWindowList m_list;
};
std::unique_ptr<BackgroundProcess> EwmhWindowListTest::s_openbox;

// Commands are lines of text, so bytes that are not valid text travel in hexadecimal.
QByteArray hex(const QByteArray& bytes)
{
    return bytes.toHex();
}

TEST_F(EwmhWindowListTest, ReadsEachClientsValues)
{
    const qint64 programPid = m_program->processID();
    // Each character takes 3 bytes. Of 4096 bytes, 1365 characters fill 4095, and the last byte is
    // the start of a split character that has to be dropped; hence the 1365 characters expected
    // below.
    const QString longTitle = QString(1400, QChar(0x5F20)); // 4200 bytes in UTF-8
    struct Case
    {
        const char* name;
        // Commands for window "w" before it is mapped.
        QList<QByteArray> arrange;
        // Invalid where no usable number can be read, be it missing or in the wrong format. A
        // number that belongs to another process is passed on as it stands.
        QVariant processID;
        // 0 for ordinary windows and dialogs, 1 for those that type or state sets apart, among
        // them a window kept below.
        int layer;
        // Rows that set no title expect "w", the window's key; with _NET_WM_NAME deleted and no
        // WM_NAME written, an empty title is expected.
        QString title;
    };
    // In the row with invalid UTF-8 the literal is split before B, since B is a hexadecimal digit
    // and would otherwise belong to the escape. The byte ff is expected back as U+FFFD.
    const std::vector<Case> cases{
        {"an ordinary window", {"title w 张三"}, programPid, 0, u"张三"_s},
        {"no _NET_WM_PID", {"pid w none"}, {}, 0, u"w"_s},
        {"another process's number", {"pid w 4242"}, qint64(4242), 0, u"w"_s},
        {"_NET_WM_PID in 8-bit format", {"bytes w _NET_WM_PID CARDINAL " + hex("\x92\x10\0\0")}, {}, 0, u"w"_s},
        {"explicitly normal", {"type w NORMAL"}, programPid, 0, u"w"_s},
        {"a dialog", {"type w DIALOG"}, programPid, 0, u"w"_s},
        {"a private type before the standard one", {"type w KDE_OVERRIDE NORMAL"}, programPid, 0, u"w"_s},
        {"a utility window", {"type w UTILITY"}, programPid, 1, u"w"_s},
        {"a panel", {"type w DOCK"}, programPid, 1, u"w"_s},
        {"kept above", {"state w ABOVE"}, programPid, 1, u"w"_s},
        {"kept below", {"state w BELOW"}, programPid, 1, u"w"_s},
        {"invalid UTF-8 in the title",
         {"bytes w _NET_WM_NAME UTF8_STRING " + hex("A\xff"
                                                    "B")},
         programPid,
         0,
         u"A\uFFFDB"_s},
        {"a title beyond 4 KiB, cut before its split character",
         {"bytes w _NET_WM_NAME UTF8_STRING " + hex(longTitle.toUtf8())},
         programPid,
         0,
         longTitle.left(1365)},
        {"only WM_NAME, in Latin-1",
         {"delete w _NET_WM_NAME", "bytes w WM_NAME STRING " + hex("Caf\xe9")},
         programPid,
         0,
         u"Café"_s},
        {"_NET_WM_NAME of another type: WM_NAME",
         {"bytes w _NET_WM_NAME STRING " + hex("x"), "bytes w WM_NAME UTF8_STRING " + hex("李四")},
         programPid,
         0,
         u"李四"_s},
        {"no title at all", {"delete w _NET_WM_NAME"}, programPid, 0, QString()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The row's index moves each window on by 7 pixels: 100, 107, 114 and so on. Bounds left
        // over from an earlier row would therefore not match.
        const QPoint at(100 + 7 * int(&row - cases.data()), 80);
        const quint32 window = m_program->create("w", at.x(), at.y(), 320, 240, kChatColour);
        ASSERT_NE(window, 0u) << m_program->lastError().toStdString();
        // Runs before the window is mapped, because a window manager looks at type and state when
        // it takes a window on.
        for (const QByteArray& line : row.arrange)
            run(*m_program, line);
        run(*m_program, "map w");
        const std::optional<DesktopWindowEntry> entry = waitForEntry(window);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->ownerProcessID, row.processID);
        EXPECT_EQ(entry->layer, QVariant(row.layer));
        EXPECT_EQ(entry->name, QVariant(row.title));
        // Where openbox put the frame (at the position asked for), less its decoration.
        const QRect extents = m_x.frameExtents(window);
        EXPECT_EQ(entry->bounds, QVariant(QRectF(at.x() + extents.x(), at.y() + extents.y(), 320, 240)));
        run(*m_program, "destroy w");
        // The next row uses the key "w" again and must not start while this window is still
        // listed.
        ASSERT_TRUE(waitUntilUnlisted(window));
    }
}

TEST_F(EwmhWindowListTest, ListsOnlyWindowsOnScreen)
{
    struct Case
    {
        const char* name;
        // Given before the window is mapped; the commands in `after` follow once it has been
        // listed.
        QList<QByteArray> before;
        QList<QByteArray> after;
        // Hidden windows have no pixels to read either.
        bool hidden;
    };
    const std::vector<Case> cases{
        {"minimised", {}, {"iconify w"}, true},
        {"withdrawn", {}, {"unmap w"}, true},
        {"the desktop", {"type w DESKTOP"}, {}, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A visible window beside it shows when the list has caught up.
        const quint32 marker = m_program->create("marker", 0, 0, 200, 200, kCoverColour);
        const quint32 window = m_program->create("w", 100, 100, 400, 300, kChatColour);
        for (const QByteArray& line : row.before)
            run(*m_program, line);
        run(*m_program, "map w");
        // Rows that hide the window later must first see it listed, or its absence would prove
        // nothing. The desktop window is not expected in the list at any time, so waiting for it
        // would only run out.
        if (row.before.isEmpty()) {
            ASSERT_TRUE(waitForEntry(window));
        }
        for (const QByteArray& line : row.after)
            run(*m_program, line);
        // Mapped last: once the marker is listed, the list is newer than the commands that hid the
        // window.
        run(*m_program, "map marker");
        ASSERT_TRUE(waitForEntry(marker));
        EXPECT_TRUE(waitUntilUnlisted(window));
        // The desktop window is left out of the list but stays on screen, so nothing is claimed
        // about its pixels.
        if (row.hidden) {
            EXPECT_EQ(m_list.windowPixels(window), std::nullopt);
        }
        run(*m_program, "destroy w");
        run(*m_program, "destroy marker");
    }
}

TEST_F(EwmhWindowListTest, ListsFrontToBack)
{
    std::vector<quint32> windows;
    for (const QByteArray key : {"a", "b", "c"}) {
        // The windows start at x = 50, 90 and 130 and are 300 wide, so each overlaps the others.
        windows.push_back(m_program->create(key, 50 + 40 * int(windows.size()), 60, 300, 200, kChatColour));
        run(*m_program, "map " + key);
        // Waiting here before the next window is mapped makes the stacking follow the order of
        // creation.
        ASSERT_TRUE(waitForEntry(windows.back()));
    }
    const auto [a, b, c] = std::array<quint32, 3>{windows[0], windows[1], windows[2]};
    EXPECT_TRUE(poll([&] { return order(windows) == std::vector<quint32>{c, b, a}; })) << "newest first";
    // From c, b, a only the activated window moves to the front; the other two keep their order.
    run(*m_program, "activate a");
    EXPECT_TRUE(poll([&] { return order(windows) == std::vector<quint32>{a, c, b}; })) << "raised to the front";
}

TEST_F(EwmhWindowListTest, ReadsTheWindowsOwnPixels)
{
    // The size of the X screen, to which the expected image is clipped below; it has to agree with
    // the launcher's.
    const QRect screen(0, 0, 1920, 1080);
    struct Case
    {
        const char* name;
        // Where the chat window's frame goes; its client area is 1600 x 1000.
        QPoint at;
        // Commands once the chat window "chat" is listed; a window "cover" goes over it.
        QList<QByteArray> arrange;
        // In root coordinates: at least the cover's client area is reported covered, at most its frame.
        QRect mustCover;
        // A managed cover gets a frame: at (900, 20) with a border of 1 and a title bar of 20, its
        // content begins at (901, 40), and 900 x 1100 grows to 902 x 1121. An override-redirect
        // window has no frame, so both rectangles are equal.
        QRect mayCover;
        // False where no pixels at all may be returned, because the window is wholly covered or
        // minimised.
        bool visible = true;
    };
    const std::vector<Case> cases{
        {"on its own", {100, 40}, {}, {}, {}},
        {"partly off the screen", {1000, 40}, {}, {}, {}},
        {"half under another window",
         {100, 40},
         {"create cover 900 20 900 1100 " + kCoverColour, "map cover"},
         {901, 40, 900, 1100},
         {900, 20, 902, 1121}},
        {"under an override-redirect window",
         {100, 40},
         {"override cover 501 260 300 200 " + kCoverColour, "map cover"},
         {501, 260, 300, 200},
         {501, 260, 300, 200}},
        {"off the left edge, under an override-redirect window",
         {-300, 40},
         {"override cover 0 260 300 200 " + kCoverColour, "map cover"},
         {0, 260, 300, 200},
         {0, 260, 300, 200}},
        {"wholly covered", {100, 40}, {"override cover 0 0 1920 1080 " + kCoverColour, "map cover"}, {}, {}, false},
        {"minimised", {100, 40}, {"iconify chat"}, {}, {}, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const quint32 chat = m_program->create("chat", row.at.x(), row.at.y(), 1600, 1000, kChatColour);
        run(*m_program, "map chat");
        const std::optional<DesktopWindowEntry> entry = waitForEntry(chat);
        ASSERT_TRUE(entry);
        const QRect client = entry->bounds.toRectF().toRect();
        // openbox's theme: a 1-pixel border and a 20-pixel title bar.
        ASSERT_EQ(client, QRect(row.at + QPoint(1, 20), QSize(1600, 1000)));
        for (const QByteArray& line : row.arrange)
            run(*m_program, line);
        const bool covering = row.arrange.contains("map cover");
        // This first read is enough for rows without commands. With a cover, reading goes on until
        // a covered part is reported or, for a window wholly covered, nothing is returned any
        // more.
        std::optional<DesktopWindowPixels> pixels = m_list.windowPixels(chat);
        // openbox maps a managed cover in its own time; an iconified window leaves the list.
        if (covering)
            poll([&] { return !(pixels = m_list.windowPixels(chat)) || !pixels->covered.isEmpty(); });
        // The window may still have been on screen at the first read, so the pixels are read again
        // once it has left the list.
        if (row.arrange.contains("iconify chat")) {
            ASSERT_TRUE(waitUntilUnlisted(chat));
            pixels = m_list.windowPixels(chat);
        }

        ASSERT_EQ(pixels.has_value(), row.visible);
        if (pixels) {
            // The image holds only the part on screen. A frame at x = 1000 puts the content at
            // 1001, which leaves 1920 - 1001 = 919 columns; one at -300 puts it at -299, which
            // leaves 1301.
            const QRect onScreen = client.intersected(screen);
            // Clips a rectangle in root coordinates to the visible part and counts it from the
            // image's corner. For the half-covered row, (901, 40) with 900 x 1100 against content
            // at (101, 60) gives (800, 0) with 800 x 1000. Rows without a cover have a null
            // rectangle and get an empty region.
            const auto inImage = [&](const QRect& root) {
                return QRegion(root.intersected(onScreen).translated(-onScreen.topLeft()));
            };
            EXPECT_EQ(pixels->image.size(), onScreen.size());
            const QRegion covered = regionOf(pixels->covered);
            // The lower bound: nothing of the cover's content may be missing from the report. The
            // next check is the upper bound, so that visible parts are not reported as covered.
            EXPECT_EQ(covered.intersected(inImage(row.mustCover)), inImage(row.mustCover));
            EXPECT_EQ(covered.subtracted(inImage(row.mayCover)), QRegion());
            const Stray stray = strayPixels(pixels->image, covered, kChat, kCover);
            EXPECT_EQ(stray.differing, 0);
            EXPECT_EQ(stray.other, 0);
        }
        run(*m_program, "destroy chat");
        if (covering)
            run(*m_program, "destroy cover");
        ASSERT_TRUE(waitUntilUnlisted(chat));
    }
}

TEST_F(EwmhWindowListTest, UnderACompositingManagerCoveredPartsAreTheWindowsOwn)
{
    // A helper process of its own, beside the one that owns the windows. It lives until the end of
    // the test, so compositing is on when the pixels are read.
    ChatWindowProcess compositor(QStringLiteral(ZV_CHAT_WINDOW_PROGRAM));
    run(compositor, "composite");
    const quint32 chat = m_program->create("chat", 100, 40, 1600, 1000, kChatColour);
    run(*m_program, "map chat");
    ASSERT_TRUE(waitForEntry(chat));
    const quint32 cover = m_program->create("cover", 900, 20, 900, 1100, kCoverColour);
    run(*m_program, "map cover");
    ASSERT_TRUE(waitForEntry(cover));
    // Not waited for in the list: a window manager leaves override-redirect windows alone and
    // would not list it.
    run(*m_program, "override overlay 501 260 300 200 " + kCoverColour);
    run(*m_program, "map overlay");

    const std::optional<DesktopWindowPixels> pixels = m_list.windowPixels(chat);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->image.size(), QSize(1600, 1000));
    // Compositing keeps each window's content in storage of its own, so the parts under the other
    // two windows can be read as well. The check below therefore leaves out no region.
    EXPECT_TRUE(pixels->covered.isEmpty());
    const Stray stray = strayPixels(pixels->image, {}, kChat, kCover);
    EXPECT_EQ(stray.differing, 0);
}

TEST_F(EwmhWindowListTest, AWindowGoneBeforeItsPixelsAreReadGivesNothing)
{
    const quint32 chat = m_program->create("chat", 100, 40, 600, 400, kChatColour);
    run(*m_program, "map chat");
    ASSERT_TRUE(waitForEntry(chat));
    run(*m_program, "destroy chat");
    EXPECT_EQ(m_list.windowPixels(chat), std::nullopt);
    // Asked once, without polling: openbox may still name the window in its list, and the entry
    // has to be left out all the same.
    EXPECT_FALSE(entryOf(m_list.onScreenWindows(), chat));
    // The connection still serves.
    const quint32 next = m_program->create("next", 100, 40, 600, 400, kChatColour);
    run(*m_program, "map next");
    ASSERT_TRUE(waitForEntry(next));
    EXPECT_TRUE(m_list.windowPixels(next));
}

// The display is readable: the capture is allowed.
class GrantedPermissions : public PermissionProbe
{
public:
    SystemPermissions probe() override { return {}; }
    bool screenCaptureAuthorized() override { return true; }
};

// The chat capture over the real window list and front application.
class ChatCaptureTest : public EwmhWindowListTest
{
protected:
    // Maps the window and waits until the window manager has made it the active one.
    bool showInFront(const QByteArray& key, quint32 window)
    {
        if (!m_program->run("map " + key))
            return false;
        // A busy openbox can let an early activation request pass unanswered, and on a loaded machine has
        // taken more than 10 s to focus a new window: ask again now and then, for up to 20 s.
        QElapsedTimer sinceAsked;
        return poll(
            [&] {
                const std::optional<RunningApplication> front = m_front.frontmostApplication();
                if (front && front->windowID == window)
                    return true;
                if (!sinceAsked.isValid() || sinceAsked.elapsed() > 200) {
                    // The result is not looked at: if the command fails, the loop asks again, and
                    // in the end the wait runs out.
                    m_program->run("activate " + key);
                    sinceAsked.start();
                }
                return false;
            },
            20000);
    }

    // Turns the exception into a value, so that a test can compare success and each kind of
    // failure in the same way.
    std::variant<ChatWindowTarget, DoverevidError::Kind> targetOfFront()
    {
        try {
            return m_capture.target(m_front.frontmostApplication());
        } catch (const DoverevidError& error) {
            return error.kind();
        }
    }

    EwmhFrontApplication m_front;
    GrantedPermissions m_permissions;
    // Takes pointers to the other members, so it has to be declared after them: it is then built
    // last and destroyed first.
    ChatWindowCapture m_capture{&m_list, &m_front, &m_permissions};
};

TEST_F(ChatCaptureTest, RecognisesEachMessengersLinuxClientsByTheirWindowClass)
{
    struct Row
    {
        const char* name;
        // WM_CLASS: instance and class.
        QByteArray instance;
        QByteArray windowClass;
        // Empty for a program that is no messenger; the capture must then refuse it as an
        // unsupported application.
        std::optional<QString> messenger;
    };
    // The spelling of instance and class differs in upper and lower case between rows, sometimes
    // within one. In the row named by the instance alone, the class names only Wine, so the
    // instance has to decide.
    const std::vector<Row> rows{
        {"WeChat", "wechat", "wechat", u"微信"_s},
        {"WeChat under Wine", "wechat.exe", "WeChat.exe", u"微信"_s},
        {"Electronic WeChat", "electronic-wechat", "electronic-wechat", u"微信"_s},
        {"WeCom under Wine", "wxwork.exe", "WXWork.exe", u"企业微信"_s},
        {"WeCom", "wecom", "WeCom", u"企业微信"_s},
        {"Feishu", "feishu", "Feishu", u"飞书"_s},
        {"Feishu's package", "bytedance-feishu", "Bytedance-feishu", u"飞书"_s},
        {"Lark", "lark", "Lark", u"飞书"_s},
        {"Lark's package", "bytedance-lark", "Bytedance-lark", u"飞书"_s},
        {"DingTalk", "dingtalk", "DingTalk", u"钉钉"_s},
        {"DingTalk's package", "com.alibabainc.dingtalk", "com.alibabainc.dingtalk", u"钉钉"_s},
        {"named by the instance alone", "wechat.exe", "Wine", u"微信"_s},
        {"a terminal", "xterm", "XTerm", std::nullopt},
        {"the test's own chat class", "chat", "ChatWindow", std::nullopt},
    };
    const qint32 pid = qint32(m_program->processID());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const quint32 window = m_program->create("w", 100, 80, 640, 480, kChatColour);
        ASSERT_NE(window, 0u) << m_program->lastError().toStdString();
        run(*m_program, "class w " + row.instance + ' ' + row.windowClass);
        run(*m_program, "title w 张三");
        // The target is taken from the active window, so asking earlier could judge the window
        // that was in front before.
        ASSERT_TRUE(showInFront("w", window)) << "the window never became active";
        const std::variant<ChatWindowTarget, DoverevidError::Kind> target = targetOfFront();
        if (row.messenger) {
            EXPECT_EQ(target, (std::variant<ChatWindowTarget, DoverevidError::Kind>(
                                  ChatWindowTarget{pid, window, *row.messenger, u"张三"_s})));
            // Looks for a target without insisting on one: if the comparison above has failed, the
            // row still ends in order and the window is destroyed.
            if (const auto* found = std::get_if<ChatWindowTarget>(&target)) {
                EXPECT_NO_THROW(m_capture.validate(*found));
            }
        } else {
            EXPECT_EQ(target, (std::variant<ChatWindowTarget, DoverevidError::Kind>(
                                  DoverevidError::Kind::unsupportedApplication)));
        }
        run(*m_program, "destroy w");
        ASSERT_TRUE(waitUntilUnlisted(window));
    }
}

// A translucent chat window: its transparent parts are sent white, as on a white page, not black.
TEST_F(ChatCaptureTest, TransparentPartsOfAnARGBWindowAreSentWhite)
{
    // Premultiplied: opaque red, half-transparent red, and nothing at all in the background.
    constexpr quint32 kOpaque = 0xffd04020;
    // The opaque red with each channel scaled by 80/ff: d0 becomes 68, 40 becomes 20 and 20
    // becomes 10.
    constexpr quint32 kHalf = 0x80682010;
    // 0 stands for a failed command, which the next check reports with the helper's own message.
    const quint32 chat = [&] {
        const std::optional<QByteArray> id = m_program->command("argb chat 100 40 600 400 00000000");
        return id ? id->toUInt() : 0u;
    }();
    ASSERT_NE(chat, 0u) << m_program->lastError().toStdString();
    // Without a messenger's class the capture would refuse the window before it read a pixel.
    run(*m_program, "class chat wechat wechat");
    ASSERT_TRUE(showInFront("chat", chat)) << "the window never became active";
    // Painted only once the window is shown, as X need not keep what is drawn to an unmapped one.
    // The right half becomes opaque and the top left corner half-transparent; the rest keeps its
    // empty background.
    run(*m_program, "paint chat 300 0 300 400 " + QByteArray::number(kOpaque, 16));
    run(*m_program, "paint chat 0 0 150 100 " + QByteArray::number(kHalf, 16));

    // Premultiplied words as the X server keeps them, whatever the image's format.
    const auto word = [](const QImage& image, int x, int y) {
        return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
    };
    QImage image;
    ASSERT_TRUE(poll([&] {
        const std::optional<DesktopWindowPixels> pixels = m_list.windowPixels(chat);
        if (!pixels)
            return false;
        image = pixels->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // The size is checked first, because reading the word at (450, 200) from a smaller image
        // would run past its data.
        return image.size() == QSize(600, 400) && word(image, 450, 200) == kOpaque;
    })) << "the window's pixels never showed what was painted";
    // This point lies below the painted corner and left of the opaque half, so it must still be
    // fully transparent.
    EXPECT_EQ(word(image, 150, 300), 0u) << "the window's alpha was dropped";
    EXPECT_EQ(word(image, 50, 50), kHalf);

    const ChatWindowTarget target = m_capture.target(m_front.frontmostApplication());
    const TaskOutcome<ChatContextSnapshot> outcome = runTask(m_capture.capture(target));
    ASSERT_TRUE(outcome.value) << "the capture failed";
    // JPEG has no alpha channel, so the transparent parts must have been given a colour before the
    // image was encoded.
    const QImage sent = QImage::fromData(outcome.value->imageData, "JPEG");
    ASSERT_EQ(sent.size(), QSize(600, 400));
    // JPEG moves colours a little.
    const auto near = [](QColor actual, QColor expected) {
        // Allows 8 per channel either way. For the half-transparent corner, white adds 255 x 127 /
        // 255 = 127 to each premultiplied channel, so 104, 32, 16 become 231, 159, 143. Laid over
        // black they would stay as they are, far outside the tolerance.
        return std::abs(actual.red() - expected.red()) <= 8 && std::abs(actual.green() - expected.green()) <= 8 &&
               std::abs(actual.blue() - expected.blue()) <= 8;
    };
    EXPECT_TRUE(near(sent.pixelColor(150, 300), QColor(255, 255, 255)))
        << "transparent: " << sent.pixelColor(150, 300).name().toStdString();
    EXPECT_TRUE(near(sent.pixelColor(450, 200), QColor(0xd0, 0x40, 0x20)))
        << "opaque: " << sent.pixelColor(450, 200).name().toStdString();
    // Half of the red over half of the white.
    EXPECT_TRUE(near(sent.pixelColor(50, 50), QColor(0x68 + 127, 0x20 + 127, 0x10 + 127)))
        << "half-transparent: " << sent.pixelColor(50, 50).name().toStdString();
}

} // namespace
