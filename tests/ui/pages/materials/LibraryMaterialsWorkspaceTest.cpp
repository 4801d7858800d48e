// The materials page over the real library and system content controllers (an in-memory cache, fixture releases,
// a manual clock): which role's materials it shows and when that changes, the search, and what the reader keeps.

#include "ui/pages/materials/LibraryMaterialsWorkspace.h"

#include "app/library/WorkspaceRig.h"
#include "app/store/StoreHarness.h"
#include "domain/core/TextCharacters.h"
#include "ui/design/OneLineLabel.h"
#include "ui/design/TWEmptyState.h"
#include "ui/design/TWStyle.h"
#include "ui/design/WrappingLabel.h"
#include "ui/editor/LibraryHeading.h"
#include "ui/editor/LibraryMarkdownView.h"
#include "ui/library/SystemContentSyncButton.h"
#include "ui/pages/materials/MaterialDocumentRow.h"
#include "ui/pages/materials/MaterialsPage.h"

#include "support/HeldPool.h"

#include <QAccessible>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace WorkspaceRig;

namespace {

SystemRoleDocument knowledge(const QString& id, const QString& role, const QString& title, const QString& content,
                             qint64 order)
{
    SystemRoleDocument d = SystemContentFixtures::document(id, role, u"knowledge"_s, id + u".md"_s, content);
    d.title = title;
    d.order = order;
    return d;
}

// The editor's fixture with knowledge: three documents of retail-sales (one title with a space, two with "apple" in
// some case), one of the personal group and one hidden (neither listed), and one of cash-sales.
SystemRoleSnapshot materials(qint64 revision, const QString& returnContent = u"七天无理由退货"_s)
{
    SystemRoleSnapshot snapshot = systemFixture(revision);
    snapshot.documents.append(knowledge(u"k-apple"_s, kRole, u"Apple 手机选购指南"_s, u"屏幕与电池"_s, 1));
    snapshot.documents.append(knowledge(u"k-return"_s, kRole, u"退换货政策"_s, returnContent, 2));
    snapshot.documents.append(knowledge(u"k-price"_s, kRole, u"价格表"_s, u"APPLE的价格"_s, 3));
    SystemRoleDocument personal = knowledge(u"k-personal"_s, kRole, u"私人资料"_s, u"个人"_s, 0);
    personal.displayGroup = u"personal"_s;
    snapshot.documents.append(personal);
    SystemRoleDocument hidden = knowledge(u"k-hidden"_s, kRole, u"隐藏资料"_s, u"隐藏"_s, 0);
    hidden.clientVisible = false;
    snapshot.documents.append(hidden);
    snapshot.documents.append(knowledge(u"k-date"_s, u"cash-sales"_s, u"相亲开场白"_s, u"您好"_s, 1));
    return snapshot;
}

const QStringList retailTitles{u"Apple 手机选购指南"_s, u"退换货政策"_s, u"价格表"_s};

void settle()
{
    SystemContentRig::settle();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The workspace over the rig's controllers in a window of its own, made once the test has set the rig up.
struct Page
{
    std::unique_ptr<QWidget> window;
    LibraryMaterialsWorkspace* workspace = nullptr;

    explicit Page(Rig& rig)
    {
        TWStyle::install();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        workspace = new LibraryMaterialsWorkspace(&rig.library, &rig.system, window.get());
        layout->addWidget(workspace);
        window->resize(1000, 680);
    }

    void show()
    {
        window->show();
        settle();
    }

    QStringList titles() const
    {
        QStringList shown;
        for (MaterialDocumentRow* row : workspace->documentRows())
            shown.append(row->title());
        return shown;
    }
    QStringList pickerNames() const
    {
        QStringList names;
        for (int i = 0; i < workspace->rolePicker()->count(); ++i)
            names.append(workspace->rolePicker()->itemText(i));
        return names;
    }
    QString opened() const { return workspace->selected().value_or(QString()); }
    QString subtitle() const { return workspace->heading()->subtitleLabel()->text(); }
    QString footer() const { return workspace->footer()->text(); }

    void search(const QString& text)
    {
        QLineEdit* field = workspace->searchField();
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            // One key per character, as an input method hands over what it composed.
            for (const QChar c : text)
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        settle();
    }
    // The user picks the role of that name.
    void choose(const QString& name)
    {
        QComboBox* picker = workspace->rolePicker();
        const int index = picker->findText(name);
        ASSERT_GE(index, 0) << name.toStdString();
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
        settle();
    }
    void click(const QString& title)
    {
        for (MaterialDocumentRow* row : workspace->documentRows())
            if (row->title() == title) {
                QTest::mouseClick(row, Qt::LeftButton);
                settle();
                return;
            }
        ADD_FAILURE() << "no row " << title.toStdString();
    }
};

QString retailSubtitle(const QString& name)
{
    return u"当前资料归属于："_s + name + u" · 系统内置，只读"_s;
}

} // namespace

TEST(LibraryMaterialsWorkspace, FirstAppearanceWithoutAnAccountShowsTheRetailMaterials)
{
    Rig rig;
    rig.library.activate(std::nullopt);
    rig.publish(materials(1));
    QSignalSpy checks(&rig.system, &SystemContentController::checkStarted);
    Page page(rig);
    page.show();

    EXPECT_EQ(page.pickerNames(), (QStringList{u"个人日常"_s, u"招商销售"_s, u"零售销售"_s, u"相亲销售"_s}));
    EXPECT_EQ(page.workspace->rolePicker()->currentText(), u"零售销售"_s);
    EXPECT_EQ(page.workspace->browsingRole(), kRole);
    EXPECT_FALSE(page.workspace->initialAccountRoleLoaded());
    EXPECT_EQ(page.subtitle(), retailSubtitle(u"零售销售"_s));
    EXPECT_EQ(page.titles(), retailTitles);
    EXPECT_EQ(page.opened(), u"k-apple"_s);
    EXPECT_TRUE(page.workspace->documentRows().constFirst()->isSelected());
    EXPECT_EQ(page.workspace->readerArea()->findChild<LibraryMarkdownView*>(), page.workspace->reader());
    EXPECT_EQ(page.workspace->reader()->shownText(), u"屏幕与电池"_s);
    EXPECT_TRUE(page.workspace->reader()->isReadOnly());
    EXPECT_EQ(page.footer(), u"共3份资料 / 已打开：Apple 手机选购指南"_s);
    // Fresh system content is asked for, as the content is used.
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0][0].value<SystemContentController::Reason>(), SystemContentController::Reason::use);
}

TEST(LibraryMaterialsWorkspace, TheSearchKeepsChangesOrEmptiesTheOpenDocument)
{
    Rig rig;
    rig.publish(materials(1));
    Page page(rig);
    page.show();
    page.click(u"价格表"_s);
    ASSERT_EQ(page.opened(), u"k-price"_s);

    const struct
    {
        const char* typed;
        QStringList titles;
        const char* opened;
    } steps[] = {
        // Still matching: stays open.
        {"价", {u"价格表"_s}, "k-price"},
        // Either case matches, in the title or the content; the open one still matches.
        {"apple", {u"Apple 手机选购指南"_s, u"价格表"_s}, "k-price"},
        {"APPLE", {u"Apple 手机选购指南"_s, u"价格表"_s}, "k-price"},
        // No longer matching: the first match opens.
        {"退", {u"退换货政策"_s}, "k-return"},
        // Nothing matches.
        {"没有这个词", {}, ""},
        // As typed, never trimmed: a single space finds only texts holding a space.
        {" ", {u"Apple 手机选购指南"_s}, "k-apple"},
        {" 价", {}, ""},
        {"", retailTitles, "k-apple"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
        page.search(QString::fromUtf8(step.typed));
        EXPECT_EQ(page.workspace->search(), QString::fromUtf8(step.typed));
        EXPECT_EQ(page.titles(), step.titles);
        EXPECT_EQ(page.opened(), QString::fromUtf8(step.opened));
        const bool none = step.titles.isEmpty();
        EXPECT_EQ(page.workspace->readerArea()->findChild<TWEmptyState*>() != nullptr, none);
        if (none) {
            EXPECT_EQ(page.workspace->emptyState()->titleLabel()->text(), u"暂无匹配资料"_s);
            EXPECT_EQ(page.footer(), u"共0份资料"_s);
        } else {
            EXPECT_TRUE(page.footer().startsWith(u"共%1份资料 / 已打开："_s.arg(step.titles.size())));
        }
    }
}

// A keystroke over a release of 16 MiB of knowledge only matches: its searchable forms were prepared when the content
// arrived. Measured against a bare search of the same prepared text.
TEST(LibraryMaterialsWorkspace, AKeystrokeOverSixteenMebibytesOfKnowledgeOnlyMatches)
{
    Rig rig;
    SystemRoleSnapshot snapshot = materials(1);
    // Mixed case, accents and Chinese, so that preparing the text has work to do.
    const QString line = u"Café CRÈME 价格表 Apple 手机选购指南 e\u0301 "_s;
    const QString content = line.repeated((2 * 1024 * 1024 - 4096) / line.toUtf8().size());
    for (int i = 0; i < 8; ++i)
        snapshot.documents.append(knowledge(u"k-large-%1"_s.arg(i), kRole, u"资料%1"_s.arg(i), content, 10 + i));
    rig.publish(snapshot);
    Page page(rig);
    page.show();
    // Matches nowhere, so every keystroke reads all of it.
    const QString needle = u"无此词"_s;
    page.search(needle);
    ASSERT_EQ(page.titles(), QStringList());

    const auto median = [](const std::function<void()>& action) {
        std::vector<qint64> times;
        QElapsedTimer timer;
        for (int i = 0; i < 7; ++i) {
            timer.start();
            action();
            times.push_back(timer.nsecsElapsed());
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const qint64 keystroke = median([&] { EXPECT_TRUE(page.workspace->documents().isEmpty()); });
    const QLocale locale;
    QStringList prepared;
    for (int i = 0; i < 8; ++i)
        prepared.append(locale.toLower(TextCharacters::composed(content)));
    const qint64 bare = median([&] {
        for (const QString& text : std::as_const(prepared))
            EXPECT_FALSE(text.contains(needle));
    });
    EXPECT_LT(keystroke, 3 * bare + 2'000'000)
        << "keystroke " << keystroke / 1000 << " us, bare search " << bare / 1000 << " us";
}

// New content arriving while the page is open: the list stays as it was while the new content's search is prepared
// off the main thread, and follows it once it is ready.
TEST(LibraryMaterialsWorkspace, NewContentIsListedOnceItsSearchIsReady)
{
    Rig rig;
    rig.publish(materials(1));
    Page page(rig);
    page.show();
    ASSERT_EQ(page.titles(), retailTitles);

    QThreadPool preparation;
    rig.system.setPreparationPool(&preparation);
    SystemRoleSnapshot next = materials(2);
    next.documents.append(knowledge(u"k-new"_s, kRole, u"新到资料"_s, u"新内容"_s, 4));
    {
        HeldPool held(preparation);
        rig.publish(next);
        settle();
        EXPECT_EQ(page.titles(), retailTitles);
        EXPECT_EQ(page.opened(), u"k-apple"_s);
    }
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return page.titles().size() == 4;
    }));
    EXPECT_EQ(page.titles(), retailTitles + QStringList{u"新到资料"_s});
    EXPECT_EQ(page.opened(), u"k-apple"_s);
    EXPECT_EQ(page.footer(), u"共4份资料 / 已打开：Apple 手机选购指南"_s);
}

TEST(LibraryMaterialsWorkspace, AnAccountSwitchTakesTheNewAccountsRoleAndClearsTheSearch)
{
    Rig rig;
    rig.publish(materials(1));
    rig.seed(kOtherOwner,
             {LibraryFixtures::entry(u"roles"_s, 1,
                                     LibraryFixtures::index(LibraryFixtures::builtinRoles(), u"cash-sales"_s))});
    Page page(rig);
    page.show();
    page.search(u"apple"_s);
    ASSERT_EQ(page.titles().size(), 2);

    rig.library.activate(kOtherOwner);
    settle();

    EXPECT_EQ(page.workspace->search(), QString());
    EXPECT_EQ(page.workspace->searchField()->text(), QString());
    EXPECT_EQ(page.workspace->browsingRole(), u"cash-sales"_s);
    EXPECT_TRUE(page.workspace->initialAccountRoleLoaded());
    EXPECT_EQ(page.workspace->rolePicker()->currentText(), u"相亲销售"_s);
    EXPECT_EQ(page.subtitle(), retailSubtitle(u"相亲销售"_s));
    EXPECT_EQ(page.titles(), QStringList{u"相亲开场白"_s});
    EXPECT_EQ(page.opened(), u"k-date"_s);
}

TEST(LibraryMaterialsWorkspace, TheLibraryBecomingReadyMovesToItsRoleOnceUnlessTheUserChoseOne)
{
    for (const bool userChose : {false, true}) {
        SCOPED_TRACE(userChose ? "the user chose a role" : "untouched");
        // Signed in, nothing synchronised yet: the built-in roles, retail-sales.
        Rig rig(false);
        rig.publish(materials(1));
        Page page(rig);
        page.show();
        ASSERT_FALSE(rig.library.ready());
        ASSERT_EQ(page.workspace->browsingRole(), kRole);
        if (userChose)
            page.choose(u"个人日常"_s);

        // The first synchronisation brings an index whose current role is cash-sales.
        rig.remote[0] = LibraryFixtures::entry(
            u"roles"_s, 1, LibraryFixtures::index(LibraryFixtures::builtinRoles(), u"cash-sales"_s));
        rig.serverChange(kProfileKey, document(u"角色档案"_s, u"新档案"_s));
        settle();
        ASSERT_TRUE(rig.library.ready());
        EXPECT_TRUE(page.workspace->initialAccountRoleLoaded());
        EXPECT_EQ(page.workspace->browsingRole(), userChose ? u"personal-daily"_s : u"cash-sales"_s);
        EXPECT_EQ(page.titles(), userChose ? QStringList() : QStringList{u"相亲开场白"_s});

        // Later changes of the account's current role leave the browsed role alone.
        rig.selectRole(kRole);
        settle();
        EXPECT_EQ(page.workspace->browsingRole(), userChose ? u"personal-daily"_s : u"cash-sales"_s);
    }
}

TEST(LibraryMaterialsWorkspace, ARemovedRoleFallsBackToTheAccountRole)
{
    Rig rig;
    rig.publish(materials(1));
    const QString withCustom = LibraryFixtures::builtinRoles() + u',' +
                               LibraryFixtures::role(u"role-shop"_s, u"我的门店"_s, u"cash-sales"_s, u"5"_s) + u',' +
                               LibraryFixtures::role(u"role-blank"_s, u"空白角色"_s, u"none"_s, u"6"_s);
    rig.localChange(
        [&](LibraryState& state) { state.set(u"roles"_s, json(LibraryFixtures::index(withCustom, kRole)), false); });
    Page page(rig);
    page.show();
    EXPECT_EQ(page.pickerNames().size(), 6);

    // A role on a base role shows that base's materials.
    page.choose(u"我的门店"_s);
    EXPECT_EQ(page.subtitle(), retailSubtitle(u"我的门店"_s));
    EXPECT_EQ(page.titles(), QStringList{u"相亲开场白"_s});

    // A role on no base has none.
    page.choose(u"空白角色"_s);
    EXPECT_EQ(page.titles(), QStringList());
    EXPECT_EQ(page.footer(), u"共0份资料"_s);
    EXPECT_NE(page.workspace->readerArea()->findChild<TWEmptyState*>(), nullptr);

    // Deleted elsewhere: back to the account's role.
    rig.library.deleteRole(u"role-blank"_s);
    settle();
    EXPECT_EQ(page.workspace->browsingRole(), kRole);
    EXPECT_EQ(page.workspace->rolePicker()->currentText(), u"零售销售"_s);
    EXPECT_EQ(page.titles(), retailTitles);
    EXPECT_EQ(page.opened(), u"k-apple"_s);
}

TEST(LibraryMaterialsWorkspace, TheReaderKeepsItsCopyUntilTheDocumentIsOpenedAgain)
{
    Rig rig;
    rig.publish(materials(1));
    Page page(rig);
    page.show();
    page.click(u"退换货政策"_s);
    LibraryMarkdownView* reader = page.workspace->reader();
    QTextCursor cursor = reader->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    reader->setTextCursor(cursor);
    ASSERT_EQ(page.workspace->range(), (TextRange{2, 2}));
    const QList<MaterialDocumentRow*> rows = page.workspace->documentRows();

    // An unchanged library state, republished as every pass does, changes nothing.
    rig.library.setState(rig.library.state());
    rig.library.setState(rig.library.state());
    settle();
    EXPECT_EQ(page.workspace->documentRows(), rows);
    EXPECT_EQ(page.workspace->range(), (TextRange{2, 2}));
    EXPECT_EQ(reader->shownSelection(), (TextRange{2, 2}));

    // A new release while the document is open: the shown copy and its selection stay.
    rig.publish(materials(2, u"三十天无理由退货"_s));
    settle();
    EXPECT_EQ(page.opened(), u"k-return"_s);
    EXPECT_EQ(page.workspace->openedDocument()->content, u"七天无理由退货"_s);
    EXPECT_EQ(reader->shownText(), u"七天无理由退货"_s);
    EXPECT_EQ(reader->shownSelection(), (TextRange{2, 2}));

    // Opened again: the new version, from the start.
    page.click(u"退换货政策"_s);
    EXPECT_EQ(reader->shownText(), u"三十天无理由退货"_s);
    EXPECT_EQ(page.workspace->range(), TextRange{});
    EXPECT_EQ(reader->shownSelection(), TextRange{});
}

TEST(LibraryMaterialsWorkspace, EnteringThePageAgainShowsTheCurrentCopy)
{
    Rig rig;
    rig.publish(materials(1));
    Page page(rig);
    page.show();
    page.click(u"退换货政策"_s);
    rig.publish(materials(2, u"三十天无理由退货"_s));
    settle();
    ASSERT_EQ(page.workspace->reader()->shownText(), u"七天无理由退货"_s);

    page.window->hide();
    page.show();
    EXPECT_EQ(page.opened(), u"k-return"_s);
    EXPECT_EQ(page.workspace->reader()->shownText(), u"三十天无理由退货"_s);
}

TEST(LibraryMaterialsWorkspace, EmptySystemContentShowsTheEmptyStateAndCountsNothing)
{
    // The fixture release has no knowledge at all; the package of a store without seeds has no role at all.
    Rig rig;
    Page page(rig);
    page.show();
    EXPECT_EQ(page.titles(), QStringList());
    EXPECT_FALSE(page.workspace->selected());
    EXPECT_EQ(page.footer(), u"共0份资料"_s);
    EXPECT_EQ(page.workspace->emptyState()->titleLabel()->text(), u"暂无匹配资料"_s);
    EXPECT_TRUE(page.workspace->emptyState()->isVisible());
}

TEST(LibraryMaterialsWorkspace, TheShellMakesTheMaterialsPageFromTheStore)
{
    TWStyle::install();
    StoreHarness harness;
    AppStore& store = harness.start();
    MaterialsPage page(store);
    page.resize(1000, 680);
    page.show();
    settle();
    LibraryMaterialsWorkspace* workspace = page.workspace();
    // Signed out, with whatever system content the store has: the built-in roles, retail-sales, no crash.
    EXPECT_EQ(workspace->rolePicker()->count(), 4);
    EXPECT_EQ(workspace->browsingRole(), kRole);
    EXPECT_EQ(workspace->footer()->text().startsWith(u"共"_s), true);
}

TEST(LibraryMaterialsWorkspace, TabReachesEveryControlInReadingOrderAndEachIsNamed)
{
    Rig rig;
    rig.publish(materials(1));
    Page page(rig);
    page.show();
    LibraryMaterialsWorkspace& workspace = *page.workspace;
    QList<QWidget*> expected{workspace.rolePicker(), workspace.searchField()};
    for (MaterialDocumentRow* row : workspace.documentRows())
        expected.append(row);
    expected.append(workspace.reader());
    expected.append(workspace.syncButton());

    QList<QWidget*> chain;
    QWidget* widget = &workspace;
    do {
        widget = widget->nextInFocusChain();
        if (workspace.isAncestorOf(widget) && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            chain.append(widget);
    } while (widget != &workspace);
    EXPECT_EQ(chain, expected);
    for (QWidget* control : chain) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(face, nullptr);
        const auto labels = face->relations(QAccessible::Label);
        const QString name =
            labels.isEmpty() ? face->text(QAccessible::Name) : labels.constFirst().first->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty()) << control->metaObject()->className();
    }

    // A row opens its document from the keyboard too.
    MaterialDocumentRow* second = workspace.documentRows()[1];
    second->setFocus(Qt::TabFocusReason);
    QTest::keyClick(second, Qt::Key_Space);
    settle();
    EXPECT_EQ(page.opened(), u"k-return"_s);
}
