// Signing out from the account menu against the stand-in service.

#include "ui/shell/ShellTestSupport.h"

#include "ui/account/LoginRequiredView.h"
#include "ui/shell/AccountCard.h"
#include "ui/shell/AccountMenu.h"
#include "ui/shell/AccountMenuItem.h"

#include "api/core/APIClient.h"

#include "support/StandinFixture.h"

#include <QJsonObject>
#include <QLabel>

using namespace Qt::Literals::StringLiterals;

namespace {

class MainWindowViewServiceTest : public StandinFixture
{
};

} // namespace

TEST_F(MainWindowViewServiceTest, SigningOutFromTheMenuTellsTheServiceAndSignsOutWhateverItAnswers)
{
    struct Row
    {
        const char* name;
        std::optional<StandinReply> reply;
    };
    const Row rows[] = {
        {"the service signs the session out", std::nullopt},
        {"the service fails", StandinReply::json(500, QJsonObject{{u"message"_s, u"服务出错"_s}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().reset();
        if (row.reply)
            server().script("POST", "api/client/auth/logout", *row.reply);
        StoreHarness harness;
        harness.setService(APIConfiguration::standard());
        ShellRig rig(harness);
        // Kept in a local because signing out clears the store's token, and the recorded
        // Authorization header is compared with it afterwards.
        const QString token = server().issueCredentials().value(u"accessToken"_s).toString();
        rig.store.api()->accessToken = token;
        rig.signIn();
        rig.view.accountCard()->click();
        ASSERT_NE(rig.view.accountMenu(), nullptr);

        QTest::mouseClick(rig.view.accountMenu()->logoutItem(), Qt::LeftButton);

        // Signed out at once, before the service has answered.
        EXPECT_FALSE(rig.store.account());
        EXPECT_FALSE(rig.store.api()->accessToken);
        EXPECT_NE(qobject_cast<LoginRequiredView*>(rig.dialog()), nullptr);
        EXPECT_EQ(rig.view.accountCard()->nameLabel()->text(), u"未登录"_s);
        ASSERT_TRUE(waitUntil([&] { return !server().requestsTo(u"api/client/auth/logout"_s).isEmpty(); }));
        const QList<RecordedRequest> logouts = server().requestsTo(u"api/client/auth/logout"_s);
        ASSERT_EQ(logouts.size(), 1);
        EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + token.toUtf8());
        // Whatever the answer, the session stays ended and nothing is shown for it.
        ASSERT_TRUE(waitUntil([&] { return rig.store.api()->requestsInFlight() == 0; }));
        // Delivers events still queued after the request has finished, so a late alert or state
        // change would show in the checks below.
        QCoreApplication::processEvents();
        EXPECT_FALSE(rig.store.account());
        EXPECT_FALSE(rig.store.transientMessage());
        EXPECT_TRUE(rig.store.showingLoginRequired());
    }
}
