// The editor workspace of a store wired as in the application, against the stand-in over TLS: what typing sends,
// and what a change on the service's side does to the open document.
#include "app/store/StoreHarness.h"

#include "../../domain/library/LibraryFixtures.h"
#include "support/StandinFixture.h"

#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "app/library/SystemContentController.h"

#include "StandinServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kProfile = u"personal-daily/角色档案.md"_s;

class LibraryWorkspaceServiceTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        // A fatal failure in the base set-up returns from that function only, so it has to be
        // asked for here before a store is started.
        if (HasFatalFailure())
            return;
        harness.setCredentialHelper(storedSession());
        harness.setService(APIConfiguration::standard());
        store = &harness.start();
        ASSERT_TRUE(passEnded(u"账号资料已同步"_s)) << library().message().toStdString();
        // The stand-in's release offers the built-in roles' profiles.
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->systemContent()->snapshot().revision == 1; }, 10000));
        model = store->libraryWorkspace();
        // As the roles page does while shown.
        QObject::connect(&library(), &AccountLibraryController::stateChanged, model, &LibraryWorkspaceModel::reconcile);
        // The connection above reports later changes only; the state the first pass has already
        // reached is taken over by hand before the document opens.
        model->reconcile();
        model->open(model->navigation(), false);
    }

    void TearDown() override
    {
        // A store destroyed while one of its exchanges runs would strand that exchange's coroutine.
        if (store) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return store->api()->requestsInFlight() == 0; }, 10000));
        }
        StandinFixture::TearDown();
    }

    AccountLibraryController& library() { return *store->library(); }
    // Counts writes only: the same path also receives requests with other methods, which are left
    // out.
    qsizetype puts()
    {
        qsizetype count = 0;
        for (const RecordedRequest& request : server().requestsTo(u"api/client/user-library"_s))
            count += request.method == "PUT" ? 1 : 0;
        return count;
    }
    bool passEnded(const QString& message)
    {
        return QTest::qWaitFor([&] { return !library().syncing() && library().message() == message; }, 10000);
    }
    QString serverContent(const QString& key)
    {
        // A missing entry and a document without content both read as an empty string.
        const std::optional<StandinLibraryEntry> entry = server().library().entry(StandinServer::kUserId, key);
        return entry ? QJsonDocument::fromJson(entry->value.toUtf8()).object().value(u"content").toString() : QString();
    }
    void serverEdit(const QString& content)
    {
        server().library().change(StandinServer::kUserId, kProfile, LibraryFixtures::document(u"personal"_s, content));
        library().requestSync();
        // The previous pass ended with the same message, so passEnded alone would be true at once.
        // Seeing the new pass begin first makes the wait below refer to that pass.
        ASSERT_TRUE(QTest::qWaitFor([&] { return library().syncing(); }));
        ASSERT_TRUE(passEnded(u"账号资料已同步"_s)) << library().message().toStdString();
    }

    StoreHarness harness;
    AppStore* store = nullptr;
    LibraryWorkspaceModel* model = nullptr;
};

TEST_F(LibraryWorkspaceServiceTest, ATypedProfileArrivesAsOnePut)
{
    ASSERT_EQ(model->navigation(), u"profile"_s);
    ASSERT_FALSE(model->isReadonly()) << model->title().toStdString();
    EXPECT_EQ(model->text(), u"# 角色档案\n\n个人日常的角色档案。"_s);

    // Twelve characters 150 ms apart take 1.8 s on the harness clock, and nothing is sent by then:
    // the delay counts from the last change, not the first. The further 700 ms make it 850 ms
    // since the last character, and the text goes out.
    QString typed = model->text() + u'\n';
    for (const QChar character : u"我做社区团购，主要卖水果"_s) {
        typed += character;
        model->setText(typed);
        harness.clock().advance(150ms);
    }
    EXPECT_EQ(puts(), 0);
    harness.clock().advance(700ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return puts() == 1; }, 10000));
    ASSERT_TRUE(passEnded(u"账号资料已同步"_s)) << library().message().toStdString();

    // Counted again after the pass has ended, so that a second write sent in its course would
    // show.
    EXPECT_EQ(puts(), 1);
    EXPECT_EQ(serverContent(kProfile), typed);
    EXPECT_EQ(server().library().entry(StandinServer::kUserId, kProfile)->revision, 2);
    EXPECT_EQ(model->text(), typed);
    EXPECT_FALSE(model->dirty());
    EXPECT_EQ(model->error(), std::nullopt);
}

TEST_F(LibraryWorkspaceServiceTest, AServerSideEditShowsInPlaceUnlessInputIsPending)
{
    // The range fits into the seven characters of the incoming text, so it can stay where it is.
    model->setSelection({2, 3});
    serverEdit(u"另一台电脑写的"_s);
    EXPECT_EQ(model->text(), u"另一台电脑写的"_s);
    EXPECT_EQ(model->selection(), (TextRange{2, 3}));
    EXPECT_FALSE(model->dirty());

    // The clock is not advanced after this, so the input stays pending while the service's copy
    // changes beneath it.
    model->setText(u"本机还没保存的"_s);
    serverEdit(u"又一次写的"_s);
    EXPECT_EQ(model->text(), u"本机还没保存的"_s);
    // The pending text rests on content that has been replaced, so flush refuses: it sends no PUT,
    // keeps the input and leaves the other computer's version on the service.
    EXPECT_FALSE(model->flush());
    EXPECT_EQ(model->error(), u"编辑期间这份资料已更新，输入仍保留，请先复制保留，再处理同步或重新打开。"_s);
    EXPECT_EQ(model->text(), u"本机还没保存的"_s);
    EXPECT_EQ(puts(), 0);
    EXPECT_EQ(serverContent(kProfile), u"又一次写的"_s);
}

} // namespace
