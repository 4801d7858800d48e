// The text injector against programs known by the program behind their window rather than by its class alone, and
// against programs that can't take a dictation from the clipboard, or not every dictation, under openbox. zutty pastes
// the clipboard on Ctrl+Shift+V, termit on Shift+Insert, and sakura on Ctrl+Shift+V also under a class the user gave
// it. xterm (under any class) and mlterm paste only the primary selection: they get no key, the clipboard keeps the
// earlier contents, and the dictation waits on the primary selection for the middle button. xedit and nedit never ask
// for UTF-8 and take Latin-1 text alone: a dictation Latin-1 can't hold is not given to them at all, rather than
// turned into question marks (no key; the clipboard and the primary selection stay as they were), and the injection
// says so at once. One Latin-1 can hold goes to xedit on the primary selection, to nedit on the clipboard with Ctrl+V.
// The earlier clipboard is another program's (a paste_target).
#include "platform/keyboard/TextInjectionError.h"
#include "platform/keyboard/TextInjector.h"

#include "support/TestSupport.h"

#include "RealTargetsFixture.h"
#include "platform/x11/X11TestSupport.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::Literals::StringLiterals;

using namespace realtargets;

namespace {

using Code = TextInjectionError::Code;

// The window's WM_NAME: nedit sets no _NET_WM_NAME.
QString wmName(quint32 window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XTextProperty name{};
    QString found;
    if (XGetWMName(display, window, &name) && name.value) {
        found = QString::fromLatin1(reinterpret_cast<const char*>(name.value), qsizetype(name.nitems));
        XFree(name.value);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found;
}

// For a wait on something each look at which is a connection to the X server, which serves the paste meanwhile:
// looked at every 20 ms at most.
template<typename Predicate>
auto lookingEvery20Ms(Predicate predicate)
{
    return [predicate, sinceLook = QElapsedTimer(), seen = false]() mutable {
        if (!sinceLook.isValid() || sinceLook.elapsed() >= 20) {
            seen = predicate();
            sinceLook.start();
        }
        return seen;
    };
}

// The shell command a terminal runs: `cat` into the file, without line editing, so that each byte the terminal gets
// goes to the file at once (the dictation has no line end). The file appears once the terminal's line settings are
// made.
QStringList catInto(const QString& file)
{
    return {u"sh"_s, u"-c"_s, u"stty -icanon; exec cat >\"$1\""_s, u"sh"_s, file};
}

// The same as one command line, for terminals that split it as a shell does (termit's -e, sakura's -x). The file
// is a temporary one of ours, with no quote in its path.
QString catCommandLine(const QString& file)
{
    return u"sh -c 'stty -icanon; exec cat >\"$1\"' sh '%1'"_s.arg(file);
}

bool hasControlCharacter(const QByteArray& bytes)
{
    return std::any_of(bytes.cbegin(), bytes.cend(), [](char byte) { return uchar(byte) < 0x20; });
}

const Formats earlier{{u"text/plain"_s, "用户原来复制的 earlier"_ba},
                      {u"text/html"_s, "<i>用户原来复制的 earlier</i>"_ba}};

// Another X client, on a connection of its own served from the event loop: it owns the primary selection with a text
// of its own (the user's earlier selection in another program), and sees a program's windows take in the answer to
// the selection they asked for, whoever gave it.
class SelectionBystander
{
public:
    SelectionBystander() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_targets = XInternAtom(m_display, "TARGETS", False);
        m_utf8String = XInternAtom(m_display, "UTF8_STRING", False);
        m_text = XInternAtom(m_display, "TEXT", False);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { handleEvents(); });
    }
    ~SelectionBystander()
    {
        m_notifier.reset();
        if (m_display)
            XCloseDisplay(m_display);
    }
    SelectionBystander(const SelectionBystander&) = delete;
    SelectionBystander& operator=(const SelectionBystander&) = delete;

    // `text` is ASCII: every kind of text it is asked for holds the same bytes.
    bool ownPrimary(const QByteArray& text)
    {
        if (!m_display)
            return false;
        m_selected = text;
        XSetSelectionOwner(m_display, XA_PRIMARY, m_window, CurrentTime);
        return ownsPrimary();
    }

    bool ownsPrimary()
    {
        if (!m_display)
            return false;
        const bool owns = XGetSelectionOwner(m_display, XA_PRIMARY) == m_window;
        // A round trip reads what came meanwhile into Xlib's queue, where the socket no longer tells of it.
        handleEvents();
        return owns;
    }

    // From now on, the windows under `toplevel` (those its widgets ask for selections from).
    void watchTakeIns(quint32 toplevel)
    {
        if (!m_display)
            return;
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        selectPropertyChangesBelow(Window(toplevel));
        XSync(m_display, False);
        XSetErrorHandler(previous);
        handleEvents();
    }

    // How many answers a watched window took in. Xt fetches one from a property `_XT_SELECTION_<n>` of the asking
    // widget's window and deletes it as it reads, before its widget inserts the text and handles any later event.
    int takeIns() const { return m_takeIns; }

private:
    void selectPropertyChangesBelow(Window window)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, window, &root, &parent, &children, &count))
            return;
        for (unsigned int i = 0; i < count; ++i) {
            XSelectInput(m_display, children[i], PropertyChangeMask);
            selectPropertyChangesBelow(children[i]);
        }
        if (children)
            XFree(children);
    }

    void handleEvents()
    {
        while (XPending(m_display)) {
            XEvent event{};
            XNextEvent(m_display, &event);
            if (event.type == SelectionRequest)
                answer(event.xselectionrequest);
            else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete &&
                     isXtSelectionProperty(event.xproperty.atom))
                ++m_takeIns;
        }
    }

    bool isXtSelectionProperty(Atom atom)
    {
        char* name = XGetAtomName(m_display, atom);
        const bool xt = name && QByteArray(name).startsWith("_XT_SELECTION_");
        if (name)
            XFree(name);
        return xt;
    }

    void answer(const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = m_display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // An asker that names no property is an old one: the target is its property.
        const Atom property = request.property != None ? request.property : request.target;
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (request.selection == XA_PRIMARY && request.owner == m_window) {
            if (request.target == m_targets) {
                const Atom targets[] = {m_targets, m_utf8String, XA_STRING, m_text};
                XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(targets), int(std::size(targets)));
                reply.property = property;
            } else if (request.target == m_utf8String || request.target == XA_STRING || request.target == m_text) {
                XChangeProperty(m_display, request.requestor, property,
                                request.target == m_utf8String ? m_utf8String : XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(m_selected.constData()), int(m_selected.size()));
                reply.property = property;
            }
        }
        XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        // The asker may be gone.
        XSync(m_display, False);
        XSetErrorHandler(previous);
    }

    Display* const m_display;
    Window m_window = 0;
    Atom m_targets = 0;
    Atom m_utf8String = 0;
    Atom m_text = 0;
    QByteArray m_selected;
    int m_takeIns = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

struct TerminalRow
{
    const char* name;
    QString program;
    // Its arguments for running `cat` into the file.
    std::function<QStringList(const QString& file)> arguments;
};

void PrintTo(const TerminalRow& row, std::ostream* os)
{
    *os << row.name;
}

std::string rowName(const testing::TestParamInfo<TerminalRow>& info)
{
    return info.param.name;
}

class RealProgramsFixture : public RealTargetsFixture
{
protected:
    // openbox says it runs (its check window is up) before it handles windows: a window mapped in its first moments
    // stays unmapped for good (here the first one every time, and on a loaded machine the first test's program window
    // with it, which then never came forward). A window of our own is mapped, anew every half second, until openbox
    // puts it in a frame of its own, and then goes.
    static void SetUpTestSuite()
    {
        RealTargetsFixture::SetUpTestSuite();
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        const auto framed = [&] {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            const bool queried = XQueryTree(display, probe, &root, &parent, &children, &count);
            if (children)
                XFree(children);
            return queried && parent != root;
        };
        QElapsedTimer sinceMapped;
        const bool taken = waitUntil(
            [&] {
                if (framed())
                    return true;
                if (!sinceMapped.isValid() || sinceMapped.elapsed() >= 500) {
                    XUnmapWindow(display, probe);
                    XMapWindow(display, probe);
                    XFlush(display);
                    sinceMapped.start();
                }
                return false;
            },
            30000);
        EXPECT_TRUE(taken) << "the window manager took no window";
        XDestroyWindow(display, probe);
        XCloseDisplay(display);
    }

    // As targetFrontWindowOf, for a program whose windows carry no process id (no _NET_WM_PID): its window is the one
    // in front with its class, and the process behind it, where the desktop tells it, is the program's.
    bool targetFrontWindowOfClass(const ApplicationUnderTest& application, const QString& windowClass, int timeoutMs)
    {
        std::optional<RunningApplication> found;
        const bool front = waitUntil(
            [&] {
                found = m_frontApplication.frontmostApplication();
                return (found && found->bundleIdentifier == windowClass &&
                        (found->processID == 0 || application.includes(found->processID))) ||
                       !application.running();
            },
            timeoutMs);
        if (!front || !application.running()) {
            ADD_FAILURE() << "in front: " << (found ? found->bundleIdentifier.toStdString() : "nothing");
            return false;
        }
        m_injector->setTargetApplication(found);
        return true;
    }

    // The injection ends `bound` after `since` at the latest.
    static void expectEndsWithin(const TaskOutcome<void>& outcome, const QElapsedTimer& since,
                                 std::chrono::milliseconds bound)
    {
        // Where `since` is the keystroke's, it comes after the injection's waits for the target.
        waitUntil([&] { return since.isValid() || outcome.finished; },
                  ms(TextInjector::activationWait + TextInjector::takeInLimit + TextInjector::modifierReleaseLimit +
                     loadedMachineRoom));
        if (!since.isValid()) {
            ADD_FAILURE() << "no key was sent; the injection: " << endingOf(outcome);
            return;
        }
        // Looked at a while past the bound, to tell late from never.
        const bool finished = waitUntil([&] { return outcome.finished; }, ms(bound) + 5000);
        const qint64 endedAfter = since.elapsed();
        ASSERT_TRUE(finished) << "the injection did not end";
        EXPECT_LE(endedAfter, bound.count()) << "the injection ended late";
    }

    // The clipboard holds the earlier contents, and its owner is still the program that copied them: it served
    // the reading.
    void expectEarlierClipboardKept(const char* when)
    {
        EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard()) << when << ", the injector owns the clipboard";
        const int served = m_owner.served();
        const std::optional<Formats> seen = clipboardSeenFromElsewhere();
        EXPECT_TRUE(seen == earlier) << when << ", the clipboard's text: "
                                     << seen.value_or(Formats()).value(u"text/plain"_s).toStdString();
        EXPECT_TRUE(waitUntil([&] { return m_owner.served() > served; }, 10000))
            << when << ", the earlier owner did not serve the clipboard";
    }

    // A program that pastes only the primary selection: no key went, so the injection ends without waiting for a
    // reading, once a clipboard manager that synchronizes the selections had its time to; the clipboard is untouched
    // and the dictation is on the primary selection.
    void expectSelectionOnly(const TimedPaste& paste, const QElapsedTimer& sinceStart, const QString& dictation)
    {
        expectEndsWithin(*paste.outcome, sinceStart,
                         TextInjector::activationWait + TextInjector::selectionSyncWait + loadedMachineRoom);
        EXPECT_EQ(endingOf(*paste.outcome), "selectionOnly");
        EXPECT_FALSE(paste.sinceKeystroke->isValid()) << "a key was sent";
        expectEarlierClipboardKept("right after the injection");
        EXPECT_EQ(primarySelectionText().value_or("(nothing)").toStdString(), dictation.toUtf8().toStdString());
    }

    // Waits for what typed keys do in a terminal. zutty leaves the key events it read while drawing unhandled until
    // another event reaches it (here the last keys of a typed word stayed so in about one word in twelve): the
    // pointer moving over the window, which does nothing in a terminal, is such an event.
    template<typename Predicate>
    static bool waitForKeys(quint32 window, int timeoutMs, Predicate&& predicate)
    {
        QElapsedTimer sinceMove;
        sinceMove.start();
        int moves = 0;
        return waitUntil(
            [&] {
                if (predicate())
                    return true;
                if (sinceMove.elapsed() >= 500) {
                    runProgram(u"xdotool"_s, {u"mousemove"_s, u"--window"_s, QString::number(window), u"30"_s,
                                              QString::number(30 + ++moves % 2)});
                    sinceMove.start();
                }
                return false;
            },
            timeoutMs);
    }

    // Once the injection has run, the marker typed into the terminal in front comes after any key it sent: the file
    // then holds `before`, the marker and nothing else.
    void typeMarker(const QString& file, quint32 window, const QByteArray& before)
    {
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        xdotool({u"type"_s, QString::fromLatin1(marker)});
        EXPECT_TRUE(waitForKeys(window, 10000, [&] { return contentsOf(file).endsWith(marker); }))
            << "the marker did not arrive";
        // As std::string, which the test's output shows with control characters spelt out.
        EXPECT_EQ(contentsOf(file).toStdString(), QByteArray(before + marker).toStdString());
    }

    // Ctrl+C ends cat, and the terminal with it; the whole file is then `expected`.
    void endCat(ApplicationUnderTest& terminal, const QString& file, quint32 window, const QByteArray& expected)
    {
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        xdotool({u"key"_s, u"ctrl+c"_s});
        ASSERT_TRUE(waitForKeys(window, 15000, [&] { return !terminal.running(); })) << "cat did not end";
        const QByteArray whole = contentsOf(file);
        EXPECT_EQ(whole.toStdString(), expected.toStdString());
        EXPECT_FALSE(whole.contains("earlier")) << "the earlier clipboard was pasted";
        EXPECT_FALSE(hasControlCharacter(whole)) << "a control character reached the program";
    }

    const QByteArray marker = "zv-marker";
};

class PastingTerminal : public RealProgramsFixture, public testing::WithParamInterface<TerminalRow>
{
};

class SelectionOnlyTerminal : public RealProgramsFixture, public testing::WithParamInterface<TerminalRow>
{
};

} // namespace

// The terminal pastes the clipboard on the key of its program: `cat` gets the dictation and nothing else (a wrong key
// would write ^V, or paste the primary selection), the injection says so, and the earlier clipboard comes back once
// the terminal has read the text.
TEST_P(PastingTerminal, CatGetsTheDictationAndTheEarlierClipboardComesBack)
{
    const TerminalRow& row = GetParam();
    const QString dictation = u"终端里的口述 dictation"_s;
    const QByteArray pasted = dictation.toUtf8();
    const QString file = m_home.filePath(u"cat.txt"_s);
    ApplicationUnderTest terminal(row.program, row.arguments(file), programEnvironment(m_home.path()));
    ASSERT_TRUE(targetFrontWindowOf(terminal, 30000))
        << row.name << "'s window did not come forward: " << terminal.errorLines().join('\n').left(4000).toStdString();
    const quint32 window = m_injector->targetApplication()->windowID;
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(file) || !terminal.running(); }, 30000))
        << "cat did not start";
    ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
    ASSERT_TRUE(ownerCopies(earlier));

    const TimedPaste paste = injectTimed(dictation);
    expectShownThenBack(
        paste, [&] { return contentsOf(file).size() >= pasted.size(); }, earlier);
    expectEndsWithin(*paste.outcome, *paste.sinceKeystroke, TextInjector::restoreLimit + loadedMachineRoom);
    EXPECT_EQ(endingOf(*paste.outcome), "pasted");

    typeMarker(file, window, pasted);
    endCat(terminal, file, window, pasted + marker);
}

INSTANTIATE_TEST_SUITE_P(
    ProgramsKey, PastingTerminal,
    testing::Values(
        // Its default font (9x18) is not among the fonts it searches.
        TerminalRow{"zutty", u"zutty"_s,
                    [](const QString& file) {
                        return QStringList{u"-quiet"_s, u"-font"_s, u"DejaVuSansMono"_s, u"-e"_s} + catInto(file);
                    }},
        TerminalRow{"termit", u"termit"_s,
                    [](const QString& file) {
                        return QStringList{u"-e"_s, catCommandLine(file)};
                    }},
        TerminalRow{"sakuraUnderTheClassDropdown", u"sakura"_s,
                    [](const QString& file) {
                        return QStringList{u"--class=Dropdown"_s, u"-x"_s, catCommandLine(file)};
                    }}),
    rowName);

// The terminal pastes only the primary selection: it gets no key (Ctrl+V and Ctrl+Shift+V would write ^V to cat,
// Shift+Insert would paste the primary selection), the clipboard keeps the earlier contents with their owner, and the
// dictation waits on the primary selection, where the middle button pastes it.
TEST_P(SelectionOnlyTerminal, GetsNoKeyAndTheMiddleButtonPastesTheDictation)
{
    const TerminalRow& row = GetParam();
    const QString dictation = u"终端里的口述 dictation"_s;
    const QString file = m_home.filePath(u"cat.txt"_s);
    ApplicationUnderTest terminal(row.program, row.arguments(file), programEnvironment(m_home.path()));
    ASSERT_TRUE(targetFrontWindowOf(terminal, 30000))
        << row.name << "'s window did not come forward: " << terminal.errorLines().join('\n').left(4000).toStdString();
    const quint32 window = m_injector->targetApplication()->windowID;
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(file) || !terminal.running(); }, 30000))
        << "cat did not start";
    ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
    ASSERT_TRUE(ownerCopies(earlier));

    QElapsedTimer sinceStart;
    sinceStart.start();
    expectSelectionOnly(injectTimed(dictation), sinceStart, dictation);

    typeMarker(file, window, {});
    ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
    xdotool({u"mousemove"_s, u"--window"_s, QString::number(window), u"40"_s, u"40"_s, u"click"_s, u"2"_s});
    const QByteArray expected = marker + dictation.toUtf8();
    EXPECT_TRUE(waitUntil([&] { return contentsOf(file).size() >= expected.size(); }, 10000))
        << "the middle button pasted nothing";
    expectEarlierClipboardKept("after the middle button");
    endCat(terminal, file, window, expected);
}

INSTANTIATE_TEST_SUITE_P(
    PrimarySelectionOnly, SelectionOnlyTerminal,
    testing::Values(
        TerminalRow{"xterm", u"xterm"_s, [](const QString& file) { return QStringList{u"-e"_s} + catInto(file); }},
        TerminalRow{"xtermUnderTheClassFoo", u"xterm"_s,
                    [](const QString& file) {
                        return QStringList{u"-class"_s, u"Foo"_s, u"-e"_s} + catInto(file);
                    }},
        TerminalRow{"mlterm", u"mlterm"_s, [](const QString& file) { return QStringList{u"-e"_s} + catInto(file); }}),
    rowName);

// xedit pastes only the primary selection (its Ctrl+V moves a page on), and never asks for UTF-8: it gets no key, the
// clipboard keeps the earlier contents with their owner, and only a dictation Latin-1 can hold goes on the primary
// selection. Debian's xedit runs its text widget non-international: it asks for TEXT, COMPOUND_TEXT, then STRING, and
// inserts the bytes of the first answer unconverted; Qt answers TEXT with Latin-1 bytes (a "?" for each character
// Latin-1 lacks). Its middle button inserts at the cursor, not at the pointer. The primary selection is first another
// client's, whose text the middle button pastes where the dictation is not given. Each row reads the buffer and the
// cursor through a marker typed at the cursor and a save with xedit's own keys; nothing else may tell it to close: it
// quits on any WM_PROTOCOLS message. One xedit serves every row.
TEST_F(RealProgramsFixture, XeditGetsNoKeyAndOnlyALatinOneDictationOnThePrimarySelection)
{
    struct Row
    {
        const char* name;
        QString dictation;
        // Else it is not given (cannotTakeText) and the earlier selection stays.
        bool onTheSelection;
    };
    const Row rows[] = {
        {"Chinese and ASCII", u"编辑器里的口述 dictation"_s, false},
        {"Latin-1", u"Diktat für xedit, déjà vu"_s, true},
    };
    const QByteArray earlierSelection = "selected earlier in another program";
    const QString file = m_home.filePath(u"xedit.txt"_s);
    QByteArray lines;
    for (int line = 1; line <= 200; ++line)
        lines += "line " + QByteArray::number(line) + " of the file\n";
    {
        QFile created(file);
        ASSERT_TRUE(created.open(QIODevice::WriteOnly) && created.write(lines) == lines.size());
    }
    SelectionBystander bystander;
    ApplicationUnderTest xedit(u"xedit"_s, {file}, programEnvironment(m_home.path()));
    ASSERT_TRUE(targetFrontWindowOfClass(xedit, u"Xedit"_s, 30000))
        << "xedit's window did not come forward: " << xedit.errorLines().join('\n').left(4000).toStdString();
    const quint32 window = m_injector->targetApplication()->windowID;
    // To the end of the fourth line: a page on would be lines away.
    xdotool({u"key"_s, u"ctrl+n"_s, u"ctrl+n"_s, u"ctrl+n"_s, u"ctrl+e"_s});

    QByteArray expected = lines;
    qsizetype cursor = expected.indexOf("line 4 of the file") + qsizetype(qstrlen("line 4 of the file"));
    int rowNumber = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray rowMarker = marker + '-' + QByteArray::number(++rowNumber);
        ASSERT_TRUE(bystander.ownPrimary(earlierSelection));
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        ASSERT_TRUE(ownerCopies(earlier));

        QElapsedTimer sinceStart;
        sinceStart.start();
        const TimedPaste paste = injectTimed(row.dictation);
        if (row.onTheSelection) {
            expectSelectionOnly(paste, sinceStart, row.dictation);
            EXPECT_FALSE(bystander.ownsPrimary()) << "the dictation is not on the primary selection";
        } else {
            // Decided before anything is written: none of the design's times, only what a loaded machine adds.
            expectEndsWithin(*paste.outcome, sinceStart, loadedMachineRoom);
            EXPECT_EQ(endingOf(*paste.outcome), "cannotTakeText");
            EXPECT_FALSE(paste.sinceKeystroke->isValid()) << "a key was sent";
            EXPECT_TRUE(bystander.ownsPrimary()) << "the primary selection changed hands";
            expectEarlierClipboardKept("right after the injection");
        }

        bystander.watchTakeIns(window);
        const int takenIn = bystander.takeIns();
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        // Over the text, lines below the cursor.
        xdotool({u"mousemove"_s, u"--window"_s, QString::number(window), u"300"_s, u"280"_s, u"click"_s, u"2"_s});
        ASSERT_TRUE(waitUntil([&] { return bystander.takeIns() > takenIn; }, 10000))
            << "xedit took nothing in at the middle button";
        xdotool({u"type"_s, QString::fromLatin1(rowMarker)});
        xdotool({u"key"_s, u"ctrl+x"_s, u"ctrl+s"_s});
        const QByteArray pasted = row.onTheSelection ? row.dictation.toLatin1() : earlierSelection;
        expected.insert(cursor, pasted + rowMarker);
        cursor += pasted.size() + rowMarker.size();
        EXPECT_TRUE(waitUntil([&] { return contentsOf(file).contains(rowMarker); }, 15000))
            << "xedit did not save its buffer";
        EXPECT_EQ(contentsOf(file).toStdString(), expected.toStdString());
        expectEarlierClipboardKept("after the save");
    }
}

// nedit asks for the clipboard's text as Latin-1 (STRING) only. A dictation Latin-1 can't hold is not given to it,
// so that its buffer gets no question marks in its place: it gets no key, the clipboard keeps the earlier contents,
// and the injection says at once that it can't take the text. One Latin-1 can hold is pasted, and the earlier
// clipboard comes back. Each row types a marker at the cursor and saves with nedit's Ctrl+S; its title says when the
// buffer has changed and when it is saved. One nedit serves every row.
TEST_F(RealProgramsFixture, NeditGetsOnlyADictationLatinOneCanHold)
{
    struct Row
    {
        const char* name;
        QString dictation;
        bool taken;
    };
    const Row rows[] = {
        {"Chinese and ASCII", u"编辑器里的口述 dictation"_s, false},
        {"Latin-1", u"Diktat für nedit, déjà vu"_s, true},
    };
    const QByteArray lines = "first line of the note\nsecond line\n";
    const QString file = m_home.filePath(u"nedit.txt"_s);
    {
        QFile created(file);
        ASSERT_TRUE(created.open(QIODevice::WriteOnly) && created.write(lines) == lines.size());
    }
    ApplicationUnderTest nedit(u"nedit"_s, {file}, programEnvironment(m_home.path()));
    ASSERT_TRUE(targetFrontWindowOfClass(nedit, u"NEdit"_s, 30000))
        << "nedit's window did not come forward: " << nedit.errorLines().join('\n').left(4000).toStdString();
    const quint32 window = m_injector->targetApplication()->windowID;
    // "nedit.txt - /folder/", with " (modified)" after the name while the buffer has unsaved changes.
    const auto modified = [&] { return wmName(window).contains(u" (modified)"_s); };
    ASSERT_TRUE(waitUntil([&] { return wmName(window).startsWith(u"nedit.txt - "_s); }, 10000))
        << wmName(window).toStdString();

    // The cursor stays at the start of the file: each row's text goes in before the lines.
    QByteArray inserted;
    int rowNumber = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray rowMarker = marker + '-' + QByteArray::number(++rowNumber);
        ASSERT_FALSE(modified());
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        ASSERT_TRUE(ownerCopies(earlier));

        QElapsedTimer sinceStart;
        sinceStart.start();
        const TimedPaste paste = injectTimed(row.dictation);
        if (row.taken) {
            expectShownThenBack(paste, lookingEvery20Ms(modified), earlier);
            // It ends once the earlier clipboard is back.
            expectEndsWithin(*paste.outcome, *paste.sinceKeystroke, TextInjector::restoreLimit + loadedMachineRoom);
            EXPECT_EQ(endingOf(*paste.outcome), "pasted");
        } else {
            // Decided before anything is written: none of the design's times, only what a loaded machine adds.
            expectEndsWithin(*paste.outcome, sinceStart, loadedMachineRoom);
            EXPECT_EQ(endingOf(*paste.outcome), "cannotTakeText");
            EXPECT_FALSE(paste.sinceKeystroke->isValid()) << "a key was sent";
            EXPECT_FALSE(modified()) << "the buffer changed: " << wmName(window).toStdString();
            expectEarlierClipboardKept("right after the injection");
        }

        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        xdotool({u"type"_s, QString::fromLatin1(rowMarker)});
        ASSERT_TRUE(waitUntil(lookingEvery20Ms(modified), 10000)) << "the marker did not arrive";
        xdotool({u"key"_s, u"ctrl+s"_s});
        ASSERT_TRUE(waitUntil(lookingEvery20Ms([&] { return !modified(); }), 15000))
            << "not saved: " << wmName(window).toStdString();
        // nedit keeps the Latin-1 bytes it was given.
        inserted += (row.taken ? row.dictation.toLatin1() : QByteArray()) + rowMarker;
        const QByteArray saved = contentsOf(file);
        EXPECT_EQ(saved.toStdString(), QByteArray(inserted + lines).toStdString());
        EXPECT_FALSE(saved.contains('?')) << "nedit pasted question marks";
        // Where the text was pasted, the injector holds the earlier contents it put back.
        if (!row.taken)
            expectEarlierClipboardKept("after the save");
    }
}
