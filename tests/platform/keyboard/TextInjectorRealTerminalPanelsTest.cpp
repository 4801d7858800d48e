// The text injector against an editor with a terminal panel, under openbox. gedit 44 with its terminal plugin on holds
// a pseudo-terminal master whether the panel is shown or not, as a terminal does; yet it pastes on Ctrl+V in its text,
// where Ctrl+Shift+V does nothing, and in the panel Ctrl+V writes ^V to the program the panel runs. On the
// accessibility bus it says which has the focus: its text gets Ctrl+V, which replaces a selection there, its panel
// Ctrl+Shift+V. Where it says nothing (its accessibility off), Shift+Insert pastes the clipboard in its text and the
// primary selection in the panel: the dictation goes on both, so one key serves either. The earlier clipboard is
// another program's (a paste_target).
#include "platform/keyboard/TextInjector.h"

#include "support/TestSupport.h"

#include "TerminalPanelsFixture.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <chrono>

using namespace Qt::Literals::StringLiterals;

using namespace realtargets;

namespace {

const Formats earlier{{u"text/plain"_s, "用户原来复制的 earlier"_ba},
                      {u"text/html"_s, "<i>用户原来复制的 earlier</i>"_ba}};

// The longest an injection takes where nothing reads its text: its waits for the target, then the target's time to
// read it after the keystroke.
const int unreadInjectionMs = ms(TextInjector::activationWait + TextInjector::takeInLimit +
                                 TextInjector::modifierReleaseLimit + TextInjector::takeLimit + loadedMachineRoom);

// gedit's title starts with "*" while its document has changes not saved.
bool documentModified(quint32 window)
{
    return windowTitle(window).startsWith(u'*');
}

// For a wait on the title: looked at every 20 ms at most, as each look is a connection to the X server, which serves
// the paste meanwhile.
auto documentModifiedSeen(quint32 window)
{
    return [window, sinceLook = QElapsedTimer(), seen = false]() mutable {
        if (!sinceLook.isValid() || sinceLook.elapsed() >= 20) {
            seen = documentModified(window);
            sinceLook.start();
        }
        return seen;
    };
}

} // namespace

// In gedit's text the dictation goes in at the cursor, whether gedit says its text has the focus or says nothing: the
// injection says so, gedit saves it with its own Ctrl+S where it was, and the earlier clipboard comes back once gedit
// has read the text.
TEST_F(TerminalPanelsFixture, GeditTextGetsTheDictationAtTheCursor)
{
    for (const bool accessible : {true, false}) {
        SCOPED_TRACE(accessible ? "gedit says its text has the focus" : "gedit says nothing");
        const QString dictation = u"编辑器里的口述 dictation"_s;
        const QString file = startGeditWith("first line of the note\nsecond line\n", accessible);
        if (HasFatalFailure())
            return;
        xdotool({u"key"_s, u"End"_s});
        ASSERT_TRUE(ownerCopies(earlier));

        const TimedPaste paste = injectTimed(dictation);
        expectShownThenBack(paste, documentModifiedSeen(m_window), earlier);
        ASSERT_TRUE(waitUntil([&] { return paste.outcome->finished; }, unreadInjectionMs))
            << "the injection did not end";
        EXPECT_EQ(endingOf(*paste.outcome), "pasted");

        const QByteArray expected = "first line of the note" + dictation.toUtf8() + "\nsecond line\n";
        EXPECT_EQ(savedAs(file, expected).toStdString(), expected.toStdString());
        m_gedit.reset();
    }
}

// Words the user selected in gedit's text are replaced by the dictation, as gedit's own paste replaces them: gedit
// says its text has the focus, which gets Ctrl+V, and the primary selection (which GTK's text drops its selection for)
// is left alone. The earlier clipboard comes back.
TEST_F(TerminalPanelsFixture, GeditTextHasTheUsersSelectionReplaced)
{
    const QString dictation = u"今天的会议改到三点"_s;
    const QString file = startGeditWith("HELLO WORLD\n", true);
    if (HasFatalFailure())
        return;
    xdotool({u"key"_s, u"End"_s, u"shift+ctrl+Left"_s});
    ASSERT_TRUE(waitUntil([&] { return primarySelectionText() == "WORLD"; }, 10000))
        << "WORLD is not selected: the primary selection holds "
        << primarySelectionText().value_or("nothing").toStdString();
    ASSERT_TRUE(ownerCopies(earlier));

    const TimedPaste paste = injectTimed(dictation);
    expectShownThenBack(paste, documentModifiedSeen(m_window), earlier);
    ASSERT_TRUE(waitUntil([&] { return paste.outcome->finished; }, unreadInjectionMs)) << "the injection did not end";
    EXPECT_EQ(endingOf(*paste.outcome), "pasted");

    const QByteArray expected = "HELLO " + dictation.toUtf8() + "\n";
    EXPECT_EQ(savedAs(file, expected).toStdString(), expected.toStdString());
}

// In gedit's terminal panel, running `cat` into a file, Ctrl+V would write ^V (0x16) to cat and paste nothing. Where
// gedit says its panel has the focus, the panel gets Ctrl+Shift+V, which pastes the clipboard there, and the primary
// selection is left alone; where it says nothing, Shift+Insert pastes the primary selection there, where the text is
// too. Either way cat gets the dictation alone, no control byte, the injection says it was pasted, and both the
// earlier clipboard and the user's earlier primary selection (another program's) are there afterwards. gedit's document
// gets none of it.
TEST_F(TerminalPanelsFixture, GeditTerminalPanelGetsTheDictationWithNoControlByte)
{
    for (const bool accessible : {true, false}) {
        SCOPED_TRACE(accessible ? "gedit says its panel has the focus" : "gedit says nothing");
        const QString dictation = u"终端面板里的口述 dictation"_s;
        const QByteArray marker = "zv-marker";
        const QByteArray selected = "用户选中的文字 selected";
        const QString file = m_home.filePath(accessible ? u"cat-accessible.txt"_s : u"cat.txt"_s);
        startGedit({}, accessible);
        if (HasFatalFailure())
            return;
        // F6 takes the focus from the text to the panel (GTK's paned), as a user's click would. cat runs without line
        // editing, so that each byte the panel gets goes to the file at once; the file appears once that is set.
        xdotool({u"key"_s, u"F6"_s});
        xdotool({u"type"_s, u"stty -icanon; exec cat >'%1'\n"_s.arg(file)});
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(file) || !m_gedit->running(); }, 30000))
            << "cat did not start in the panel";
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, m_window));
        ASSERT_TRUE(m_owner.select({{u"text/plain"_s, selected}}));
        ASSERT_TRUE(waitUntil([&] { return primarySelectionText() == selected; }, 10000));
        ASSERT_TRUE(ownerCopies(earlier));

        const TimedPaste paste = injectTimed(dictation);
        expectShownThenBack(
            paste, [&] { return contentsOf(file) == dictation.toUtf8(); }, earlier);
        ASSERT_TRUE(waitUntil([&] { return paste.outcome->finished; }, unreadInjectionMs))
            << "the injection did not end";
        EXPECT_EQ(endingOf(*paste.outcome), "pasted");
        EXPECT_TRUE(waitUntil([&] { return primarySelectionText() == selected; }, ms(loadedMachineRoom)))
            << "the primary selection holds " << primarySelectionText().value_or("nothing").toStdString();

        // The marker typed into the panel comes right after what the paste key wrote there.
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, m_window));
        xdotool({u"type"_s, QString::fromLatin1(marker)});
        EXPECT_TRUE(waitUntil([&] { return contentsOf(file).endsWith(marker); }, 10000)) << "the marker did not arrive";
        // As std::string, which the test's output shows with control characters spelt out.
        EXPECT_EQ(contentsOf(file).toStdString(), QByteArray(dictation.toUtf8() + marker).toStdString());
        EXPECT_FALSE(documentModified(m_window)) << windowTitle(m_window).toStdString();
        m_gedit.reset();
    }
}
