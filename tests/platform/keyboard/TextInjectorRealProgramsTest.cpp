// The text injector against programs known by the program behind their window rather than by its class alone, and
// against programs that can't take a dictation from the clipboard, under openbox. zutty pastes the clipboard on
// Ctrl+Shift+V, termit on Shift+Insert, and sakura on Ctrl+Shift+V also under a class the user gave it. xterm (under
// any class), mlterm and xedit paste only the primary selection: they get no key, the clipboard keeps the earlier
// contents, and the dictation waits on the primary selection for the middle button. nedit asks for Latin-1 text only:
// a dictation Latin-1 can't hold is refused it rather than turned into question marks, and the injection says the
// text was not taken. The earlier clipboard is another program's (a paste_target).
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

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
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

// The clipboard's plain text as another application sees it.
QByteArray clipboardText()
{
    return clipboardSeenFromElsewhere().value_or(Formats()).value(u"text/plain"_s);
}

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

    // The clipboard holds the earlier contents, and its owner is still the program that copied them.
    static void expectEarlierClipboardKept(const char* when)
    {
        EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard()) << when << ", the injector owns the clipboard";
        const std::optional<Formats> seen = clipboardSeenFromElsewhere();
        EXPECT_TRUE(seen == earlier) << when << ", the clipboard's text: "
                                     << seen.value_or(Formats()).value(u"text/plain"_s).toStdString();
    }

    // A program that pastes only the primary selection: no key went, so the injection ends without waiting for a
    // reading; the clipboard is untouched and the dictation is on the primary selection.
    static void expectSelectionOnly(const TimedPaste& paste, const QElapsedTimer& sinceStart, const QString& dictation)
    {
        expectEndsWithin(*paste.outcome, sinceStart, TextInjector::activationWait + loadedMachineRoom);
        EXPECT_EQ(endingOf(*paste.outcome), "selectionOnly");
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
    const bool grew = waitUntil([&] { return contentsOf(file).size() >= pasted.size(); },
                                ms(TextInjector::takeInLimit + TextInjector::takeLimit + loadedMachineRoom));
    // The terminal read the text before it wrote it to cat.
    const qint64 readBy = paste.sinceKeystroke->isValid() ? paste.sinceKeystroke->elapsed() : 0;
    EXPECT_TRUE(grew) << "the dictation was not pasted; the injection: " << endingOf(*paste.outcome);
    if (grew) {
        expectBackWithin(earlier, *paste.sinceKeystroke,
                         std::chrono::milliseconds(readBy) + TextInjector::readingQuiet + loadedMachineRoom);
    }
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

// xedit pastes only the primary selection (its Ctrl+V moves a page on): it gets no key, and its buffer and cursor stay
// as they were. Its buffer and cursor are read through a marker typed at the cursor and a save with its own keys; it
// quits on Ctrl+X Ctrl+C only once saved. Nothing else may tell it to close: it quits on any WM_PROTOCOLS message.
TEST_F(RealProgramsFixture, XeditGetsNoKeyAndKeepsItsBufferAndCursor)
{
    const QString dictation = u"编辑器里的口述 dictation"_s;
    const QString file = m_home.filePath(u"xedit.txt"_s);
    QByteArray lines;
    for (int line = 1; line <= 200; ++line)
        lines += "line " + QByteArray::number(line) + " of the file\n";
    {
        QFile created(file);
        ASSERT_TRUE(created.open(QIODevice::WriteOnly) && created.write(lines) == lines.size());
    }
    ApplicationUnderTest xedit(u"xedit"_s, {file}, programEnvironment(m_home.path()));
    ASSERT_TRUE(targetFrontWindowOfClass(xedit, u"Xedit"_s, 30000))
        << "xedit's window did not come forward: " << xedit.errorLines().join('\n').left(4000).toStdString();
    const quint32 window = m_injector->targetApplication()->windowID;
    // To the end of the fourth line: a page on would be lines away.
    xdotool({u"key"_s, u"ctrl+n"_s, u"ctrl+n"_s, u"ctrl+n"_s, u"ctrl+e"_s});
    ASSERT_TRUE(ownerCopies(earlier));

    QElapsedTimer sinceStart;
    sinceStart.start();
    expectSelectionOnly(injectTimed(dictation), sinceStart, dictation);

    ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
    xdotool({u"type"_s, QString::fromLatin1(marker)});
    xdotool({u"key"_s, u"ctrl+x"_s, u"ctrl+s"_s, u"ctrl+x"_s, u"ctrl+c"_s});
    EXPECT_TRUE(waitUntil([&] { return !xedit.running(); }, 15000)) << "xedit did not save its buffer";
    QByteArray expected = lines;
    expected.insert(expected.indexOf("line 4 of the file") + qsizetype(qstrlen("line 4 of the file")), marker);
    EXPECT_EQ(contentsOf(file).toStdString(), expected.toStdString());
    expectEarlierClipboardKept("after the save");
}

// nedit asks for the clipboard's text as Latin-1 (STRING) only. A dictation Latin-1 can't hold is refused it, so that
// its buffer gets no question marks in its place, and the injection says the text was not taken; it stays on the
// clipboard. One Latin-1 can hold is pasted. Each row types a marker at the cursor and saves with nedit's Ctrl+S; its
// title says when the buffer has changed and when it is saved. One nedit serves every row.
TEST_F(RealProgramsFixture, NeditIsRefusedADictationLatinOneCantHold)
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

        const TimedPaste paste = injectTimed(row.dictation);
        if (row.taken) {
            const bool changed = waitUntil(lookingEvery20Ms(modified),
                                           ms(TextInjector::takeInLimit + TextInjector::takeLimit + loadedMachineRoom));
            // nedit read the text before it showed it.
            const qint64 readBy = paste.sinceKeystroke->isValid() ? paste.sinceKeystroke->elapsed() : 0;
            EXPECT_TRUE(changed) << "nothing was pasted; the injection: " << endingOf(*paste.outcome);
            if (changed) {
                expectBackWithin(earlier, *paste.sinceKeystroke,
                                 std::chrono::milliseconds(readBy) + TextInjector::readingQuiet + loadedMachineRoom);
            }
        }
        // Where the text is taken, the injection ends once the earlier clipboard is back; where it is not, once the
        // target's time to read it is over.
        expectEndsWithin(*paste.outcome, *paste.sinceKeystroke,
                         (row.taken ? TextInjector::restoreLimit : TextInjector::takeLimit) + loadedMachineRoom);
        EXPECT_EQ(endingOf(*paste.outcome), row.taken ? "pasted" : "notTaken");
        if (!row.taken) {
            EXPECT_FALSE(modified()) << "the buffer changed: " << wmName(window).toStdString();
            EXPECT_EQ(clipboardText().toStdString(), row.dictation.toUtf8().toStdString()) << "after the injection";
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
        if (!row.taken) {
            EXPECT_EQ(clipboardText().toStdString(), row.dictation.toUtf8().toStdString()) << "a moment later";
        }
    }
}
