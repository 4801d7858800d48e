// The main window with the home page, and the sheet of recent results, laid out with long and awkward texts:
// nothing outside its parent, no overlapping siblings, texts whole or cut where they are meant to be. Under
// Xvfb at 1200 × 750 with screenshots; offscreen at the window's smallest size, 1000 × 680.

#include "app/store/StoreHarness.h"

#include "app/entry/AppLifecycle.h"
#include "domain/account/ClientUser.h"
#include "domain/recognition/RecordingState.h"
#include "ui/pages/home/HistoryView.h"
#include "ui/pages/home/HomePage.h"
#include "ui/pages/home/HomeTopBar.h"
#include "ui/design/TWStyle.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/AccountCard.h"
#include "ui/shell/MainWindowView.h"

#include "support/WidgetAudit.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Shown literally, this keeps its angle brackets and quotes; a label that took it as rich text
// would drop the tags and show a bold x.
const QString markup = u"<b>x</b><img src=\"/etc/hostname\">"_s;
const QString rightToLeft = u"مرحبا بالعالم שלום עולם"_s;
// Includes a family joined from several code points by zero-width joiners, and a flag made of two
// regional indicators, so cutting by QChar could split what the reader sees as one sign.
const QString emoji = u"😀👩‍👩‍👧‍👦🇨🇳"_s;
// 20 characters of address plus 300 letters make 320 without a single space, so wrapping at words
// alone cannot fit it into a column.
const QString unbroken = u"https://example.com/"_s + QString(u"a"_s).repeated(300);

bool underXvfb()
{
    return QGuiApplication::platformName() == u"xcb"_s;
}

QSize windowSize()
{
    return underXvfb() ? QSize(1200, 750) : QSize(1000, 680);
}

QString shotName(const QString& name)
{
    return underXvfb() ? name : name + u"-offscreen"_s;
}

// The application's style, as main() installs it before any widget, then the store.
AppStore& startStyled(StoreHarness& harness)
{
    // Has to come before the return: the rig builds its window only after this function has
    // delivered the store.
    TWStyle::install();
    return harness.start();
}

// Member order matters. Construction runs harness, store, lifecycle, window, each using the ones
// before it, and destruction runs in reverse, so the window goes while the store it refers to
// still exists.
struct LayoutRig
{
    StoreHarness harness;
    AppStore& store;
    AppLifecycle lifecycle;
    MainWindow window;

    LayoutRig() : store(startStyled(harness)), lifecycle(store, [] { return true; }), window(store, lifecycle)
    {
        store.setAccount(ClientUser{42, u"u-42"_s, u"active"_s,
                                    u"一个很长很长很长的名字"_s + markup + emoji + rightToLeft, std::nullopt});
        UsageStatistics statistics;
        statistics.todayCharacters = 1234567;
        statistics.totalCharacters = 9876543210;
        const QStringList texts = {u"第一行\n第二行\n第三行\n第四行"_s, markup + u" 标记原样显示"_s,
                                   rightToLeft + emoji, unbroken, QString(u"很长的一段识别结果，"_s).repeated(30)};
        for (const QString& text : texts) {
            RecognitionHistoryItem item;
            item.text = text;
            // A fixed time in UTC, the same for all five rows, keeps the date text independent of
            // when the test runs.
            item.createdAt = QDateTime(QDate(2025, 3, 9), QTime(14, 5, 6), Qt::UTC);
            statistics.recentResults.append(item);
        }
        store.setStatistics(statistics);
        store.setLastResult(QString(u"上一次的识别结果很长，"_s).repeated(20) + u"\n"_s + markup + rightToLeft + emoji);
        // The failure carries the 320-character text as its message, so tests that leave the state
        // alone check the page with an overlong error.
        store.setRecordingState(RecordingState::failure(unbroken));
        window.resize(windowSize());
        window.show();
        // EXPECT rather than ASSERT, because ASSERT returns from the function and GoogleTest does
        // not allow that in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
    }

    // Null when the current page is not a HomePage, so tests assert on it before going through it.
    HomePage* home() const { return qobject_cast<HomePage*>(window.view()->page()); }
};

void expectCleanLayout(QWidget& root, const QString& name)
{
    // Layouts settle over a few turns: each level's request reaches its parent on the next.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    if (underXvfb()) {
        EXPECT_FALSE(WidgetAudit::saveScreenshot(root, name).isEmpty());
    }
    // The audit runs on both platforms, while the screenshot needs Xvfb; a failure prints the
    // described findings.
    const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(root);
    EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();
}

} // namespace

TEST(MainWindowLayout, TheShellWithTheHomePageKeepsEverythingInPlace)
{
    LayoutRig rig;
    ASSERT_NE(rig.home(), nullptr);
    EXPECT_EQ(rig.window.size(), windowSize());
    expectCleanLayout(rig.window, shotName(u"shell-home"_s));
}

TEST(MainWindowLayout, TheHomePageWhileRecordingAndWithTheAIHint)
{
    LayoutRig rig;
    // Replaces the failure set by the rig, so the long error gives way to the recording display.
    rig.store.setRecordingState(RecordingState::recording());
    rig.store.setAIGestureActive(true);
    expectCleanLayout(rig.window, shotName(u"shell-home-recording"_s));
}

TEST(MainWindowLayout, TheAccountMenuOpensAboveTheCard)
{
    LayoutRig rig;
    rig.window.view()->accountCard()->click();
    ASSERT_NE(rig.window.view()->accountMenu(), nullptr);
    expectCleanLayout(rig.window, shotName(u"shell-account-menu"_s));
}

TEST(MainWindowLayout, TheHistorySheetKeepsItsRowsInPlace)
{
    LayoutRig rig;
    ASSERT_NE(rig.home(), nullptr);
    rig.home()->topBar()->historyButton()->click();
    HistoryView* sheet = rig.home()->historySheet();
    ASSERT_NE(sheet, nullptr);
    // The sheet is exposed as a window of its own, so it is waited for and then audited as the
    // root instead of the main window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    expectCleanLayout(*sheet, shotName(u"history-sheet"_s));

    // Default statistics have no recent results, so the sheet that is already open must swap its
    // rows for the empty state at once, without being reopened.
    rig.store.setStatistics({});
    ASSERT_NE(sheet->emptyState(), nullptr);
    expectCleanLayout(*sheet, shotName(u"history-sheet-empty"_s));
}
