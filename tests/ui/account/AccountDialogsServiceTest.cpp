// The account dialogs over a store whose service is the stand-in.

#include "ui/account/AccountAvatarView.h"
#include "ui/account/HelpFeedbackView.h"
#include "ui/account/LoginRequiredView.h"
#include "ui/account/ProductModal.h"
#include "ui/account/ProfileView.h"
#include "ui/shell/MainWindow.h"

#include "app/store/StoreHarness.h"

#include "api/core/APIClient.h"
#include "app/entry/AppLifecycle.h"
#include "domain/account/ClientUser.h"

#include "support/HeldPool.h"
#include "support/ManualClock.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

class AccountDialogsServiceTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        // A failed ASSERT in the base SetUp() returns from that function alone. Without this check
        // the code below would go on with no server.
        if (HasFatalFailure())
            return;
        // Set before start(), because the store sends requests as soon as it starts.
        harness.setService(APIConfiguration::standard());
        store = &harness.start();
        lifecycle = std::make_unique<AppLifecycle>(*store, [] { return true; });
        window = std::make_unique<MainWindow>(*store, *lifecycle);
        window->show();
    }

    void TearDown() override
    {
        // The window goes while the server, the store and the lifecycle it works with still exist.
        window.reset();
        StandinFixture::TearDown();
    }

    QWidget* dialog() const { return window->accountDialog() ? window->accountDialog()->content() : nullptr; }

    QString link(const QString& path) { return server().baseUrl().resolved(QUrl(path)).toString(); }
    // What reached the stand-in for avatars (the store's own start-up requests go there too).
    QList<RecordedRequest> avatarRequests()
    {
        QList<RecordedRequest> result;
        for (const RecordedRequest& request : server().requests()) {
            if (request.path.startsWith(u"/avatars/"_s))
                result << request;
        }
        return result;
    }

    // Encodes a one-colour picture in memory. The format matters to the test that needs many
    // pixels in few bytes.
    static QByteArray png(const QColor& color, QSize size = QSize(8, 8), QImage::Format format = QImage::Format_RGB32)
    {
        QImage image(size, format);
        image.fill(color);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // Declared before the lifecycle and the window so that it is destroyed after them: store
    // points to what the harness started.
    StoreHarness harness;
    AppStore* store = nullptr;
    std::unique_ptr<AppLifecycle> lifecycle;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(AccountDialogsServiceTest, SigningOutShowsTheCardAndTellsTheServiceWithTheOldToken)
{
    const QString token = server().issueCredentials().value(u"accessToken"_s).toString();
    store->api()->accessToken = token;
    store->setAccount(ClientUser{42, u"u-42"_s, u"active"_s, u"小明"_s, std::nullopt});
    // A leftover notice: the card must show the standard text in its place.
    store->setSessionNotice(u"旧的说明"_s);
    store->setShowingProfile(true);
    auto* profile = qobject_cast<ProfileView*>(dialog());
    ASSERT_NE(profile, nullptr);

    // The checks up to the notice run without waiting, so the local sign-out must be complete when
    // the click returns and must not depend on the service's answer.
    profile->logoutButton()->click();

    EXPECT_FALSE(store->showingProfile());
    EXPECT_FALSE(store->account());
    auto* card = qobject_cast<LoginRequiredView*>(dialog());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->noticeLabel()->text(), u"登录后可使用专属功能。"_s);
    ASSERT_TRUE(waitUntil([&] { return !server().isAccessTokenValid(token); }));
    const QList<RecordedRequest> logouts = server().requestsTo(u"api/client/auth/logout"_s);
    ASSERT_EQ(logouts.size(), 1);
    // The header must carry the old token although the account is already gone from the store.
    EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + token.toUtf8());
}

TEST_F(AccountDialogsServiceTest, HelpSendsTheTrimmedTextAndKeepsItInTheEditor)
{
    store->setShowingHelp(true);
    auto* help = qobject_cast<HelpFeedbackView*>(dialog());
    ASSERT_NE(help, nullptr);
    // Trimming removes the line break and spaces in front and the space and line break at the end,
    // but keeps the two spaces that indent the second line.
    const QString typed = u"\n  第一行\n  第二行 \n"_s;
    help->editor()->setPlainText(typed);

    help->submitButton()->click();

    ASSERT_TRUE(waitUntil([&] { return store->transientMessage().has_value(); }));
    EXPECT_EQ(*store->transientMessage(), u"反馈已提交，感谢你的建议。"_s);
    const QList<RecordedRequest> sent = server().requestsTo(u"api/client/feedback"_s);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(sent[0].body).object().value(u"content"_s).toString(), u"第一行\n  第二行"_s);
    EXPECT_EQ(qobject_cast<HelpFeedbackView*>(dialog()), help) << "the dialog stays open";
    // The trimming applies to what is sent; the editor keeps the text exactly as typed.
    EXPECT_EQ(help->editor()->toPlainText(), typed);
}

TEST_F(AccountDialogsServiceTest, TheAvatarLoadsOnlyOnceShownAndFallsBackToThePlaceholder)
{
    server().script("GET", "avatars/a.png", StandinReply::raw(200, png(Qt::red), "image/png"));
    server().script("GET", "avatars/moved.png",
                    StandinReply::empty(302).withHeader("Location", link(u"avatars/a.png"_s).toUtf8()));
    server().script("GET", "avatars/broken.png", StandinReply::raw(200, "not an image"));
    // The first row's link has spaces around it and its scheme rewritten to "HTTP:", so trimming
    // and a scheme in capitals are tested together with the upgrade.
    struct Row
    {
        const char* name;
        QString text;
        QString path;
        bool image;
    };
    // The stand-in speaks HTTPS only: an http link that loads shows it was upgraded.
    const Row rows[] = {
        {"http link with spaces around",
         u"  \n"_s + link(u"avatars/a.png"_s).replace(u"https:"_s, u"HTTP:"_s) + u" \n"_s, u"avatars/a.png"_s, true},
        {"a redirect is not followed", link(u"avatars/moved.png"_s), u"avatars/moved.png"_s, false},
        {"not an image", link(u"avatars/broken.png"_s), u"avatars/broken.png"_s, false},
        {"missing", link(u"avatars/none.png"_s), u"avatars/none.png"_s, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the record, so the single request expected below belongs to this row. For the
        // redirect, a count of one also shows that the target was not fetched.
        server().clearRecords();
        AccountAvatarView avatar(*store->api(), 54);
        // Created before the view gets its link, so a signal sent early would be recorded as well.
        QSignalSpy finished(&avatar, &AccountAvatarView::loadFinished);
        avatar.setUser(ClientUser{42, u"u-42"_s, u"active"_s, u"小明"_s, row.text});
        // Gives a fetch started too soon the chance to go out and be noticed.
        QCoreApplication::processEvents();
        EXPECT_TRUE(avatarRequests().isEmpty()) << "nothing is fetched before the view is shown";

        avatar.show();
        // The signal is expected for failed loads too, which is how the rows without an image end.
        ASSERT_TRUE(finished.wait(5000));
        EXPECT_EQ(avatar.hasImage(), row.image);
        const QList<RecordedRequest> fetched = avatarRequests();
        ASSERT_EQ(fetched.size(), 1);
        EXPECT_EQ(fetched[0].path, u"/"_s + row.path);
        EXPECT_FALSE(fetched[0].hasHeader("Authorization"));
    }
}

// The picture is decoded on the thread pool, no larger than it fills the view: the window never waits on a decode. A
// small file that declares a huge picture is not decoded at all.
TEST_F(AccountDialogsServiceTest, AnAvatarIsDecodedOffTheMainThreadAtTheSizeItIsShown)
{
    server().script("GET", "avatars/wide.png", StandinReply::raw(200, png(Qt::red, {1000, 800}), "image/png"));
    server().script("GET", "avatars/small.png", StandinReply::raw(200, png(Qt::red, {20, 30}), "image/png"));
    // One bit a pixel: some kilobytes.
    const QByteArray huge = png(Qt::black, {5600, 5600}, QImage::Format_Mono);
    // 5600 × 5600 is 31,360,000 pixels, about 125 MB once decoded at four bytes a pixel, while the
    // file stays below 100,000 bytes.
    ASSERT_LT(huge.size(), 100'000);
    server().script("GET", "avatars/huge.png", StandinReply::raw(200, huge, "image/png"));
    struct Row
    {
        const char* name;
        QString path;
        // The shorter side is brought to the view's 54 px: 1000 × 800 becomes 67 × 54, as 1000 ×
        // 54 / 800 is 67.5. A picture of 20 × 30 is not enlarged, and 0 × 0 is the size of no
        // image.
        QSize decoded;
    };
    const Row rows[] = {
        {"a picture larger than the view", u"avatars/wide.png"_s, {67, 54}},
        {"a picture smaller than the view", u"avatars/small.png"_s, {20, 30}},
        {"a small file declaring 5,600 by 5,600 pixels", u"avatars/huge.png"_s, {0, 0}},
    };
    // True while the client still has an avatar reply among its children. The path filter leaves
    // out the store's own requests.
    const auto fetching = [&] {
        for (const QNetworkReply* reply : store->api()->findChildren<QNetworkReply*>())
            if (reply->url().path().startsWith(u"/avatars/"))
                return true;
        return false;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().clearRecords();
        AccountAvatarView avatar(*store->api(), 54);
        // Not the global pool: Qt's raster engine paints large windows on its threads.
        QThreadPool decoding;
        // Given before the view is shown, which is when loading starts. The pool is declared after
        // the avatar and so destroyed first, and its destructor waits for running tasks while the
        // view still exists.
        avatar.setDecodingPool(&decoding);
        QSignalSpy finished(&avatar, &AccountAvatarView::loadFinished);
        avatar.setUser(ClientUser{42, u"u-42"_s, u"active"_s, u"小明"_s, link(row.path)});
        {
            // While the pool is held in this block, a decode handed to it cannot finish, so a
            // picture that appears here was decoded elsewhere.
            HeldPool pool(decoding);
            avatar.show();
            // The reply is released once the download has handed its body over.
            ASSERT_TRUE(waitUntil([&] { return !avatarRequests().isEmpty() && !fetching(); }));
            // A few rounds of events let a signal already on its way arrive before its absence is
            // checked.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            EXPECT_EQ(finished.count(), 0) << "decoded on the main thread";
            EXPECT_FALSE(avatar.hasImage());
        }
        // The signal may have come already, and QSignalSpy::wait() would then wait for another one
        // that does not come. The count is therefore looked at first.
        ASSERT_TRUE(finished.count() == 1 || finished.wait(5000));
        EXPECT_EQ(avatar.image().size(), row.decoded);
        EXPECT_EQ(avatar.hasImage(), !row.decoded.isEmpty());
    }
}

// An avatar is a small picture: a body past 4 MiB, or one without end, is not read on and the placeholder stays.
TEST_F(AccountDialogsServiceTest, AnAvatarIsReadOnlyUpToItsLimit)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString picture = folder.filePath(u"a.png"_s);
    {
        QFile file(picture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write(png(Qt::red)) > 0);
    }
    // The picture's bytes, then zero bytes up to the length served.
    const auto served = [&](qint64 length) { return StandinReply::fromFile(200, picture, length, "image/png"); };
    constexpr qint64 limit = 4 * 1024 * 1024;
    struct Row
    {
        const char* name;
        StandinReply reply;
        bool image;
    };
    // The limit is 4,194,304 bytes and still allowed; 4,194,305 is too much. The chunked body
    // announces no length, so the view cannot refuse it by its header and has to stop while
    // reading. The zero bytes after the picture do not disturb a PNG decoder, which stops at the
    // end marker.
    const Row rows[] = {
        {"up to the limit", served(limit), true},
        {"one byte past it", served(limit + 1), false},
        {"a body without end", served(-1).chunked(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().script("GET", "avatars/big.png", row.reply);
        AccountAvatarView avatar(*store->api(), 54);
        QSignalSpy finished(&avatar, &AccountAvatarView::loadFinished);
        avatar.setUser(ClientUser{42, u"u-42"_s, u"active"_s, u"小明"_s, link(u"avatars/big.png"_s)});
        avatar.show();
        // For the body without end this wait also proves that the view gives up by itself, since
        // the server does not finish.
        ASSERT_TRUE(finished.wait(5000));
        EXPECT_EQ(avatar.hasImage(), row.image);
    }
}

// Bytes that keep coming, however steadily, hold the avatar's fetch no longer than 30 s in all.
TEST_F(AccountDialogsServiceTest, AnAvatarsTransferEndsAfterThirtySeconds)
{
    // This client runs on a clock the test moves, so 30 s pass without real waiting. Clock, client
    // and view are declared in that order because the later ones use the earlier ones and must be
    // destroyed first.
    ManualClock clock;
    APIClient client(APIClient::Configuration::standard(), clock);
    // The body is held back, and the test releases it byte by byte.
    server().script("GET", "avatars/slow.png", StandinReply::raw(200, png(Qt::red), "image/png").withHeldBody());
    AccountAvatarView avatar(client, 54);
    QSignalSpy finished(&avatar, &AccountAvatarView::loadFinished);
    avatar.setUser(ClientUser{42, u"u-42"_s, u"active"_s, u"小明"_s, link(u"avatars/slow.png"_s)});
    avatar.show();
    // Both ends must have the request before the clock moves; otherwise the first 10 s could pass
    // before the transfer had begun.
    ASSERT_TRUE(
        waitUntil([&] { return !avatarRequests().isEmpty() && !client.findChildren<QNetworkReply*>().isEmpty(); }));
    int arrivals = 0;
    // Counts the arrivals at the client, as a byte released by the server has not necessarily been
    // received yet.
    for (QNetworkReply* reply : client.findChildren<QNetworkReply*>())
        QObject::connect(reply, &QNetworkReply::readyRead, &avatar, [&] { ++arrivals; });

    // A byte every 10 s keeps any time-out without progress away.
    const std::chrono::milliseconds steps[] = {10s, 10s, 10s - 1ms};
    for (int byte = 1; byte <= 3; ++byte) {
        clock.advance(steps[byte - 1]);
        server().releaseHeldBody(1);
        // The byte must have arrived before the clock moves again, or the next step would count as
        // time without progress.
        ASSERT_TRUE(waitUntil([&] { return arrivals == byte; }));
    }
    // Lets a transfer that was ended too early report itself before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);

    // Completes the 30 s. The last byte came only 1 ms earlier, so what ends the transfer is the
    // limit on its whole length and not a lack of progress.
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(avatar.hasImage());
}
