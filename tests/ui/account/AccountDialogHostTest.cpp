// The main window's account dialogs: which one is shown, when it goes, and what each keeps.

#include "ui/account/AccountAvatarView.h"
#include "ui/account/HelpFeedbackView.h"
#include "ui/account/LoginRequiredView.h"
#include "ui/account/LoginView.h"
#include "ui/design/MacModalCloseButton.h"
#include "ui/account/ModalHeader.h"
#include "ui/account/ProductModal.h"
#include "ui/account/ProfileView.h"
#include "ui/design/TWStatusPill.h"
#include "ui/shell/MainWindow.h"

#include "app/store/StoreHarness.h"
#include "ui/design/MarkupProbe.h"

#include "app/entry/AppLifecycle.h"
#include "domain/account/ClientUser.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// A store whose service is unreachable, and its main window; the WeChat client always starts.
struct WindowRig
{
    // Members are built in this order and destroyed in reverse: the store comes from the harness,
    // and the lifecycle and the window use the store, so the window must go first.
    StoreHarness harness;
    AppStore& store;
    AppLifecycle lifecycle;
    MainWindow window;

    WindowRig()
        : store(harness.start()), lifecycle(store, [] { return true; }),
          window(store, lifecycle, {}, [] { return true; })
    {
        // The window has to be shown, as a dialog inside a hidden window would not report itself
        // visible.
        window.show();
    }

    // The view inside the dialog now shown, or null when there is none.
    QWidget* dialog() const { return window.accountDialog() ? window.accountDialog()->content() : nullptr; }
    template<typename View>
    View* dialogAs() const
    {
        // qobject_cast passes null through, so a null result means either no dialog or a view of
        // another class.
        return qobject_cast<View*>(dialog());
    }
};

// The second value, "u-42", is the one the profile test expects in its user ID line.
ClientUser user(const QString& name, std::optional<QString> avatar = std::nullopt)
{
    return ClientUser{42, u"u-42"_s, u"active"_s, name, std::move(avatar)};
}

} // namespace

// Fixes the precedence when several flags are set: login required, then sign-in, then profile,
// then help.
TEST(AccountDialogHost, ShowsOnlyTheFirstDialogWhoseFlagIsSet)
{
    struct Row
    {
        const char* name;
        bool loginRequired, login, profile, help;
        const char* expected; // class name, or nullptr for none
    };
    const Row rows[] = {
        {"none", false, false, false, false, nullptr},
        {"help", false, false, false, true, "HelpFeedbackView"},
        {"profile over help", false, false, true, true, "ProfileView"},
        {"sign-in over profile and help", false, true, true, true, "LoginView"},
        {"login required over all", true, true, true, true, "LoginRequiredView"},
        {"login required over help", true, false, false, true, "LoginRequiredView"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row, so no flag carries over from the one before.
        WindowRig rig;
        // The flags are set from the lowest precedence to the highest. In the row "login required
        // over all" the dialog thus has to change from help to profile to sign-in to the
        // login-required card, not just appear once.
        rig.store.setShowingHelp(row.help);
        rig.store.setShowingProfile(row.profile);
        rig.store.setShowingLogin(row.login);
        rig.store.setShowingLoginRequired(row.loginRequired);
        // The checks below need a dialog, so the row that expects none ends here.
        if (!row.expected) {
            EXPECT_EQ(rig.window.accountDialog(), nullptr);
            continue;
        }
        ASSERT_NE(rig.dialog(), nullptr);
        EXPECT_STREQ(rig.dialog()->metaObject()->className(), row.expected);
        EXPECT_TRUE(rig.window.accountDialog()->isVisible());
    }
}

// Follows two flags that overlap in time: the dialog is kept while its flag is set, and the flag
// waiting behind it takes effect as soon as it is cleared.
TEST(AccountDialogHost, ADialogStaysWhileItIsWantedAndTheNextComesWhenItGoes)
{
    WindowRig rig;
    rig.store.setShowingProfile(true);
    ProductModal* profile = rig.window.accountDialog();
    ASSERT_NE(rig.dialogAs<ProfileView>(), nullptr);

    // Help ranks below the profile, and the profile flag already has this value. Neither call may
    // replace the dialog, which the pointer comparison shows.
    rig.store.setShowingHelp(true);
    rig.store.setShowingProfile(true);
    EXPECT_EQ(rig.window.accountDialog(), profile) << "not rebuilt";

    // The help flag is still set from above, so clearing the profile flag alone must bring up the
    // help dialog.
    rig.store.setShowingProfile(false);
    EXPECT_NE(rig.dialogAs<HelpFeedbackView>(), nullptr);
    rig.store.setShowingHelp(false);
    EXPECT_EQ(rig.window.accountDialog(), nullptr);
}

// Three rounds: profile over help, sign-in, and login required over help. Only the last must
// survive the click.
TEST(AccountDialogHost, ABackgroundClickClosesEveryDialogButTheLoginRequiredCard)
{
    WindowRig rig;
    rig.store.setShowingHelp(true);
    rig.store.setShowingProfile(true);
    // The point near the corner lies outside the centred content. The click must clear both flags:
    // if help stayed set, its dialog would come up next.
    QTest::mouseClick(rig.window.accountDialog(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(rig.store.showingProfile());
    EXPECT_FALSE(rig.store.showingHelp());
    EXPECT_EQ(rig.window.accountDialog(), nullptr);

    rig.store.setShowingLogin(true);
    ASSERT_NE(rig.dialogAs<LoginView>(), nullptr);
    const QRect card = rig.dialog()->geometry();
    // The click goes straight to the modal, not to the view under that point, so the modal itself
    // must tell its content from the background by position.
    QTest::mouseClick(rig.window.accountDialog(), Qt::LeftButton, {}, card.center());
    EXPECT_TRUE(rig.store.showingLogin()) << "a click on the dialog itself is not one on the background";
    QTest::mouseClick(rig.window.accountDialog(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(rig.store.showingLogin());

    rig.store.setShowingHelp(true);
    rig.store.setShowingLoginRequired(true);
    // The click must change nothing here, including the help flag waiting behind the card.
    QTest::mouseClick(rig.window.accountDialog(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(rig.store.showingLoginRequired());
    EXPECT_TRUE(rig.store.showingHelp());
}

// The counter belongs to one showing of the dialog: a request made in the first must not be seen
// by the second.
TEST(AccountDialogHost, EverySignInDialogStartsItsQuickLoginCounterAtZero)
{
    WindowRig rig;
    rig.store.setShowingLogin(true);
    LoginView* first = rig.dialogAs<LoginView>();
    ASSERT_NE(first, nullptr);
    first->quickLoginButton()->click();
    // The harness's clock is moved by hand, so the request is counted without 800 ms of real
    // waiting.
    rig.harness.clock().advance(800ms);
    EXPECT_EQ(first->quickLoginRequest(), 1);

    // Closes the dialog and opens it again. The first pointer is not used after this, since its
    // view went with the dialog.
    rig.store.setShowingLogin(false);
    rig.store.setShowingLogin(true);

    LoginView* second = rig.dialogAs<LoginView>();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->quickLoginRequest(), 0);
}

TEST(AccountDialogHost, ALongSignInStatusWrapsAndTheButtonsStayAtTheBottom)
{
    WindowRig rig;
    rig.store.setShowingLogin(true);
    LoginView* login = rig.dialogAs<LoginView>();
    ASSERT_NE(login, nullptr);
    // Three copies make the text too long for one line, which forces the label to wrap.
    rig.store.setLoginStatusText(QString(u"微信二维码加载失败，请检查网络后点击重新加载。"_s).repeated(3));
    // Lets the pending layout requests run; before that the geometry read below could still be the
    // old one.
    QCoreApplication::processEvents();

    const QLabel* status = login->statusLabel();
    EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "every line shows";
    EXPECT_GE(status->height(), 3 * status->fontMetrics().lineSpacing());
    EXPECT_EQ(login->height(), 450);
    // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the edge: 431 + 1 =
    // 432, which leaves 18 px below the button in a dialog 450 px high.
    EXPECT_EQ(login->reloadButton()->geometry().bottom() + 1, 450 - 18);
    EXPECT_LE(status->geometry().bottom(), login->reloadButton()->geometry().top());
}

// Keeps one dialog open while the account is set, removed and set again, and expects the view to
// change its content in place.
TEST(AccountDialogHost, TheProfileSwitchesBodiesWithTheAccount)
{
    WindowRig rig;
    rig.store.setAccount(user(u"一个很长很长很长很长很长很长很长很长很长很长很长很长很长很长的名字"_s));
    rig.store.setShowingProfile(true);
    ProfileView* profile = rig.dialogAs<ProfileView>();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->size(), QSize(550, 390));
    EXPECT_TRUE(profile->showsAccount());
    EXPECT_EQ(profile->userIdLabel()->text(), u"用户 ID：u-42"_s);
    // A long name is cut short on its line: the card keeps to the dialog and its badge stays in view.
    const QWidget* card = profile->nameLabel()->parentWidget();
    const TWStatusPill* badge = card->findChild<TWStatusPill*>();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), u"微信账号"_s);
    // The badge must end inside the card and the name must end before the badge starts; together
    // they show that the name gave way, not the badge.
    EXPECT_LE(badge->geometry().right(), card->width());
    EXPECT_LT(profile->nameLabel()->geometry().right(), badge->geometry().left());
    // Translates the card's right edge into the profile's coordinates, as the two widgets measure
    // from different origins.
    EXPECT_LE(card->mapTo(profile, QPoint(card->width(), 0)).x(), profile->width());

    rig.store.setAccount(std::nullopt);
    EXPECT_FALSE(profile->showsAccount());
    EXPECT_EQ(rig.dialogAs<ProfileView>(), profile) << "the same dialog, with the other body";

    rig.store.setAccount(user(u"小明"_s));
    EXPECT_TRUE(profile->showsAccount());
    EXPECT_EQ(profile->nameLabel()->text(), u"小明"_s);
}

// No account is set in this rig, so the profile opens with its signed-out body, which has the
// sign-in button.
TEST(AccountDialogHost, SigningInFromTheProfileMovesOnToTheSignInDialog)
{
    WindowRig rig;
    rig.store.setShowingProfile(true);
    ProfileView* profile = rig.dialogAs<ProfileView>();
    ASSERT_NE(profile, nullptr);
    ASSERT_FALSE(profile->showsAccount());

    profile->signInButton()->click();

    EXPECT_FALSE(rig.store.showingProfile());
    EXPECT_TRUE(rig.store.showingLogin());
    EXPECT_NE(rig.dialogAs<LoginView>(), nullptr);
    // The click began a sign-in; it is cancelled before the rig is torn down.
    rig.store.cancelLogin();
}

TEST(AccountDialogHost, TheAvatarShowsItsPlaceholderWithoutAUsableLink)
{
    WindowRig rig;
    // In order: no text, a scheme other than http, a path without a host, a scheme without a host,
    // and words that are no link.
    for (const char* text : {"", "ftp://example.com/a.png", "/avatars/a.png", "https://", "not a link"}) {
        SCOPED_TRACE(text);
        AccountAvatarView avatar(*rig.store.api(), 54);
        avatar.setUser(user(u"小明"_s, QString::fromUtf8(text)));
        avatar.show();
        EXPECT_FALSE(avatar.imageURL());
        EXPECT_FALSE(avatar.hasImage());
        EXPECT_EQ(avatar.accessibleName(), u"账号头像"_s);
        // The light blue disc, with the person symbol in the middle.
        const QImage picture = avatar.grab().toImage();
        // Three pixels below the top centre lies on the disc but clear of the symbol in the
        // middle. Comparing blue with red tests the tint without fixing an exact colour.
        const QColor rim = picture.pixelColor(picture.width() / 2, 3);
        EXPECT_GT(rim.alpha(), 0);
        EXPECT_GT(rim.blue(), rim.red());
    }
}

TEST(AccountDialogHost, HelpRefusesABlankTextAndStaysOpen)
{
    WindowRig rig;
    rig.store.setShowingHelp(true);
    HelpFeedbackView* help = rig.dialogAs<HelpFeedbackView>();
    ASSERT_NE(help, nullptr);
    // Nothing but spaces, tabs and line breaks, so the text is not empty until it is trimmed.
    help->editor()->setPlainText(u" \n\t  \n"_s);

    help->submitButton()->click();

    // The message may come through the event loop, so it is awaited and not read at once.
    ASSERT_TRUE(waitUntil([&] { return rig.store.transientMessage().has_value(); }));
    EXPECT_EQ(*rig.store.transientMessage(), u"请先填写反馈内容。"_s);
    EXPECT_EQ(rig.dialogAs<HelpFeedbackView>(), help);
}

TEST(AccountDialogHost, ReopeningHelpEmptiesTheEditor)
{
    WindowRig rig;
    rig.store.setShowingHelp(true);
    ASSERT_NE(rig.dialogAs<HelpFeedbackView>(), nullptr);
    rig.dialogAs<HelpFeedbackView>()->editor()->setPlainText(u"写了一半"_s);

    // Closes through the dialog's own button; the flag must follow, or setting it below would be
    // no change and open nothing.
    rig.dialogAs<HelpFeedbackView>()->header()->closeButton()->click();
    EXPECT_FALSE(rig.store.showingHelp());
    rig.store.setShowingHelp(true);

    ASSERT_NE(rig.dialogAs<HelpFeedbackView>(), nullptr);
    EXPECT_TRUE(rig.dialogAs<HelpFeedbackView>()->editor()->toPlainText().isEmpty());
}

// QLabel's default format guesses whether a text is rich text, so a name or message with tags in
// it could be rendered as markup. The places listed here take text from outside and must show it
// letter by letter.
TEST(AccountDialogHost, NamesAndMessagesAreShownAsTheyAre)
{
    const MarkupProbe markup;
    struct Row
    {
        const char* name;
        // Brings up the dialog with the probe's text in it and returns the label that shows it.
        // The label belongs to the rig passed in.
        std::function<QLabel*(WindowRig&)> show;
    };
    const Row rows[] = {
        {"the sign-in status",
         [&](WindowRig& rig) {
             rig.store.setShowingLogin(true);
             rig.store.setLoginStatusText(markup.text());
             QCoreApplication::processEvents();
             return rig.dialogAs<LoginView>()->statusLabel();
         }},
        {"the login-required notice",
         [&](WindowRig& rig) {
             rig.store.presentLoginRequired();
             // Set while the card is already up, so the label has to follow a later change of the
             // notice.
             rig.store.setSessionNotice(markup.text());
             return rig.dialogAs<LoginRequiredView>()->noticeLabel();
         }},
        {"the profile's name",
         [&](WindowRig& rig) {
             rig.store.setAccount(user(markup.text()));
             rig.store.setShowingProfile(true);
             return rig.dialogAs<ProfileView>()->nameLabel();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowRig rig;
        QLabel* label = row.show(rig);
        ASSERT_NE(label, nullptr);
        markup.expectShownLiterally(*label);
    }
}
