// What the main window asks of the store beyond its published values.
#include "app/store/StoreHarness.h"

#include <QSignalSpy>

// Sign-in, profile and help are closed together unless the login-required card is showing; then
// the call changes nothing at all, and even the dialogs beneath the card stay open.
TEST(AppStoreMainWindow, DismissingTheAccountDialogsClosesAllButTheLoginRequiredCard)
{
    struct Row
    {
        const char* name;
        bool loginRequired, login, profile, help;
        // The card has no value of its own for afterwards, since it must equal its value before in
        // each row.
        bool loginAfter, profileAfter, helpAfter;
    };
    const Row rows[] = {
        {"sign-in", false, true, false, false, false, false, false},
        {"all three", false, true, true, true, false, false, false},
        {"help alone", false, false, false, true, false, false, false},
        {"login required keeps everything", true, true, true, true, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StoreHarness harness;
        AppStore& store = harness.start();
        // The four flags are set independently of each other, so the rows can also build
        // combinations such as all dialogs open at once.
        store.setShowingLoginRequired(row.loginRequired);
        store.setShowingLogin(row.login);
        store.setShowingProfile(row.profile);
        store.setShowingHelp(row.help);

        store.dismissAccountModals();

        EXPECT_EQ(store.showingLoginRequired(), row.loginRequired);
        EXPECT_EQ(store.showingLogin(), row.loginAfter);
        EXPECT_EQ(store.showingProfile(), row.profileAfter);
        EXPECT_EQ(store.showingHelp(), row.helpAfter);
    }
}

// Nothing is open here, and yet three signals are expected: closing publishes even when the value
// was already false. Listeners can therefore rely on the order login, profile, help whatever was
// showing.
TEST(AppStoreMainWindow, DismissingPublishesSignInThenProfileThenHelp)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    QStringList order;
    QObject::connect(&store, &AppStore::showingLoginChanged, [&] { order << QStringLiteral("login"); });
    QObject::connect(&store, &AppStore::showingProfileChanged, [&] { order << QStringLiteral("profile"); });
    QObject::connect(&store, &AppStore::showingHelpChanged, [&] { order << QStringLiteral("help"); });

    store.dismissAccountModals();

    EXPECT_EQ(order, (QStringList{QStringLiteral("login"), QStringLiteral("profile"), QStringLiteral("help")}));
}
