// The Markdown editor: what it takes from its caller, what it reports back, and its line numbers.

#include "ui/design/FixedColors.h"
#include "ui/design/TWStyle.h"
#include "ui/editor/LibraryMarkdownView.h"
#include "ui/editor/TextCursorProbe.h"
#include "ui/editor/LineNumberRuler.h"

#include "ui/design/DesignTestSupport.h"

#include <QFontInfo>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using namespace Qt::Literals::StringLiterals;

// Exercises the view without the workspace model, giving it text through present and collecting
// what it signals. ViewRig holds the shown window and the two lists of reports; EchoingModel adds
// a caller that answers each report by presenting again. Most checks pair what is shown with what
// was reported, since text and selections that are given must not come back as edits. The ruler is
// read through its labels. PrintTo stays outside the unnamed namespace so that GoogleTest finds it
// by argument-dependent lookup.
inline void PrintTo(const TextRange& range, std::ostream* os)
{
    *os << '(' << range.location << ", " << range.length << ')';
}

namespace {

struct ViewRig
{
    QWidget window;
    // Owned by the window through Qt's parent link, so nothing here deletes it.
    LibraryMarkdownView* view = new LibraryMarkdownView(&window);
    QList<QString> texts;
    QList<TextRange> selections;

    ViewRig(QSize size = {360, 300})
    {
        TWStyle::install();
        window.resize(size);
        view->setGeometry(window.rect());
        // Collects the reports in the order they come; tests clear the lists when only later
        // reports matter.
        QObject::connect(view, &LibraryMarkdownView::textEdited, view, [this](const QString& t) { texts.append(t); });
        QObject::connect(view, &LibraryMarkdownView::selectionEdited, view,
                         [this](TextRange r) { selections.append(r); });
        window.show();
        view->setFocus();
        QCoreApplication::processEvents();
    }

    TextRange viewSelection() const { return TextCursorProbe::selection(*view); }

    // Takes two positions in the shown text, not a start and a length, and the view reports the
    // change as it does a user's selection.
    void select(int from, int to) { TextCursorProbe::select(*view, from, to); }

    QList<int> numbers() const
    {
        QList<int> shown;
        for (const LineNumberRuler::Label& label : view->ruler()->labels())
            shown.append(label.number);
        return shown;
    }
};

// Answers the view as the workspace model does: it keeps what the view reports and, on each report, gives the
// view back its text and selection as they stand.
struct EchoingModel
{
    QString text;
    TextRange selection;

    // The handlers keep a pointer to this object, so it must not be copied or moved while the view
    // can still report.
    EchoingModel(LibraryMarkdownView* view, QString initial, TextRange range)
        : text(std::move(initial)), selection(range)
    {
        QObject::connect(view, &LibraryMarkdownView::textEdited, view, [this, view](const QString& edited) {
            text = edited;
            // Calls back into the view while it is still reporting. If the text report comes
            // first, the selection given here is the one from before the keystroke, and the view
            // must not put its caret back there. It must not report this call either, or the two
            // would answer each other without end.
            view->present(text, selection, true);
        });
        QObject::connect(view, &LibraryMarkdownView::selectionEdited, view, [this, view](TextRange edited) {
            selection = edited;
            view->present(text, selection, true);
        });
        view->present(text, selection, true);
    }
};

} // namespace

TEST(LibraryMarkdownView, IsAWhiteMonospacedPlainTextEditorWithARulerAndOnlyAVerticalScrollBar)
{
    ViewRig rig;
    EXPECT_EQ(rig.view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(rig.view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(rig.view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // QFontInfo tells which font was really matched, so this fails where the family is not
    // installed, even if the view asked for it.
    const QFontInfo font(rig.view->font());
    EXPECT_EQ(font.family(), u"Noto Sans Mono CJK SC"_s);
    EXPECT_EQ(font.pixelSize(), 12);
    // The text keeps its colour when disabled, instead of the palette's usual grey.
    EXPECT_EQ(rig.view->palette().color(QPalette::Disabled, QPalette::Text), FixedColors::markdownText);
    EXPECT_EQ(rig.view->palette().color(QPalette::Active, QPalette::Base), FixedColors::white);
    EXPECT_EQ(rig.view->ruler()->geometry(), QRect(0, 0, 32, rig.view->height()));
    EXPECT_EQ(rig.view->viewport()->x(), 32);

    // A long line wraps instead of scrolling sideways.
    rig.view->present(u"很长的一行，"_s.repeated(60), {}, false);
    QCoreApplication::processEvents();
    EXPECT_GT(rig.view->document()->firstBlock().layout()->lineCount(), 1);

    // An empty text: the grey band and no number at all.
    rig.view->present(QString(), {}, false);
    // Repaints at once, without waiting for the event loop.
    rig.view->ruler()->repaint();
    const QImage band = DesignTest::picture(*rig.view->ruler());
    for (int y = 0; y < band.height(); y += 3)
        for (int x = 0; x < band.width(); x += 3)
            ASSERT_EQ(band.pixelColor(x, y), FixedColors::markdownRuler) << x << "," << y;
}

TEST(LineNumberRuler, NumbersEachLineThatHoldsACharacterOnceAtItsFirstRow)
{
    ViewRig rig;
    const QString wrapped = u"这一行会折成好几行，"_s.repeated(12);
    struct Row
    {
        const char* name;
        QString text;
        QList<int> numbers;
    };
    const Row rows[] = {
        {"empty", QString(), {}},
        {"one line", u"a"_s, {1}},
        {"final line feed: no number for the empty last line", u"a\nb\n"_s, {1, 2}},
        {"an empty line between", u"a\n\nb"_s, {1, 2, 3}},
        {"a wrapped line", wrapped + u"\n下一行"_s, {1, 2}},
        {"U+2028 breaks the row, not the line", u"a\u2028b\nc"_s, {1, 2}},
        {"CR LF counts once", u"a\r\nb"_s, {1, 2}},
        {"a lone CR breaks the line in the view", u"a\rb"_s, {1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.view->present(row.text, {}, false);
        // Read straight after present with no turn of the event loop, so the labels must come from
        // the current text and not from the last paint.
        EXPECT_EQ(rig.numbers(), row.numbers);
    }

    rig.view->present(wrapped + u"\n下一行"_s, {}, false);
    const QList<LineNumberRuler::Label> labels = rig.view->ruler()->labels();
    ASSERT_EQ(labels.size(), 2);
    // Top-aligned with the first row, below the text's inset.
    EXPECT_EQ(labels[0].position, QPoint(19, LibraryMarkdownView::textInset));
    const int rows_ = rig.view->document()->firstBlock().layout()->lineCount();
    // Makes sure the line really wraps; with a single row the distance below would prove nothing.
    EXPECT_GE(rows_, 3);
    const int rowHeight = rig.view->fontMetrics().lineSpacing();
    EXPECT_NEAR(labels[1].position.y(), LibraryMarkdownView::textInset + rows_ * rowHeight, rows_);
}

TEST(LineNumberRuler, PlacesNumbersByTheirDigitsAndCountsFromTheFirstVisibleLine)
{
    // The results fit 26 less 7 for each digit: 19, 12, 5. Four digits would give -2, so from
    // there on x stays at 2.
    EXPECT_EQ(LineNumberRuler::labelX(7), 19);
    EXPECT_EQ(LineNumberRuler::labelX(42), 12);
    EXPECT_EQ(LineNumberRuler::labelX(999), 5);
    EXPECT_EQ(LineNumberRuler::labelX(1000), 2);
    EXPECT_EQ(LineNumberRuler::labelX(12345), 2);

    ViewRig rig;
    QStringList lines;
    for (int n = 1; n <= 1200; ++n)
        lines.append(u"第"_s + QString::number(n) + u"行"_s);
    rig.view->present(lines.join(u'\n'), {}, false);
    // Scroll to line 995 (the vertical bar counts blocks).
    rig.view->verticalScrollBar()->setValue(994);
    QCoreApplication::processEvents();
    const QList<LineNumberRuler::Label> labels = rig.view->ruler()->labels();
    ASSERT_GT(labels.size(), 8);
    // No line wraps here, so the bar's value is the index of the top line.
    EXPECT_EQ(labels.front().number, rig.view->verticalScrollBar()->value() + 1);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE(labels[i].number);
        EXPECT_EQ(labels[i].number, labels.front().number + i);
        EXPECT_EQ(labels[i].position.x(), labels[i].number >= 1000 ? 2 : 5);
        if (i > 0) {
            EXPECT_GT(labels[i].position.y(), labels[i - 1].position.y());
        }
    }
    // No number is placed below the visible part of the text.
    EXPECT_LE(labels.back().position.y(), rig.view->viewport()->height());
}

TEST(LibraryMarkdownView, LeavesATextItAlreadyShowsAloneAndReplacesOnlyARealDifference)
{
    ViewRig rig;
    rig.view->present(u"第一行\n第二行"_s, {3, 0}, true);
    EXPECT_EQ(rig.view->shownText(), u"第一行\n第二行"_s);
    // The typed character leaves an undo step, which shows below whether the document was replaced
    // or left alone.
    QTest::keyClicks(rig.view, u"x"_s);
    ASSERT_TRUE(rig.view->document()->isUndoAvailable());
    const QString typed = u"第一行x\n第二行"_s;
    ASSERT_EQ(rig.view->shownText(), typed);
    // From here on, a report could only come from the present calls.
    rig.texts.clear();
    rig.selections.clear();

    struct Row
    {
        const char* name;
        QString given;
    };
    // Each of these equals the shown text once its line ends are folded to one form. The caret
    // offset 4 lies before the line end, so it needs no mapping.
    const Row same[] = {
        {"the same text", typed},
        {"CR LF line ends", u"第一行x\r\n第二行"_s},
        {"a paragraph separator", u"第一行x\u2029第二行"_s},
    };
    for (const Row& row : same) {
        SCOPED_TRACE(row.name);
        rig.view->present(row.given, {4, 0}, true);
        EXPECT_EQ(rig.view->shownText(), typed);
        EXPECT_TRUE(rig.view->document()->isUndoAvailable()) << "undo history kept";
        EXPECT_EQ(rig.viewSelection(), (TextRange{4, 0}));
    }
    // An "e" followed by a combining accent, five code units. The composed form given further down
    // has four, so a plain comparison finds them different although they are canonically
    // equivalent.
    const QString decomposed = u"Cafe\u0301"_s;
    rig.view->present(decomposed, {}, true);
    EXPECT_EQ(rig.view->shownText(), decomposed);
    EXPECT_FALSE(rig.view->document()->isUndoAvailable()) << "a new text: nothing to undo into";
    rig.view->present(u"Caf\u00e9"_s, {}, true);
    EXPECT_EQ(rig.view->shownText(), decomposed) << "equivalent: left as it is";
    EXPECT_TRUE(rig.texts.isEmpty()) << "nothing given comes back";
    EXPECT_TRUE(rig.selections.isEmpty());
}

TEST(LibraryMarkdownView, ReportsEachKeystrokeOnceAsTheWholeTextAndNeverTheSelectionItWasGiven)
{
    ViewRig rig;
    // The caret stands after "a", "b" and the no-break space, so the x typed next goes in at 3 and
    // leaves the caret at 4.
    EchoingModel model(rig.view, u"ab\u00a0c\u2028d"_s, {3, 0});
    EXPECT_EQ(rig.viewSelection(), (TextRange{3, 0}));
    QTest::keyClick(rig.view, Qt::Key_X);
    QCoreApplication::processEvents();
    ASSERT_EQ(rig.texts.size(), 1);
    EXPECT_EQ(rig.texts.front(), u"ab\u00a0xc\u2028d"_s) << "NBSP and U+2028 come back as they were";
    ASSERT_EQ(rig.selections.size(), 1);
    EXPECT_EQ(rig.selections.front(), (TextRange{4, 0}));
    EXPECT_EQ(rig.viewSelection(), (TextRange{4, 0})) << "the echo did not take the caret back";
    EXPECT_EQ(model.selection, (TextRange{4, 0}));

    // Typing over a selection: still one text.
    rig.select(0, 2);
    QTest::keyClick(rig.view, Qt::Key_Y);
    QCoreApplication::processEvents();
    // Removing "ab" and inserting "y" must arrive as one report, without the state in between.
    ASSERT_EQ(rig.texts.size(), 2);
    EXPECT_EQ(rig.texts.back(), u"y\u00a0xc\u2028d"_s);
    // Only the last report is looked at, because selecting the two characters was reported as
    // well.
    EXPECT_EQ(rig.selections.back(), (TextRange{1, 0}));

    // A selection beyond the text is applied cut to it, and not reported.
    rig.selections.clear();
    rig.view->present(u"abc"_s, {10, 5}, true);
    // The start is cut first, to the length 3, which leaves no room for a length. Below, 2 is kept
    // and the length 10 is cut to the 4 characters that remain.
    EXPECT_EQ(rig.viewSelection(), (TextRange{3, 0}));
    rig.view->present(u"abcdef"_s, {2, 10}, true);
    EXPECT_EQ(rig.viewSelection(), (TextRange{2, 4}));
    // Gives a report that was merely delayed the chance to show up.
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.selections.isEmpty());
}

TEST(LibraryMarkdownView, MapsPositionsOverCRLFLineEnds)
{
    ViewRig rig;
    const QString text = u"ab\r\ncd\r\nef"_s;
    rig.view->present(text, {4, 2}, true);
    EXPECT_EQ(rig.view->shownText(), u"ab\ncd\nef"_s);
    // Offset 4 in the given text has one CR before it, so it is 3 in the view.
    EXPECT_EQ(rig.viewSelection(), (TextRange{3, 2}));
    EXPECT_EQ(rig.view->textCursor().selectedText(), u"cd"_s);

    rig.select(6, 8);
    ASSERT_FALSE(rig.selections.isEmpty());
    // The opposite direction: "ef" starts at 6 in the view, and the two CRs before it make that 8
    // in the given text.
    EXPECT_EQ(rig.selections.back(), (TextRange{8, 2}));
    EXPECT_EQ(text.mid(8, 2), u"ef"_s);
    // A caret between CR and LF lands after the line end.
    rig.view->present(text, {3, 0}, true);
    // Offset 3 has the CR behind it and the LF still ahead. The view has a single break there, and
    // its position 3 is the start of "cd".
    EXPECT_EQ(rig.viewSelection(), (TextRange{3, 0}));

    // Typing after the line ends: the text that comes back has LF line ends, and the caret is placed in it.
    EchoingModel model(rig.view, text, {10, 0});
    // The given text is 10 long with two CRs, so its end is 8 in the view.
    EXPECT_EQ(rig.viewSelection(), (TextRange{8, 0}));
    QTest::keyClick(rig.view, Qt::Key_G);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.text, u"ab\ncd\nefg"_s);
    // The text now has LF line ends, so 9 is an offset into that text. Mapped over the old CRLF
    // text it would have been 11.
    EXPECT_EQ(model.selection, (TextRange{9, 0}));
    EXPECT_EQ(rig.viewSelection(), (TextRange{9, 0}));
}

TEST(LibraryMarkdownView, CanBeSelectedButNotChangedWhenNotEditableAndNeitherWhenDisabled)
{
    ViewRig rig;
    rig.view->present(u"只读正文"_s, {}, false);
    QTest::keyClicks(rig.view, u"x"_s);
    EXPECT_EQ(rig.view->shownText(), u"只读正文"_s);
    EXPECT_TRUE(rig.texts.isEmpty());
    // Selecting by keyboard still works and is still reported, although the typed key before it
    // changed nothing.
    QTest::keyClick(rig.view, Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_FALSE(rig.selections.isEmpty());
    EXPECT_EQ(rig.selections.back(), (TextRange{0, 1}));
    // A read-only text cannot take a tab character, so the key moves the focus on.
    EXPECT_TRUE(rig.view->tabChangesFocus());

    rig.view->present(u"只读正文"_s, {}, true);
    EXPECT_FALSE(rig.view->isReadOnly());
    // Disables the parent, not the view, so the view has to react to a state it inherits.
    rig.window.setEnabled(false);
    EXPECT_TRUE(rig.view->isReadOnly());
    EXPECT_EQ(rig.view->textInteractionFlags(), Qt::NoTextInteraction);
    rig.window.setEnabled(true);
    // The view was read-only while disabled, so whether the text may be edited has to be
    // remembered apart from that flag to come back here.
    EXPECT_FALSE(rig.view->isReadOnly());
    EXPECT_EQ(rig.view->textInteractionFlags(), Qt::TextEditorInteraction);
}

TEST(LibraryMarkdownView, AnEditOfTheShownDocumentIsOneStepOfItsUndoHistory)
{
    ViewRig rig;
    struct Row
    {
        const char* name;
        QString before;
        QString after;
    };
    // The markers go in at two places and must still be undone together. The two emoji are D83D
    // DE00 and D83D DE01, so a comparison by code units that kept the shared first half would
    // split the pair.
    const Row rows[] = {
        {"markers around a selection", u"abcd"_s, u"a**bc**d"_s},
        {"a heading at the start", u"第一行\n第二行"_s, u"# 第一行\n第二行"_s},
        {"an emoji for one of the same high surrogate", u"a😀b"_s, u"a😁b"_s},
        {"CR LF line ends", u"ab\r\ncd\r\nef"_s, u"ab\r\n**cd**\r\nef"_s},
        {"a line break put in", u"ab"_s, u"a\nb"_s},
        {"everything replaced", u"abc"_s, u"xyz"_s},
        {"emptied", u"abc"_s, QString()},
    };
    // Folds CR LF to LF, because the view shows and hands out the text in that form.
    const auto shown = [](const QString& text) {
        QString folded = text;
        return folded.replace(u"\r\n"_s, u"\n"_s);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.view->present(row.before, {}, true);
        // A text given without Change::edit starts with an empty history, so the single step
        // counted below can only be the edit.
        ASSERT_FALSE(rig.view->document()->isUndoAvailable());
        rig.view->present(row.after, {0, 0}, true, LibraryMarkdownView::Change::edit);
        EXPECT_EQ(rig.view->shownText(), shown(row.after));
        EXPECT_EQ(rig.viewSelection(), (TextRange{0, 0}));
        rig.view->undo();
        EXPECT_EQ(rig.view->shownText(), shown(row.before));
        // If the edit had been made of several steps, one undo would leave others available.
        EXPECT_FALSE(rig.view->document()->isUndoAvailable()) << "one step";
        rig.view->redo();
        EXPECT_EQ(rig.view->shownText(), shown(row.after));
    }
    // What the view reported were the user's undo and redo, not the edits it was given.
    EXPECT_EQ(rig.texts.size(), 2 * std::size(rows));
}
