/*
 * Runs the whole application object over a store with stubbed system access, then drives it from
 * both ends: tests set store state and read the window, alert and menus, or trigger actions and
 * read the store back. Each test builds its own application, so no state passes between them. Some
 * effects are checked straight after the call, while others arrive through the event loop and are
 * polled with waitUntil. Menu texts are compared as plain string lists, which fixes their order as
 * well as their wording.
 */
#include "app/entry/AppLifecycle.h"
#include "app/store/AppEnvironment.h"
#include "app/store/AppStore.h"
#include "app/library/SystemContentController.h"
#include "domain/account/ClientUser.h"
#include "domain/recognition/RecordingState.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/AccountCard.h"
#include "ui/shell/MainWindowView.h"
#include "ui/shell/StatusTrayIcon.h"
#include "ui/shell/ZovevideMacApp.h"

#include "support/TestSupport.h"
#include "ui/design/MarkupProbe.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSysInfo>

namespace {

// Answers with default permissions and refuses screen capture, so results do not depend on what
// the machine running the tests has granted.
class GrantedProbe : public PermissionProbe
{
public:
    SystemPermissions probe() override { return {}; }
    bool screenCaptureAuthorized() override { return false; }
};

// Reports failure for every address and launches nothing, so no test can start a browser.
class NoOpener : public UrlOpener
{
public:
    bool open(const QUrl&) override { return false; }
};

// Only the probe and the opener are replaced; the rest of the environment keeps its defaults. The
// environment is moved because it holds unique_ptr members.
std::unique_ptr<AppStore> makeStore()
{
    AppEnvironment environment;
    environment.permissions = std::make_unique<GrantedProbe>();
    environment.urlOpener = std::make_unique<NoOpener>();
    return std::make_unique<AppStore>(std::move(environment));
}

// Separators become "-", so a comparison also pins down where the groups are divided.
QStringList titles(const QMenu* menu)
{
    QStringList result;
    for (const QAction* action : menu->actions())
        result << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return result;
}

// Leaves out separators and disabled actions, so a test sees just what the user could choose in
// the present state.
QStringList enabledTitles(const QMenu* menu)
{
    QStringList result;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->isEnabled())
            result << action->text();
    }
    return result;
}

} // namespace

TEST(MainWindow, HasTheProductTitleAndItsSizes)
{
    ZovevideMacApp app(makeStore());
    const MainWindow& window = app.mainWindow();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("声笺"));
    EXPECT_EQ(window.size(), QSize(1200, 750));
    EXPECT_EQ(window.minimumSize(), QSize(1000, 680));
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(243, 246, 251));
    EXPECT_EQ(titles(window.applicationMenu()),
              (QStringList{QStringLiteral("关于声笺"), QStringLiteral("-"), QStringLiteral("退出声笺")}));
}

TEST(MainWindow, ClosingHidesTheWindowAndShowingItAgainBringsItBack)
{
    ZovevideMacApp app(makeStore());
    MainWindow& window = app.mainWindow();
    window.show();
    // The store learns of the shown window with a delay, so this waits; closing before it had
    // registered would make the later false check prove nothing.
    ASSERT_TRUE(waitUntil([&] { return app.store().systemContent()->isMainWindowOpen(); }));

    // close() returns true when the window accepts it. The object outlives the close, so the same
    // reference serves for showing it again below.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(app.store().systemContent()->isMainWindowOpen());

    app.showMainWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(app.store().systemContent()->isMainWindowOpen());
}

TEST(MainWindow, AboutShowsTheVersionAlertAndDismissingItClearsTheMessage)
{
    ZovevideMacApp app(makeStore());
    app.mainWindow().show();
    // A message already pending must give way to the version text, which the alert's text check
    // below confirms.
    app.store().setTransientMessage(QStringLiteral("earlier"));
    app.mainWindow().applicationMenu()->actions().first()->trigger();

    QMessageBox* alert = app.mainWindow().transientAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("声笺"));
    // The architecture is the one Qt was built for, so on an x86_64 build the second line reads
    // "原生 x86_64 第一版".
    EXPECT_EQ(alert->text(),
              QStringLiteral("声笺 Linux 0.1.9\n原生 ") + QSysInfo::buildCpuArchitecture() + QStringLiteral(" 第一版"));
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), QStringLiteral("知道了"));

    alert->buttons().first()->click();
    EXPECT_FALSE(app.store().transientMessage().has_value());
}

TEST(MainWindow, OutsideTextIsShownAsItIs)
{
    const MarkupProbe markup;
    // Each row puts the markup into the store by its own route and returns the label that should
    // display it, or null if there is none.
    struct Row
    {
        const char* name;
        std::function<QLabel*(ZovevideMacApp&)> show;
    };
    const Row rows[] = {
        {"the alert's message",
         [&](ZovevideMacApp& app) {
             app.store().setTransientMessage(markup.text());
             QMessageBox* alert = app.mainWindow().transientAlert();
             // QMessageBox gives its text label this object name internally; there is no public
             // accessor for the label, hence the lookup by name.
             return alert ? alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")) : nullptr;
         }},
        {"the account card's name",
         [&](ZovevideMacApp& app) {
             app.store().setAccount(
                 ClientUser{42, QStringLiteral("u-42"), QStringLiteral("active"), markup.text(), {}});
             return app.mainWindow().view()->accountCard()->nameLabel();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh application for each row, so the alert opened by the first cannot cover or alter
        // what the second looks at.
        ZovevideMacApp app(makeStore());
        app.mainWindow().show();
        QLabel* label = row.show(app);
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(waitUntil([&] { return label->isVisible(); }));
        markup.expectShownLiterally(*label);
    }
}

// The alert's title equals the main window's, "声笺", so tracking open windows by title alone would
// take the closing alert for the main window and report it closed.
TEST(MainWindow, AnAlertTitledLikeTheMainWindowDoesNotCountAsIt)
{
    ZovevideMacApp app(makeStore());
    app.mainWindow().show();
    ASSERT_TRUE(waitUntil([&] { return app.store().systemContent()->isMainWindowOpen(); }));
    app.store().setTransientMessage(QStringLiteral("note"));
    QMessageBox* alert = app.mainWindow().transientAlert();
    ASSERT_NE(alert, nullptr);
    alert->close();
    EXPECT_TRUE(app.store().systemContent()->isMainWindowOpen());
}

TEST(MainWindow, VoiceInputMenuFollowsTheRecordingState)
{
    ZovevideMacApp app(makeStore());
    const QMenu* menu = app.mainWindow().voiceInputMenu();
    // Exactly one entry is enabled when idle: stopping and cancelling have nothing to act on yet.
    EXPECT_EQ(enabledTitles(menu), QStringList{QStringLiteral("开始录音")});

    app.store().setRecordingState(RecordingState::recording());
    EXPECT_EQ(enabledTitles(menu), (QStringList{QStringLiteral("停止并识别"), QStringLiteral("取消录音")}));

    app.store().setRecordingState(RecordingState::recognizing());
    // Once recognition runs there is no recording left to stop, but cancelling is still possible.
    EXPECT_EQ(enabledTitles(menu), QStringList{QStringLiteral("取消录音")});
}

TEST(StatusTrayIcon, MenuIsRebuiltForEachState)
{
    ZovevideMacApp app(makeStore());
    const QMenu* menu = app.trayIcon().menu();
    EXPECT_EQ(titles(menu),
              (QStringList{QStringLiteral("语音状态：就绪"), QStringLiteral("-"), QStringLiteral("显示主窗口"),
                           QStringLiteral("-"), QStringLiteral("开始录音"), QStringLiteral("退出声笺")}));

    app.store().setRecordingState(RecordingState::failure(QStringLiteral("录音未生成可用音频。")));
    // The tray menu catches up later than the store, so its actions are fetched anew on each poll;
    // a QAction pointer kept across a rebuild could dangle.
    ASSERT_TRUE(waitUntil([&] { return menu->actions().first()->text().contains(QStringLiteral("录音未生成")); }));

    app.store().setRecordingState(RecordingState::recording());
    // QStringList::contains compares whole entries, so this waits for an entry that is exactly
    // "取消", not one that merely includes it.
    ASSERT_TRUE(waitUntil([&] { return titles(menu).contains(QStringLiteral("取消")); }));
    EXPECT_EQ(titles(menu),
              (QStringList{QStringLiteral("语音状态：正在录音"), QStringLiteral("-"), QStringLiteral("显示主窗口"),
                           QStringLiteral("-"), QStringLiteral("停止并识别"), QStringLiteral("取消"),
                           QStringLiteral("退出声笺")}));

    // Cancelling from the menu changes the state while the menu's own action is running.
    menu->actions().at(5)->trigger();
    // Index 5 of the list checked above is "取消", after status, separator, show, separator and
    // stop. Its disappearance shows that the menu was rebuilt after the action, so the status
    // entry can be read next.
    ASSERT_TRUE(waitUntil([&] { return !titles(menu).contains(QStringLiteral("取消")); }));
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("语音状态：已取消"));
}
