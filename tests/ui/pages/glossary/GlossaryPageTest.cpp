// The glossary page on the real store: what it shows of the store's lists, what its controls call, and the imports.

#include "ui/pages/glossary/GlossaryPage.h"

#include "ui/pages/glossary/CorrectionRowDelegate.h"
#include "ui/pages/glossary/GlossaryListModel.h"
#include "ui/pages/glossary/GlossaryListView.h"
#include "ui/pages/glossary/WordChipDelegate.h"

#include "app/store/StoreHarness.h"
#include "support/HeldPool.h"
#include "ui/design/DesignTestSupport.h"
#include "ui/design/MarkupProbe.h"
#include "ui/pages/FileWriteCounter.h"

#include "platform/storage/AppDirectories.h"
#include "platform/storage/ImportTextFile.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolTip>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Stands in for the file dialog: notes what was asked and keeps the answer until the test gives it.
struct FakePicker
{
    struct Request
    {
        QString title;
        QStringList filters;
    };
    QList<Request> requests;
    // The page's callback for the request that is still open. It is empty while no picker is open,
    // which answer() relies on.
    std::function<void(std::optional<QUrl>)> pending;

    GlossaryPage::FilePicker picker()
    {
        // The lambda keeps a pointer to this FakePicker, so the object must stay in place and
        // outlive each page that was given the picker.
        return [this](QWidget&, const QString& title, const QStringList& filters,
                      std::function<void(std::optional<QUrl>)> done) {
            requests.append({title, filters});
            pending = std::move(done);
        };
    }
    void answer(std::optional<QUrl> file)
    {
        ASSERT_TRUE(pending) << "no picker is open";
        // The callback is taken out before it runs. A callback that opens the next picker can
        // therefore store its own, and a second answer to the same request stops at the assertion
        // above.
        std::exchange(pending, {})(std::move(file));
    }
};

// The store over fakes and its glossary page, shown offscreen.
struct Rig
{
    // Destruction runs from the last member to the first: the page goes before the picker its
    // callback points into and before the store it shows.
    StoreHarness harness;
    AppStore& store;
    FakePicker picker;
    std::unique_ptr<GlossaryPage> page;

    Rig() : store(harness.start()) {}

    // Builds the page on whatever the store holds at that moment, so a test fills the store first
    // when it wants a page that starts with entries. The picker is replaced before the page is
    // shown, and the window is made active because the tests check keyboard focus, which only an
    // active window has.
    GlossaryPage& open(QSize size = {1000, 680})
    {
        DesignTest::installStyle();
        page = std::make_unique<GlossaryPage>(store);
        page->setFilePicker(picker.picker());
        page->resize(size);
        page->show();
        page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
        return *page;
    }

    // Picks `file` through `button` and waits until the page tells how the import went.
    QString import(QPushButton* button, const QUrl& file)
    {
        // The end of the import is recognised by a changed message. Two imports in a row that end
        // with the same words would therefore look as if the second never ended, so a test has to
        // put another message between them.
        const QString before = page->statusMessage();
        button->click();
        picker.answer(file);
        EXPECT_TRUE(waitUntil([&] { return page->statusMessage() != before; })) << "the import never ended";
        return page->statusMessage();
    }
};

// Each call makes new ids, so two lists built from the same values are not equal as entries. Tests
// compare the values through valuesOf() instead.
QList<GlossaryEntry> words(const QStringList& values)
{
    QList<GlossaryEntry> result;
    for (const QString& value : values)
        result.append(GlossaryEntry{QUuid::createUuid(), value});
    return result;
}

using Rules = QList<std::pair<QString, QString>>;

// As with words(), the ids are new on each call; pairsOf() drops them again for comparing.
QList<CorrectionEntry> rules(const Rules& pairs)
{
    QList<CorrectionEntry> result;
    for (const auto& [heard, replacement] : pairs)
        result.append(CorrectionEntry{QUuid::createUuid(), heard, replacement});
    return result;
}

QStringList valuesOf(const QList<GlossaryEntry>& glossary)
{
    QStringList result;
    for (const GlossaryEntry& entry : glossary)
        result.append(entry.value);
    return result;
}

Rules pairsOf(const QList<CorrectionEntry>& corrections)
{
    Rules result;
    for (const CorrectionEntry& entry : corrections)
        result.append({entry.heard, entry.replacement});
    return result;
}

QStringList shownTexts(const GlossaryListModel& model)
{
    QStringList result;
    // A word's row has no replacement and gives its text alone, while a rule gives both sides:
    // "AI" with "AI助手" becomes "AI → AI助手". One helper thus serves both models.
    for (const GlossaryListModel::Row& row : model.rows())
        result.append(row.replacement.isEmpty() ? row.text : row.text + u" → "_s + row.replacement);
    return result;
}

// Types `text` into the field, as an input method would hand it over.
void type(QWidget* field, const QString& text)
{
    // The whole text travels in a single key press with no real key code, which also works for
    // Chinese characters that no key stands for. An empty text inserts nothing, so the rows with
    // empty fields can go through here too.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &typed);
}

// Opening with WriteOnly truncates, so rows of one test can reuse a file name. The file is closed
// when `out` goes out of scope, so the bytes are on disk before the caller hands the URL to a
// picker. A fixture that can't be written aborts the run instead of producing a misleading
// failure.
QUrl fileWith(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write the import file");
    return QUrl::fromLocalFile(path);
}

// The option a view gives its delegate for the entry in `row`.
QStyleOptionViewItem optionFor(const GlossaryListView& view, int row)
{
    // The rectangle is the entry's place in viewport coordinates and follows the scroll position,
    // so the option has to be built anew after scrolling or a layout change.
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.widget = &view;
    option.rect = view.visualRect(view.model()->index(row, 0));
    return option;
}

// Clicks the remove control of the entry in `row`, or the entry's middle.
void click(GlossaryListView& view, int row, bool onRemoveControl)
{
    const QStyleOptionViewItem option = optionFor(view, row);
    // The cast is unchecked and rests on both views of the page having a delegate derived from
    // RemovableEntryDelegate. Asking it for the rectangle keeps the tests free of the control's
    // size and place.
    const auto& delegate = static_cast<const RemovableEntryDelegate&>(*view.itemDelegate());
    // The point off the control lies 6 pixels in from the entry's top left corner. The assertion
    // below makes sure that it is really outside the control, even for a very narrow chip.
    const QPoint point = onRemoveControl ? delegate.removeRect(option).center() : option.rect.topLeft() + QPoint(6, 6);
    if (!onRemoveControl) {
        ASSERT_FALSE(delegate.removeRect(option).contains(point));
    }
    // The click goes to the viewport, as that is the widget which receives an item view's mouse
    // events and whose coordinates visualRect() uses.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
}

} // namespace

TEST(GlossaryPage, ShowsTheStoresListsAndTheirCounts)
{
    struct Row
    {
        const char* name;
        QStringList words;
        Rules rules;
        QString status;
    };
    // Filling one list at a time shows that each list has its own placeholder and its own count,
    // and that neither depends on the other.
    const Row rows[] = {
        {"nothing yet", {}, {}, u"常用词 0 个，自动纠错 0 条"_s},
        {"words only", {u"声笺"_s, u"Zoom"_s}, {}, u"常用词 2 个，自动纠错 0 条"_s},
        {"rules only", {}, {{u"AI"_s, u"AI助手"_s}}, u"常用词 0 个，自动纠错 1 条"_s},
        {"both", {u"甲"_s, u"乙"_s, u"丙"_s}, {{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}}, u"常用词 3 个，自动纠错 2 条"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.store.setGlossary(words(row.words));
        rig.store.setCorrections(rules(row.rules));
        // Created after the lists were set, so that the store's own writes for the setup don't
        // count, and before the page opens, so that a write caused by showing it would.
        FileWriteCounter writes(AppDirectories::applicationSupport());
        GlossaryPage& page = rig.open();

        EXPECT_EQ(shownTexts(*page.wordModel()), row.words);
        EXPECT_EQ(page.wordView()->isVisible(), !row.words.isEmpty());
        EXPECT_EQ(page.wordsPlaceholder()->isVisible(), row.words.isEmpty());
        EXPECT_EQ(page.wordsPlaceholder()->text(), u"添加常用词后，将优先用于语音识别。"_s);
        EXPECT_EQ(page.ruleModel()->rowCount(), row.rules.size());
        EXPECT_EQ(page.ruleView()->isVisible(), !row.rules.isEmpty());
        EXPECT_EQ(page.rulesPlaceholder()->isVisible(), row.rules.isEmpty());
        EXPECT_EQ(page.rulesPlaceholder()->text(), u"暂无自动纠错规则"_s);
        EXPECT_EQ(page.statusLine()->text(), row.status);
        EXPECT_FALSE(page.correctionEntryRow()->isVisible());
        EXPECT_TRUE(page.wordField()->text().isEmpty());
        // Showing writes nothing.
        EXPECT_EQ(writes.writes(u"glossary.json"_s) + writes.writes(u"corrections.json"_s), 0);
    }
}

TEST(GlossaryPage, FollowsTheStoreInPlace)
{
    Rig rig;
    GlossaryPage& page = rig.open();
    // The unfinished text and the focus are witnesses: a page that rebuilt its widgets on a store
    // change would lose both.
    page.wordField()->setText(u"正在输入"_s);
    page.wordField()->setFocus();

    rig.store.setGlossary(words({u"甲"_s, u"乙"_s}));
    rig.store.setCorrections(rules({{u"AI"_s, u"AI助手"_s}}));
    // Gives updates that are delivered through the event loop their turn before the page is looked
    // at.
    QCoreApplication::processEvents();

    EXPECT_EQ(shownTexts(*page.wordModel()), (QStringList{u"甲"_s, u"乙"_s}));
    EXPECT_EQ(shownTexts(*page.ruleModel()), QStringList{u"AI → AI助手"_s});
    EXPECT_TRUE(page.wordView()->isVisible());
    EXPECT_FALSE(page.wordsPlaceholder()->isVisible());
    EXPECT_FALSE(page.rulesPlaceholder()->isVisible());
    EXPECT_EQ(page.statusLine()->text(), u"常用词 2 个，自动纠错 1 条"_s);
    // Nothing was rebuilt: the typed text and the focus are where they were.
    EXPECT_EQ(page.wordField()->text(), u"正在输入"_s);
    EXPECT_EQ(QApplication::focusWidget(), page.wordField());

    // Only the words are emptied. The placeholder must come back, while the rule count in the
    // status line stays at 1.
    rig.store.setGlossary({});
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.wordsPlaceholder()->isVisible());
    EXPECT_EQ(page.statusLine()->text(), u"常用词 0 个，自动纠错 1 条"_s);
}

TEST(GlossaryPage, AddsTheTypedWordAndSaysSoWhateverTheStoreDid)
{
    enum class Way { addWordButton, fieldButton, returnKey };
    struct Row
    {
        const char* name;
        QString typed;
        Way way;
        QStringList expected;
    };
    // The store starts with "Zoom" in each row. The first three rows add a word; the other four
    // leave the list alone because nothing is left after trimming or the word is there already.
    // "zOOM" equals "Zoom" regardless of letter case, and the spelling that came first stays.
    const Row rows[] = {
        {"a new word by 添加词语", u"声笺"_s, Way::addWordButton, {u"Zoom"_s, u"声笺"_s}},
        {"trimmed, by 添加", u"  飞书  "_s, Way::fieldButton, {u"Zoom"_s, u"飞书"_s}},
        {"by Return", u"<b>x</b>"_s, Way::returnKey, {u"Zoom"_s, u"<b>x</b>"_s}},
        {"an empty field by 添加词语", u""_s, Way::addWordButton, {u"Zoom"_s}},
        {"an empty field by Return", u""_s, Way::returnKey, {u"Zoom"_s}},
        {"only spaces by 添加", u"   "_s, Way::fieldButton, {u"Zoom"_s}},
        {"the same word in other letter case", u"zOOM"_s, Way::addWordButton, {u"Zoom"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.store.setGlossary(words({u"Zoom"_s}));
        GlossaryPage& page = rig.open();
        // Typing an empty text changes nothing, so the rows with an empty field press their
        // control on an untouched field.
        type(page.wordField(), row.typed);
        switch (row.way) {
        case Way::addWordButton:
            page.addWordButton()->click();
            break;
        case Way::fieldButton:
            page.wordFieldAddButton()->click();
            break;
        case Way::returnKey:
            QTest::keyClick(page.wordField(), Qt::Key_Return);
            break;
        }
        // The store and the model are both compared, as the store could be right while the page
        // lags behind. The emptied field and the message are the same for all rows, including
        // those that added nothing.
        EXPECT_EQ(valuesOf(rig.store.glossary()), row.expected);
        EXPECT_EQ(shownTexts(*page.wordModel()), row.expected);
        EXPECT_TRUE(page.wordField()->text().isEmpty());
        EXPECT_EQ(page.statusMessage(), u"常用词已更新。"_s);
        EXPECT_EQ(page.statusLine()->text(), u"常用词已更新。"_s);
    }
}

TEST(GlossaryPage, TheEntryRowAddsARuleOnlyFromItsButton)
{
    struct Row
    {
        const char* name;
        QString heard;
        QString replacement;
        Rules expected;
    };
    const Rules existing{{u"AI"_s, u"AI助手"_s}};
    // Both sides are trimmed before they are judged: " AI助手" counts as the rule already there, and
    // a replacement of one space counts as empty. A duplicate is the same pair, not the same heard
    // text, so "AI" may have a second rule with "人工智能", appended after the first.
    const Row rows[] = {
        {"a new rule, trimmed", u"  声间 "_s, u"声笺\t"_s, {{u"AI"_s, u"AI助手"_s}, {u"声间"_s, u"声笺"_s}}},
        {"both fields empty", u""_s, u""_s, existing},
        {"the replacement empty", u"甲"_s, u" "_s, existing},
        {"both the same", u"甲"_s, u"甲"_s, existing},
        {"a rule already there", u"AI"_s, u" AI助手"_s, existing},
        {"another replacement for a heard text already there",
         u"AI"_s,
         u"人工智能"_s,
         {{u"AI"_s, u"AI助手"_s}, {u"AI"_s, u"人工智能"_s}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.store.setCorrections(rules(existing));
        GlossaryPage& page = rig.open();

        page.addCorrectionButton()->click();
        ASSERT_TRUE(page.correctionEntryRow()->isVisible());
        // The page's own flag and the row's visibility are checked together here and again after
        // the add, so that the two can't drift apart.
        EXPECT_TRUE(page.correctionEntryExpanded());
        type(page.heardField(), row.heard);
        type(page.replacementField(), row.replacement);
        // The fields have no action of their own.
        QTest::keyClick(page.heardField(), Qt::Key_Return);
        // The store and the message are checked between the Return presses and the button's click;
        // otherwise a rule added by Return couldn't be told from one added by the button.
        QTest::keyClick(page.replacementField(), Qt::Key_Return);
        EXPECT_EQ(pairsOf(rig.store.corrections()), existing);
        EXPECT_TRUE(page.statusMessage().isEmpty());

        // The click closes the row, empties both fields and reports an update even when the rule
        // is refused, so these checks are the same for each row of the table.
        page.entryAddButton()->click();
        EXPECT_EQ(pairsOf(rig.store.corrections()), row.expected);
        EXPECT_EQ(page.ruleModel()->rowCount(), row.expected.size());
        EXPECT_FALSE(page.correctionEntryRow()->isVisible());
        EXPECT_FALSE(page.correctionEntryExpanded());
        EXPECT_TRUE(page.heardField()->text().isEmpty());
        EXPECT_TRUE(page.replacementField()->text().isEmpty());
        EXPECT_EQ(page.statusLine()->text(), u"自动纠错规则已更新。"_s);
    }
}

TEST(GlossaryPage, AddCorrectionOpensAndClosesTheEntryRow)
{
    Rig rig;
    GlossaryPage& page = rig.open();
    page.addCorrectionButton()->click();
    type(page.heardField(), u"留着"_s);
    EXPECT_TRUE(page.correctionEntryRow()->isVisible());
    // The same button closes the row again. Closing is neither an add nor an update: the rule list
    // stays empty and no message appears.
    page.addCorrectionButton()->click();
    EXPECT_FALSE(page.correctionEntryRow()->isVisible());
    EXPECT_TRUE(rig.store.corrections().isEmpty());
    EXPECT_TRUE(page.statusMessage().isEmpty());
    // The fields must keep their text while the row is hidden, so that closing it by mistake
    // doesn't cost the user what was typed.
    page.addCorrectionButton()->click();
    EXPECT_EQ(page.heardField()->text(), u"留着"_s) << "only an add empties the fields";
}

TEST(GlossaryPage, RemovesAnEntryByItsControlOrFromTheKeyboard)
{
    enum class Way { click, deleteKey, spaceKey };
    struct Row
    {
        const char* name;
        bool rule;
        Way way;
    };
    const Row rows[] = {
        {"a chip's xmark", false, Way::click},     {"Delete on a chip", false, Way::deleteKey},
        {"Space on a chip", false, Way::spaceKey}, {"a row's trash", true, Way::click},
        {"Delete on a row", true, Way::deleteKey},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.store.setGlossary(words({u"甲"_s, u"乙"_s, u"丙"_s}));
        rig.store.setCorrections(rules({{u"a"_s, u"1"_s}, {u"b"_s, u"2"_s}, {u"c"_s, u"3"_s}}));
        GlossaryPage& page = rig.open();
        page.addWordButton()->click(); // sets the status message, which a removal leaves alone
        // Both lists use the same view class, so the clicks and keys below are the same code for
        // chips and for rules.
        GlossaryListView& view = row.rule ? *page.ruleView() : *page.wordView();
        // Reads the store at each call, which lets it serve both as the check before the removal
        // and as the condition waited for afterwards.
        auto count = [&] { return row.rule ? rig.store.corrections().size() : rig.store.glossary().size(); };

        // A click beside the control removes nothing.
        click(view, 1, false);
        // Without this turn of the event loop, a removal that was merely queued by the click would
        // slip past the count below.
        QCoreApplication::processEvents();
        ASSERT_EQ(count(), 3);

        if (row.way == Way::click) {
            click(view, 1, true);
        } else {
            view.setFocus(Qt::TabFocusReason);
            // The keys act on the view's current entry, so one has to be set. The middle of three
            // is used because removing a neighbour by mistake would leave a different pair than
            // the first and the last.
            view.setCurrentIndex(view.model()->index(1, 0));
            QTest::keyClick(&view, row.way == Way::deleteKey ? Qt::Key_Delete : Qt::Key_Space);
        }
        // The removal need not be done when the click or key press returns, so the count is waited
        // for.
        ASSERT_TRUE(waitUntil([&] { return count() == 2; }));
        if (row.rule)
            EXPECT_EQ(pairsOf(rig.store.corrections()), (Rules{{u"a"_s, u"1"_s}, {u"c"_s, u"3"_s}}));
        else
            EXPECT_EQ(valuesOf(rig.store.glossary()), (QStringList{u"甲"_s, u"丙"_s}));
        // The model must have followed the store. The status line still shows the message set
        // before the removal, which means a removal neither replaces it nor brings the counts
        // back.
        EXPECT_EQ(view.model()->rowCount(), 2);
        EXPECT_EQ(page.statusLine()->text(), u"常用词已更新。"_s);
    }
}

TEST(GlossaryPage, RemovingAnEntryThatIsGoneChangesNothing)
{
    Rig rig;
    rig.store.setGlossary(words({u"甲"_s}));
    rig.store.setCorrections(rules({{u"a"_s, u"b"_s}}));
    GlossaryPage& page = rig.open();
    // The spies are attached after the setup, so they count only what the two removals cause.
    QSignalSpy glossaryChanged(&rig.store, &AppStore::glossaryChanged);
    QSignalSpy correctionsChanged(&rig.store, &AppStore::correctionsChanged);
    // A freshly made id matches no entry. This is the case of an entry that went away between
    // being shown and being removed; it must not even signal a change, as that would make
    // listeners refresh for nothing.
    page.removeWord(QUuid::createUuid());
    page.removeCorrection(QUuid::createUuid());
    EXPECT_EQ(glossaryChanged.count() + correctionsChanged.count(), 0);
}

TEST(GlossaryPage, TheRemoveControlsHaveTheirToolTips)
{
    Rig rig;
    rig.store.setGlossary(words({u"甲"_s}));
    rig.store.setCorrections(rules({{u"a"_s, u"b"_s}}));
    GlossaryPage& page = rig.open();
    struct Row
    {
        const char* name;
        GlossaryListView* view;
        QString tip;
    };
    const Row rows[] = {{"a chip", page.wordView(), u"删除词条"_s}, {"a rule", page.ruleView(), u"删除规则"_s}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QStyleOptionViewItem option = optionFor(*row.view, 0);
        const auto& delegate = static_cast<const RemovableEntryDelegate&>(*row.view->itemDelegate());
        // Sends the tool tip event straight to the viewport, which spares the test the hover delay
        // and moving a real pointer. A tip that isn't visible is reported as an empty text.
        const auto hover = [&](QPoint point) {
            QHelpEvent event(QEvent::ToolTip, point, row.view->viewport()->mapToGlobal(point));
            QCoreApplication::sendEvent(row.view->viewport(), &event);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        // Elsewhere on the entry first: a tip, once shown, lingers a moment after it is hidden.
        EXPECT_NE(hover(option.rect.topLeft() + QPoint(6, 6)), row.tip);
        // The centre of the control's rectangle must bring up the tip that belongs to this list:
        // chips and rules have different wording.
        EXPECT_EQ(hover(delegate.removeRect(option).center()), row.tip);
    }
    EXPECT_EQ(page.importWordsButton()->toolTip(), u"支持文本、CSV、TSV 和可读取的词库文件"_s);
    EXPECT_TRUE(page.importCorrectionsButton()->toolTip().isEmpty());
}

TEST(GlossaryPage, ImportsAWordListThroughTheStore)
{
    QTemporaryDir folder;
    struct Row
    {
        const char* name;
        QByteArray bytes;
        QStringList expected;
    };
    // Newline, CRLF, comma and tab each end a word, but the full-width comma doesn't, so "丁，戊"
    // stays one word. The first file holds 甲, 乙, 丙, ZOOM and 丁，戊; ZOOM is dropped because "Zoom"
    // is there already, which leaves four new words after it.
    const Row rows[] = {
        {"lines, commas and tabs", "甲,乙\n丙\tZOOM\r\n丁，戊", {u"Zoom"_s, u"甲"_s, u"乙"_s, u"丙"_s, u"丁，戊"_s}},
        {"an empty file", "", {u"Zoom"_s}},
        {"markup", "<img src=\"x.png\"><b>x</b>", {u"Zoom"_s, u"<img src=\"x.png\"><b>x</b>"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.store.setGlossary(words({u"Zoom"_s}));
        GlossaryPage& page = rig.open();
        // The message is the same whether or not words were added, so the empty file also reports
        // an import that worked. What was added shows only in the lists compared next.
        EXPECT_EQ(rig.import(page.importWordsButton(), fileWith(folder, u"words.txt"_s, row.bytes)), u"词库已导入。"_s);
        EXPECT_EQ(valuesOf(rig.store.glossary()), row.expected);
        EXPECT_EQ(shownTexts(*page.wordModel()), row.expected);
        ASSERT_EQ(rig.picker.requests.size(), 1);
        EXPECT_EQ(rig.picker.requests[0].title, u"导入词库"_s);
        EXPECT_EQ(rig.picker.requests[0].filters, GlossaryPage::wordListFilters());
        // The flag must be down again after the import, since the page opens no picker for this
        // list while it is up.
        EXPECT_FALSE(page.importingWords());
    }
    EXPECT_TRUE(GlossaryPage::wordListFilters().contains(u"所有文件 (*)"_s)) << "any file may hold words";
    // The file choice for corrections has no entry that lets everything through, unlike the one
    // for words.
    EXPECT_FALSE(GlossaryPage::correctionFileFilters().join(u' ').contains(u"(*)"_s));
}

TEST(GlossaryPage, ImportsACorrectionFileAndCountsTheRulesAppended)
{
    QTemporaryDir folder;
    struct Row
    {
        const char* name;
        QByteArray bytes;
        // The rules expected after the one already in the store, in the order of the file. Their
        // number is also the number in the message.
        Rules appended;
    };
    const QString none = u"没有读取到纠错规则。"_s;
    // A header counts only on the very first line, so the same text after a blank line becomes a
    // rule. The kind of separator decides before its position: "a,b→c" splits at the arrow
    // although the comma comes first, giving "a,b" and "c". "a=>b->c" splits at "=>", leaving
    // "b->c" whole. Here the full-width comma does separate, unlike in a word list. A line without
    // a separator, with an empty side or with equal sides gives no rule.
    const Row rows[] = {
        {"an empty file", "", {}},
        {"comments and blank lines", "# 说明\n\n   # 缩进的说明\n\t\n", {}},
        {"a header line", "错误,正确\n声间,声笺\n", {{u"声间"_s, u"声笺"_s}}},
        {"an arrow header", "错误 → 正确\n", {}},
        {"a header in other letter case", "HEARD,Replacement\n", {}},
        {"a header after a blank line is a rule", "\n错误 → 正确\r\n", {{u"错误"_s, u"正确"_s}}},
        {"the first separator of the list decides",
         "a→b,c\na,b→c\na=>b->c\na，b\nno separator\n",
         {{u"a"_s, u"b,c"_s}, {u"a,b"_s, u"c"_s}, {u"a"_s, u"b->c"_s}, {u"a"_s, u"b"_s}}},
        {"a side left empty", "→b\na→\n", {}},
        {"quotes at the ends of each side", "\"a\" , 'b'\n\"x,y\",z\n", {{u"a"_s, u"b"_s}, {u"x"_s, u"y\",z"_s}}},
        {"the same text on both sides", "a → a\n", {}},
        {"rules already there or repeated", "AI,AI助手\nx,y\nx,y\n", {{u"x"_s, u"y"_s}}},
    };
    // Each row gets a new rig, so rules from one file can't be taken for duplicates by the next.
    // In the row with quotes, the line is split before quotes are stripped: "x,y",z breaks at its
    // first comma, and only the quotes at the outer ends go, which leaves x and y",z.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        // This rule makes the last row meaningful: its first line repeats the rule in the store
        // and its third repeats its second, so three lines add one rule.
        rig.store.setCorrections(rules({{u"AI"_s, u"AI助手"_s}}));
        GlossaryPage& page = rig.open();
        // The number in the message counts rules appended, not lines read. When it would be zero,
        // the message says that no rule was found, even if the file held valid rules that were all
        // there already.
        const QString expected = row.appended.isEmpty() ? none : u"已导入 %1 条自动纠错。"_s.arg(row.appended.size());
        EXPECT_EQ(rig.import(page.importCorrectionsButton(), fileWith(folder, u"rules.txt"_s, row.bytes)), expected);
        Rules expectedRules{{u"AI"_s, u"AI助手"_s}};
        expectedRules.append(row.appended);
        EXPECT_EQ(pairsOf(rig.store.corrections()), expectedRules);
        EXPECT_EQ(page.ruleModel()->rowCount(), 1 + row.appended.size());
        ASSERT_EQ(rig.picker.requests.size(), 1);
        EXPECT_EQ(rig.picker.requests[0].title, u"导入纠错"_s);
        EXPECT_EQ(rig.picker.requests[0].filters, GlossaryPage::correctionFileFilters());
        EXPECT_FALSE(page.importingCorrections());
    }
}

TEST(GlossaryPage, ImportingTheSameCorrectionFileAgainAddsNothing)
{
    QTemporaryDir folder;
    // The two lines use different separators, so the second import has to recognise the rules by
    // their parts and not by the text of the lines.
    const QUrl file = fileWith(folder, u"rules.txt"_s, "AI,AI助手\n声间→声笺\n");
    Rig rig;
    GlossaryPage& page = rig.open();
    // The two runs end in different messages, which import() needs in order to notice the end of
    // the second one.
    EXPECT_EQ(rig.import(page.importCorrectionsButton(), file), u"已导入 2 条自动纠错。"_s);
    EXPECT_EQ(rig.import(page.importCorrectionsButton(), file), u"没有读取到纠错规则。"_s);
    // As each rule works on the result of those before, a second "AI→AI助手" would give "AI助手助手".
    const Rules expected{{u"AI"_s, u"AI助手"_s}, {u"声间"_s, u"声笺"_s}};
    EXPECT_EQ(pairsOf(rig.store.corrections()), expected);
}

TEST(GlossaryPage, AFailedImportSaysWhyAndChangesNothing)
{
    QTemporaryDir folder;
    // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
    // does so here, so an import that simply opened the file would hang instead of failing.
    const QString pipe = folder.filePath(u"pipe.txt"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // The folder's name ends in .txt, so the name alone doesn't give away that it can't be read as
    // a file.
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"folder.txt"_s));
    struct Row
    {
        const char* name;
        QUrl file;
        QString message;
    };
    // The big file is one byte over the limit, the smallest size that must be refused. The second
    // file starts with a proper line and goes wrong only on the next, which shows that a file is
    // refused as a whole and the good line isn't kept. The last row puts tags into the file name,
    // and the message must repeat them letter for letter.
    const Row rows[] = {
        {"over 2 MiB", fileWith(folder, u"big.txt"_s, QByteArray(ImportTextFile::maximumBytes + 1, 'a')),
         u"导入失败：文件“big.txt”超过 2 MiB。"_s},
        {"not UTF-8", fileWith(folder, u"gbk.txt"_s, "a,b\n\xC4\xE3\xBA\xC3"),
         u"导入失败：文件“gbk.txt”不是 UTF-8 文本。"_s},
        {"a FIFO", QUrl::fromLocalFile(pipe), u"导入失败：无法读取文件“pipe.txt”。"_s},
        {"a folder", QUrl::fromLocalFile(folder.filePath(u"folder.txt"_s)), u"导入失败：无法读取文件“folder.txt”。"_s},
        {"gone after picking", QUrl::fromLocalFile(folder.filePath(u"gone.txt"_s)),
         u"导入失败：无法读取文件“gone.txt”。"_s},
        {"a name with markup", fileWith(folder, u"<b>x<b>.txt"_s, "\xFF"),
         u"导入失败：文件“<b>x<b>.txt”不是 UTF-8 文本。"_s},
    };
    // One rig serves all rows: as no failed import may change anything, the lists compared at the
    // end must still be those of the setup, after twelve or more attempts.
    Rig rig;
    rig.store.setGlossary(words({u"甲"_s}));
    rig.store.setCorrections(rules({{u"a"_s, u"b"_s}}));
    // Whole entries are kept, ids included, so that a list rebuilt with equal texts but new ids
    // would be noticed.
    const QList<GlossaryEntry> glossary = rig.store.glossary();
    const QList<CorrectionEntry> corrections = rig.store.corrections();
    // The bytes on disk are compared as well, since a failed import must not change the saved
    // lists either.
    const QByteArray glossaryFile = SupportFiles::read(u"glossary.json"_s);
    const QByteArray correctionsFile = SupportFiles::read(u"corrections.json"_s);
    GlossaryPage& page = rig.open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both imports must give the same message for the same file.
        for (QPushButton* button : {page.importWordsButton(), page.importCorrectionsButton()}) {
            // Between the two, so that each import changes the status line.
            page.addWordButton()->click();
            EXPECT_EQ(rig.import(button, row.file), row.message);
            EXPECT_EQ(page.statusLine()->text(), row.message);
        }
    }
    EXPECT_EQ(rig.store.glossary(), glossary);
    EXPECT_EQ(rig.store.corrections(), corrections);
    EXPECT_EQ(SupportFiles::read(u"glossary.json"_s), glossaryFile);
    EXPECT_EQ(SupportFiles::read(u"corrections.json"_s), correctionsFile);
    EXPECT_EQ(page.wordModel()->rowCount(), 1);
    EXPECT_EQ(page.ruleModel()->rowCount(), 1);
}

TEST(GlossaryPage, ACancelledPickerImportsNothing)
{
    Rig rig;
    GlossaryPage& page = rig.open();
    page.importWordsButton()->click();
    // The flag goes up when the picker opens, before a file is known. That is what makes the
    // second press below do nothing.
    EXPECT_TRUE(page.importingWords());
    // A second press while the picker is open opens no second one.
    page.importWordsButton()->click();
    EXPECT_EQ(rig.picker.requests.size(), 1);
    // No file means the picker was cancelled. The flag has to come down at once, or the button
    // would stay without effect.
    rig.picker.answer(std::nullopt);
    EXPECT_FALSE(page.importingWords());

    // The corrections have a flag of their own, so the same round is made for them. The words'
    // picker was answered first because FakePicker holds one callback at a time.
    page.importCorrectionsButton()->click();
    EXPECT_TRUE(page.importingCorrections());
    rig.picker.answer(std::nullopt);
    EXPECT_FALSE(page.importingCorrections());
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.statusMessage().isEmpty());
    // Without a message the status line keeps showing the counts; a cancelled import is not
    // reported as a failure.
    EXPECT_EQ(page.statusLine()->text(), u"常用词 0 个，自动纠错 0 条"_s);
}

TEST(GlossaryPage, TheDefaultPickerIsQtsOwnDialogOpenedWindowModal)
{
    DesignTest::installStyle();
    QTemporaryDir folder;
    const QUrl file = fileWith(folder, u"rules.txt"_s, "a,b\n");
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "a file picked" : "cancelled");
        // A new window for each pass, so that the search for a child dialog can't find the one
        // from the pass before.
        QWidget window;
        window.show();
        // Two layers keep two questions apart: the outer one tells whether the callback ran at
        // all, the inner one whether a file was picked. A cancelled dialog gives an outer value
        // that holds an empty inner one.
        std::optional<std::optional<QUrl>> answer;
        GlossaryPage::dialogPicker()(window, u"导入纠错"_s, GlossaryPage::correctionFileFilters(),
                                     [&](std::optional<QUrl> picked) { answer = picked; });
        // The picker returns nothing, so the dialog is looked up as a child of the window it was
        // given.
        auto* dialog = window.findChild<QFileDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal) << "open(), not a nested event loop";
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->windowTitle(), u"导入纠错"_s);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->nameFilters(), GlossaryPage::correctionFileFilters());
        // The call has already returned while the dialog is still open, and the callback must not
        // have run yet.
        EXPECT_FALSE(answer);
        if (accepted) {
            dialog->setDirectory(folder.path());
            dialog->selectFile(file.toLocalFile());
            // QFileDialog declares accept() protected, while it is public in QDialog. The call
            // through the base class is allowed and, being virtual, still runs the file dialog's
            // version.
            static_cast<QDialog*>(dialog)->accept();
        } else {
            dialog->reject();
        }
        // The callback has to run within accept() or reject(), as the event loop gets no turn
        // before this check.
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, accepted ? std::optional<QUrl>(file) : std::nullopt);
    }
}

TEST(GlossaryPage, AnImportWritesEachListFileOnce)
{
    QTemporaryDir folder;
    Rig rig;
    rig.store.setGlossary(words({u"甲"_s}));
    rig.store.setCorrections(rules({{u"a"_s, u"b"_s}}));
    GlossaryPage& page = rig.open();
    // Created after the setup, so that the writes made by filling the store are left out.
    FileWriteCounter writes(AppDirectories::applicationSupport());

    EXPECT_EQ(rig.import(page.importWordsButton(), fileWith(folder, u"words.txt"_s, "乙\n丙\n丁\n戊\n")),
              u"词库已导入。"_s);
    EXPECT_EQ(rig.import(page.importCorrectionsButton(), fileWith(folder, u"rules.txt"_s, "c,d\ne,f\ng,h\n")),
              u"已导入 3 条自动纠错。"_s);
    // Four words and three rules were imported, yet each file is written once: an import must hand
    // over its list as a whole and not save entry by entry.
    EXPECT_EQ(writes.writes(u"glossary.json"_s), 1);
    EXPECT_EQ(writes.writes(u"corrections.json"_s), 1);
}

TEST(GlossaryPage, APageLeftDuringAnImportIsNotTouched)
{
    QTemporaryDir folder;
    Rig rig;
    GlossaryPage& page = rig.open();
    {
        // Holding the pool keeps the import from finishing between the picker's answer and the
        // page's destruction, which makes the order of events certain instead of a matter of
        // timing.
        HeldPool pool;
        page.importWordsButton()->click();
        rig.picker.answer(fileWith(folder, u"words.txt"_s, "甲\n乙\n"));
        // From here on `page` refers to a destroyed object and must not be used; the checks below
        // go through the store and a new page.
        rig.page.reset();
        pool.release();
        // The words still arrive, so the import belongs to the store and doesn't depend on the
        // page that started it. Only the report to the page is dropped.
        ASSERT_TRUE(waitUntil([&] { return rig.store.glossary().size() == 2; }));
    }
    // Opened again, the page starts afresh.
    GlossaryPage& again = rig.open();
    // The message of the earlier import must not turn up on the new page, which shows the counts
    // of what was imported.
    EXPECT_TRUE(again.statusMessage().isEmpty());
    EXPECT_EQ(again.statusLine()->text(), u"常用词 2 个，自动纠错 0 条"_s);
}

TEST(GlossaryPage, AStoreGoneDuringAnImportLeavesThePageAsItWas)
{
    QTemporaryDir folder;
    // Held by pointer so that the store can be destroyed while the page still exists, the reverse
    // of the order that Rig guarantees. This is why the test doesn't use Rig.
    auto harness = std::make_unique<StoreHarness>();
    AppStore& store = harness->start();
    DesignTest::installStyle();
    FakePicker picker;
    GlossaryPage page(store);
    page.setFilePicker(picker.picker());
    page.show();
    {
        HeldPool pool;
        page.importCorrectionsButton()->click();
        picker.answer(fileWith(folder, u"rules.txt"_s, "a,b\n"));
        // Destroys the store with the import still pending. `store` is dangling afterwards, and
        // the page must not reach for it when the import's end arrives.
        harness.reset();
        pool.release();
    }
    // The import's end, which the store's going turned into a cancellation, arrives through the event loop.
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    // An import cut short this way is neither a success nor a failure to the user, so no message
    // may appear.
    EXPECT_TRUE(page.statusMessage().isEmpty());
}

TEST(GlossaryPage, OutsideTextIsShownAsItIs)
{
    const MarkupProbe markup;
    // 300 characters without a space can't fit into a chip or half a row, so the text has to be
    // cut.
    const QString longWord = QString(300, u'长');
    Rig rig;
    rig.store.setGlossary(words({markup.text(), longWord, u"مرحبا بالعالم"_s}));
    // The markup stands on both sides of the first rule, so the picture check below covers the
    // heard text and the replacement alike.
    rig.store.setCorrections(rules({{markup.text(), markup.text()}, {longWord, u"短"_s}}));
    GlossaryPage& page = rig.open();

    // Chips and rows: the characters, never the picture, cut at the end where they don't fit.
    const auto& chips = static_cast<const WordChipDelegate&>(*page.wordView()->itemDelegate());
    const auto& rows = static_cast<const CorrectionRowDelegate&>(*page.ruleView()->itemDelegate());
    const QModelIndex markupChip = page.wordModel()->index(0, 0);
    // The delegate tells the text it would draw after cutting it to the entry's width. Only the
    // beginning is compared, as the end may have been cut off.
    const QString chipText = chips.shownText(optionFor(*page.wordView(), 0), markupChip);
    EXPECT_TRUE(chipText.startsWith(u"<img src=\""_s)) << chipText.toStdString();
    const QString longChip = chips.shownText(optionFor(*page.wordView(), 1), page.wordModel()->index(1, 0));
    EXPECT_TRUE(longChip.endsWith(u'…'));
    // The cut text alone doesn't prove that the chip is narrow enough, so its right edge is
    // checked against the viewport too.
    EXPECT_LE(optionFor(*page.wordView(), 1).rect.right(), page.wordView()->viewport()->width());
    EXPECT_TRUE(
        rows.shownHeard(optionFor(*page.ruleView(), 0), page.ruleModel()->index(0, 0)).startsWith(u"<img src=\""_s));
    EXPECT_TRUE(rows.shownHeard(optionFor(*page.ruleView(), 1), page.ruleModel()->index(1, 0)).endsWith(u'…'));
    // Reading the shown text can't prove how it is painted. Both viewports are therefore rendered
    // and searched for a pixel in the colour of the picture that the markup names.
    for (QWidget* viewport : {page.wordView()->viewport(), page.ruleView()->viewport()}) {
        const QImage picture = DesignTest::picture(*viewport);
        bool red = false;
        for (int y = 0; y < picture.height() && !red; ++y)
            for (int x = 0; x < picture.width() && !red; ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                // The picture's red, not the danger colour of the rows' trash.
                red = pixel.red() > 240 && pixel.green() < 30 && pixel.blue() < 30;
            }
        EXPECT_FALSE(red) << "the picture of a local file was drawn";
    }

    // Messages: a failed import names the file as it is.
    QTemporaryDir folder;
    // The content is invalid UTF-8, so the import fails and its message has to quote the file name
    // with the tags in it.
    const QString message =
        rig.import(page.importWordsButton(), fileWith(folder, u"<img src=red.png><b>x<b>.txt"_s, "\xFF"));
    EXPECT_EQ(page.statusLine()->text(), message);
    EXPECT_TRUE(message.contains(u"<img src=red.png><b>x<b>.txt"_s));
    // A label left at Qt's default AutoText guesses from the content whether it is rich text, so a
    // file name or word with tags could be rendered. PlainText has to be set on each label,
    // including those that show no outside text today.
    for (const QLabel* label : page.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

TEST(GlossaryPage, ABigGlossaryBuildsAndScrolls)
{
    // Both lists are made much longer than their viewports, so that the entries at the end can
    // only be reached by scrolling.
    QStringList many;
    for (int i = 0; i < 2000; ++i)
        many.append(u"词语%1"_s.arg(i));
    Rules manyRules;
    for (int i = 0; i < 500; ++i)
        manyRules.append({u"错%1"_s.arg(i), u"对%1"_s.arg(i)});
    Rig rig;
    rig.store.setGlossary(words(many));
    rig.store.setCorrections(rules(manyRules));
    GlossaryPage& page = rig.open();
    EXPECT_EQ(page.wordModel()->rowCount(), 2000);
    EXPECT_EQ(page.ruleModel()->rowCount(), 500);
    EXPECT_EQ(page.statusLine()->text(), u"常用词 2000 个，自动纠错 500 条"_s);

    // The last entry is first shown to be out of sight, otherwise the check after scrolling would
    // prove nothing. Then it must lie wholly inside the viewport, and indexAt() must lead from its
    // centre back to the same entry, so that painting and hit testing agree.
    for (GlossaryListView* view : {page.wordView(), page.ruleView()}) {
        const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
        EXPECT_FALSE(view->viewport()->rect().intersects(view->visualRect(last)));
        view->scrollToBottom();
        QCoreApplication::processEvents();
        const QRect shown = view->visualRect(last);
        EXPECT_TRUE(view->viewport()->rect().contains(shown))
            << view->accessibleName().toStdString() << " " << shown.y() << " in " << view->viewport()->height();
        EXPECT_EQ(view->indexAt(shown.center()), last);
    }
    // More than one column shows that chips are laid side by side instead of one to a line.
    EXPECT_GT(page.wordView()->columnCount(), 1);

    // An added word keeps the place the list was scrolled to; an equal list changes no row.
    QScrollBar* bar = page.wordView()->verticalScrollBar();
    // The middle is used because at either end the scroll bar could hold its place merely by being
    // at its limit.
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    // Attached after the page was filled, so the 2000 rows of the start are not counted.
    QSignalSpy inserted(page.wordModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(page.wordModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(page.wordModel(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(page.wordModel(), &QAbstractItemModel::dataChanged);
    type(page.wordField(), u"新词"_s);
    QTest::keyClick(page.wordField(), Qt::Key_Return);
    QCoreApplication::processEvents();
    // One added word must be one insertion. A model reset would also show the right rows but could
    // lose the scroll position and the current entry.
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(bar->value(), scrolled);
    // Hands the store the list it already has. The insertion count must stay at 1 and the other
    // three signals must not have come at all, for this step or for the added word.
    rig.store.setGlossary(rig.store.glossary());
    QCoreApplication::processEvents();
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count() + reset.count() + changed.count(), 0);
}

TEST(GlossaryPage, TabReachesEveryControlInReadingOrderAndEachHasAName)
{
    Rig rig;
    rig.store.setGlossary(words({u"甲"_s}));
    rig.store.setCorrections(rules({{u"a"_s, u"b"_s}}));
    GlossaryPage& page = rig.open();
    // The entry row has to be open, as hidden widgets are skipped by Tab and its three controls
    // would be missing from the walk.
    page.addCorrectionButton()->click();
    const QList<QWidget*> expected{page.importWordsButton(),   page.addWordButton(), page.wordField(),
                                   page.wordFieldAddButton(),  page.wordView(),      page.importCorrectionsButton(),
                                   page.addCorrectionButton(), page.heardField(),    page.replacementField(),
                                   page.entryAddButton(),      page.ruleView()};
    page.importWordsButton()->setFocus(Qt::TabFocusReason);
    // The walk begins on the first control and each Tab goes to whichever widget has the focus by
    // then, so ten presses visit eleven controls. A list view must pass Tab on instead of moving
    // among its entries, or the walk would stay inside it.
    QList<QWidget*> reached{QApplication::focusWidget()};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.append(QApplication::focusWidget());
    }
    // Comparing the whole lists catches a control that is left out, visited twice or reached in
    // the wrong order.
    EXPECT_EQ(reached, expected);
    // Named by their text, else by the name given.
    for (QWidget* control : expected) {
        const auto* button = qobject_cast<QAbstractButton*>(control);
        // Buttons with text are announced by it. Fields, views and buttons without text need an
        // accessible name, or a screen reader has nothing to say.
        const QString name = button && !button->text().isEmpty() ? button->text() : control->accessibleName();
        EXPECT_FALSE(name.isEmpty()) << control->metaObject()->className();
    }

    // Space and Return press a focused button.
    page.addWordButton()->setFocus(Qt::TabFocusReason);
    // The word field is empty, but pressing the button sets the message even then, which makes the
    // message proof that Space pressed it.
    QTest::keyClick(page.addWordButton(), Qt::Key_Space);
    EXPECT_EQ(page.statusMessage(), u"常用词已更新。"_s);
    page.addCorrectionButton()->setFocus(Qt::TabFocusReason);
    // The entry row was opened at the start of the test, so a press through Return has to close
    // it.
    QTest::keyClick(page.addCorrectionButton(), Qt::Key_Return);
    EXPECT_FALSE(page.correctionEntryExpanded());
}
