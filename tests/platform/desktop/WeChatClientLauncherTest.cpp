/*
 * Checks the two ways of bringing up the client: starting the program at a given path, or else
 * opening a URL of its scheme if the desktop names a handler for it. Small shell scripts stand in
 * for the client and for xdg-mime, and a recording opener shows whether the URL route was taken.
 * PATH is shared by the whole process, so the tests that change it put the old value back.
 */
#include "platform/desktop/UrlOpener.h"
#include "platform/desktop/WeChatClientLauncher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Accepts every URL without opening it, so launch() sees success and the test can compare what was
// asked for.
struct RecordingOpener : UrlOpener
{
    QList<QUrl> opened;
    bool open(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
};

TEST(WeChatClientLauncher, StartsTheInstalledClient)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString client = folder.filePath(QStringLiteral("wechat"));
    const QString marker = folder.filePath(QStringLiteral("started"));
    QFile script(client);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
    // Closing writes out the buffered script, and Linux refuses to execute a file that is still
    // open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    RecordingOpener opener;
    EXPECT_TRUE(WeChatClientLauncher::launch(client, QStringLiteral("weixin"), opener));
    // The script runs as a separate process, so its marker may appear only after launch() has
    // returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 5000));
    EXPECT_TRUE(opener.opened.isEmpty());
}

TEST(WeChatClientLauncher, FailsWithoutClientOrSchemeHandler)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // An empty PATH: no xdg-mime, so no handler is known for any scheme.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", folder.path().toUtf8());
    RecordingOpener opener;
    EXPECT_FALSE(
        WeChatClientLauncher::launch(folder.filePath(QStringLiteral("missing")), QStringLiteral("weixin"), opener));
    // Something at the path that cannot be started.
    QFile plain(folder.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    // A newly created file has no execute permission, so it exists but cannot be started.
    plain.close();
    EXPECT_FALSE(WeChatClientLauncher::launch(plain.fileName(), QStringLiteral("weixin"), opener));
    EXPECT_FALSE(WeChatClientLauncher::launch({}, QStringLiteral("not a scheme"), opener));
    qputenv("PATH", path);
    EXPECT_TRUE(opener.opened.isEmpty());
}

TEST(WeChatClientLauncher, OpensTheSchemeWhenTheDesktopHasAHandler)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile query(folder.filePath(QStringLiteral("xdg-mime")));
    ASSERT_TRUE(query.open(QIODevice::WriteOnly));
    // The third argument is the type asked about. For any other scheme the script prints nothing
    // and exits with a failure.
    query.write("#!/bin/sh\n[ \"$3\" = x-scheme-handler/weixin ] && echo wechat.desktop\n");
    query.close();
    query.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The folder comes first so that the script is found before an installed xdg-mime.
    qputenv("PATH", folder.path().toUtf8() + ":/usr/bin:/bin");
    RecordingOpener opener;
    EXPECT_TRUE(
        WeChatClientLauncher::launch(folder.filePath(QStringLiteral("missing")), QStringLiteral("weixin"), opener));
    EXPECT_FALSE(WeChatClientLauncher::launch({}, QStringLiteral("other"), opener));
    qputenv("PATH", path);
    // One entry, from the first call: the scheme and its colon with nothing after, and no trace of
    // "other".
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl(QStringLiteral("weixin:"))});
}

} // namespace
