// The login-required card in the main window's account-dialog host.

#include "ui/account/LoginRequiredView.h"
#include "ui/design/MacModalCloseButton.h"
#include "ui/account/ProductModal.h"
#include "ui/shell/MainWindow.h"

#include "app/store/StoreHarness.h"

#include "app/entry/AppLifecycle.h"
#include "platform/keyboard/GlobalHotkeyService.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// A signed-out store with a listening hotkey, and its main window.
struct WindowRig
{
    // The store, lifecycle and window below each refer to the member before them, so the harness
    // has to come first: it is built first and destroyed last, after the window that still uses
    // its store.
    StoreHarness harness;
    AppStore& store;
    AppLifecycle lifecycle;
    MainWindow window;

    // The comma expression sets the probe's permissions before start() runs, and the reference
    // then binds to the store that start() returns. Swapping the two would start the store with
    // other permissions.
    WindowRig()
        : store((harness.probe().permissions = {true, InputMonitoringAccess::granted, true}, harness.start())),
          lifecycle(store, [] { return true; }), window(store, lifecycle)
    {
        window.show();
    }

    // Null means either no dialog at all or a dialog whose content is some other view, so a
    // non-null result proves both that the host is up and what it holds.
    LoginRequiredView* card() const
    {
        return window.accountDialog() ? qobject_cast<LoginRequiredView*>(window.accountDialog()->content()) : nullptr;
    }
};

} // namespace

TEST(LoginRequiredCard, ShownWhileAskedForWithTheNoticeOrItsDefault)
{
    WindowRig rig;
    EXPECT_EQ(rig.card(), nullptr);

    rig.store.presentLoginRequired();
    ASSERT_NE(rig.card(), nullptr);
    EXPECT_TRUE(rig.window.accountDialog()->isVisible());
    EXPECT_EQ(rig.card()->noticeLabel()->text(), u"登录后可使用专属功能。"_s);

    const QString refused = u"当前设备登录已失效，可能因其他设备登录或后台撤销，请重新登录。"_s;
    // The notice changes while the card is already up, so its label has to follow without a second
    // presentLoginRequired().
    rig.store.setSessionNotice(refused);
    EXPECT_EQ(rig.card()->noticeLabel()->text(), refused);
}

TEST(LoginRequiredCard, AskingAgainShakesTheSameCardBackToRest)
{
    WindowRig rig;
    rig.store.presentLoginRequired();
    LoginRequiredView* card = rig.card();
    ASSERT_NE(card, nullptr);
    QList<int> offsets;
    // The recorder is attached once the card is up, so the wait below needs six offsets emitted
    // after presentLoginRequired() has returned.
    QObject::connect(card, &LoginRequiredView::shakeOffsetChanged, card, [&](int offset) { offsets << offset; });
    // The card shook as it came on screen.
    ASSERT_TRUE(waitUntil([&] { return offsets.size() == 6; }, 2000));
    // Without this the next wait would be met at once by the entrance shake's six values.
    offsets.clear();

    rig.store.presentLoginRequired();

    EXPECT_EQ(rig.card(), card) << "no second card";
    ASSERT_TRUE(waitUntil([&] { return offsets.size() == 6; }, 2000));
    EXPECT_EQ(offsets, (QList<int>{0, -5, 5, -3, 3, 0}));
    EXPECT_EQ(card->shakeOffset(), 0);
}

TEST(LoginRequiredCard, ClosingLetsTheRefusedPressGoEvenWhileRecording)
{
    WindowRig rig;
    rig.harness.keyboard().rightCommandDown(1000);
    ASSERT_NE(rig.card(), nullptr);
    ASSERT_TRUE(rig.store.hotkeyService()->isGestureHeld());
    // Puts the store in the recording state by hand, since closing must let go of the held gesture
    // in that state as well.
    rig.store.setRecordingState(RecordingState::recording());

    rig.card()->closeButton()->click();

    EXPECT_FALSE(rig.store.showingLoginRequired());
    EXPECT_FALSE(rig.store.hotkeyService()->isGestureHeld());
    EXPECT_EQ(rig.window.accountDialog(), nullptr);
    // The release of the refused press then starts nothing.
    rig.harness.keyboard().rightCommandUp(1500);
    EXPECT_FALSE(rig.store.showingLoginRequired());
}

TEST(LoginRequiredCard, SignInHidesTheCardBeforeTheSignInDialogOpens)
{
    WindowRig rig;
    rig.store.presentLoginRequired();
    ASSERT_NE(rig.card(), nullptr);
    QStringList order;
    // Both signals append to one list, which makes their relative order visible. The flag is read
    // inside the handler, so "card 0" means the card was already off when it was announced.
    QObject::connect(&rig.store, &AppStore::showingLoginRequiredChanged, &rig.store,
                     [&] { order << u"card %1"_s.arg(rig.store.showingLoginRequired()); });
    QObject::connect(&rig.store, &AppStore::showingLoginChanged, &rig.store,
                     [&] { order << u"sign-in %1"_s.arg(rig.store.showingLogin()); });

    rig.card()->signInButton()->click();

    EXPECT_EQ(order, (QStringList{u"card 0"_s, u"sign-in 1"_s}));
    EXPECT_EQ(rig.store.loginStatusText(), u"正在创建微信登录会话…"_s);
    // The click began a real attempt; it is ended here rather than left running while the rig is
    // torn down.
    rig.store.cancelLogin();
}

TEST(LoginRequiredCard, AClickBesideTheCardDoesNotCloseIt)
{
    WindowRig rig;
    rig.store.presentLoginRequired();
    ProductModal* modal = rig.window.accountDialog();
    ASSERT_NE(modal, nullptr);
    QSignalSpy background(modal, &ProductModal::backgroundClicked);

    QTest::mouseClick(modal, Qt::LeftButton, {}, QPoint(5, 5));

    // The count proves the click reached the backdrop. Without it the test would also pass for a
    // click that landed nowhere.
    EXPECT_EQ(background.count(), 1);
    EXPECT_TRUE(rig.store.showingLoginRequired());
    EXPECT_EQ(rig.window.accountDialog(), modal);
}
