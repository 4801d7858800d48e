// The Markdown editor bound to the real workspace model: what a keystroke writes, what the model's own changes do
// to the view, and the selection mapped over a Windows file's line ends.

#include "app/library/WorkspaceRig.h"

#include "ui/design/TWStyle.h"
#include "ui/editor/LibraryMarkdownView.h"
#include "ui/editor/TextCursorProbe.h"

#include <QTest>

using namespace WorkspaceRig;

namespace {

// Puts a LibraryMarkdownView and a workspace model together in a shown window, so that keys
// pressed in the view travel to the model and the model's changes travel back. openProfile changes
// the stored profile underneath the model and lets it reconcile; select moves the view's own
// cursor. Each step is followed by a turn of the event loop before either side is read. The tests
// compare the two sides after typing, formatting, selecting and opening another document.
struct BoundRig
{
    // Declared before the window so that it is destroyed after it: the view goes while the model
    // it is bound to still exists.
    Rig rig;
    QWidget window;
    LibraryMarkdownView* view = new LibraryMarkdownView(&window);

    BoundRig()
    {
        TWStyle::install();
        window.resize(480, 320);
        view->setGeometry(window.rect());
        rig.showPage();
        view->bind(&rig.model);
        window.show();
        view->setFocus();
        QCoreApplication::processEvents();
    }

    // The profile holds `content`, and the editor shows it.
    void openProfile(const QString& content)
    {
        rig.localChange([&](LibraryState& state) {
            // Starts from the stored object and replaces only its content, so the profile's other
            // fields stay as they were.
            LibraryJSON::Object document = rig.stored(kProfileKey)->objectValue();
            document.insert(u"content"_s, LibraryJSON::string(content));
            state.set(kProfileKey, LibraryJSON::object(document), false);
        });
        rig.model.reconcile();
        QCoreApplication::processEvents();
        ASSERT_EQ(rig.model.text(), content);
    }

    TextRange viewSelection() const { return TextCursorProbe::selection(*view); }

    void select(int from, int to)
    {
        TextCursorProbe::select(*view, from, to);
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST(LibraryMarkdownViewBound, EachKeystrokeIsOneEditOfTheModelAndTheModelsSelectionFollows)
{
    BoundRig rig;
    ASSERT_FALSE(rig.rig.model.isReadonly());
    EXPECT_EQ(rig.view->shownText(), u"档案正文"_s);
    EXPECT_FALSE(rig.view->isReadOnly());
    rig.select(4, 4);
    // Taken after the caret is placed, so the difference below counts the three keys alone.
    const qint64 serial = rig.rig.model.editSerial();
    QTest::keyClicks(rig.view, u"abc"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.rig.model.editSerial(), serial + 3);
    EXPECT_EQ(rig.rig.model.text(), u"档案正文abc"_s);
    // Four characters were there and three were typed at the end, which leaves the caret at 7.
    EXPECT_EQ(rig.rig.model.selection(), (TextRange{7, 0}));
    EXPECT_EQ(rig.viewSelection(), (TextRange{7, 0}));
    EXPECT_EQ(rig.rig.model.status(), u"正在自动保存…"_s);

    // A selection the model holds beyond the text is shown cut to it, and the model keeps its own.
    rig.rig.model.setSelection({100, 5});
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.viewSelection(), (TextRange{7, 0}));
    EXPECT_EQ(rig.rig.model.selection(), (TextRange{100, 5}));
    // Setting a selection, even one out of range, does not count as an edit.
    EXPECT_EQ(rig.rig.model.editSerial(), serial + 3);
}

TEST(LibraryMarkdownViewBound, NoBreakSpacesAndLineSeparatorsComeBackAsTheyWere)
{
    BoundRig rig;
    // QPlainTextEdit's toPlainText turns U+00A0 into a space and U+2028 into a line feed, so text
    // read back that way would lose both.
    const QString content = u"价格\u00a0100元\u2028第二行"_s;
    rig.openProfile(content);
    EXPECT_EQ(rig.view->shownText(), content);
    rig.select(0, 0);
    QTest::keyClick(rig.view, Qt::Key_X);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.rig.model.text(), u"x"_s + content);
}

TEST(LibraryMarkdownViewBound, BoldWrapsTheSelectedCharactersOfACRLFText)
{
    BoundRig rig;
    rig.openProfile(u"ab\r\ncd\r\nef"_s);
    EXPECT_EQ(rig.view->shownText(), u"ab\ncd\nef"_s);
    rig.select(3, 5);
    // The view has one character for each line end and the model two: "cd" starts at 3 in the view
    // and at 4 in the model, after one CR.
    EXPECT_EQ(rig.rig.model.selection(), (TextRange{4, 2}));
    rig.rig.model.format(u"**"_s, u"**"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.rig.model.text(), u"ab\r\n**cd**\r\nef"_s);
    // The two opening asterisks push "cd" from 4 to 6; the selection stays on the word without its
    // markers.
    EXPECT_EQ(rig.rig.model.selection(), (TextRange{6, 2}));
    EXPECT_EQ(rig.view->shownText(), u"ab\n**cd**\nef"_s);
    EXPECT_EQ(rig.view->textCursor().selectedText(), u"cd"_s);
}

TEST(LibraryMarkdownViewBound, UndoNeverReachesIntoTheDocumentOpenedBefore)
{
    BoundRig rig;
    rig.select(0, 0);
    QTest::keyClicks(rig.view, u"xy"_s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.view->document()->isUndoAvailable());
    // Opened while the typed "xy" is still in the undo history, which must not carry over to the
    // new document.
    rig.rig.model.open(u"habits"_s, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.rig.storedContent(kProfileKey), u"xy档案正文"_s) << "saved before leaving";
    const QString habits = rig.rig.model.text();
    EXPECT_EQ(rig.view->shownText(), habits);
    EXPECT_FALSE(rig.view->document()->isUndoAvailable());
    QTest::keyClick(rig.view, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    // With nothing to undo, the shortcut must neither bring back profile text nor write to the
    // model.
    EXPECT_EQ(rig.rig.model.text(), habits);

    // A system document is read-only.
    rig.rig.model.open(u"system:"_s + kLogicId, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.view->shownText(), u"先问需求。"_s);
    EXPECT_TRUE(rig.view->isReadOnly());
}
