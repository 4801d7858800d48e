/*
 * Checks how a published release is turned into an update feed, and the texts of the update
 * errors. The tests start from completeRelease() and change or clear single fields. Conversion
 * refuses a release that lacks a download field, but it does not judge the values it copies; that
 * is left to MacUpdateRules::firstBrokenRule, which is run on the converted feed.
 */
#include "domain/update/MacUpdateFeed.h"

#include "domain/update/MacUpdateError.h"
#include "domain/update/MacUpdateRules.h"

#include "support/TestSupport.h"

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

MacPublishedRelease completeRelease()
{
    MacPublishedRelease release;
    release.version = u"0.2.0"_s;
    release.build = u"20"_s;
    release.architecture = u"arm64"_s;
    release.releaseNotes = u"notes"_s;
    release.downloadUrl = u"https://updates.example.com/ZovevideMac-0.2.0.dmg"_s;
    release.fileName = u"ZovevideMac-0.2.0.dmg"_s;
    release.fileSize = 2048;
    // Upper-case digits, so that a conversion which changed the digest's case would fail the
    // comparison.
    release.sha256 = QString(64, u'B');
    return release;
}

} // namespace

TEST(MacUpdateFeed, ReleaseWithEveryDownloadFieldBecomesAFeed)
{
    const MacUpdateFeed feed = MacUpdateFeed::fromRelease(completeRelease());

    MacUpdateFeed expected;
    // The release built above sets no schema version or platform; the conversion has to supply
    // these two itself.
    expected.schemaVersion = 1;
    expected.platform = u"macOS"_s;
    expected.version = u"0.2.0"_s;
    expected.build = u"20"_s;
    expected.architecture = u"arm64"_s;
    expected.releaseNotes = u"notes"_s;
    expected.installer = {u"https://updates.example.com/ZovevideMac-0.2.0.dmg"_s, u"ZovevideMac-0.2.0.dmg"_s, 2048,
                          QString(64, u'B')};
    EXPECT_EQ(feed, expected);

    // Made from a release or fetched, a feed passes the same rules: the release's architecture is checked there.
    const MacUpdateRules::TrustedHosts hosts{u"api.example.com"_s, u"updates.example.com"_s};
    EXPECT_EQ(MacUpdateRules::firstBrokenRule(feed, hosts), std::nullopt);
    // An unsupported architecture converts without an error and is reported only when the rules
    // are applied.
    MacPublishedRelease intel = completeRelease();
    intel.architecture = u"x86_64"_s;
    EXPECT_EQ(MacUpdateRules::firstBrokenRule(MacUpdateFeed::fromRelease(intel), hosts),
              MacUpdateRules::FeedRule::architecture);
}

TEST(MacUpdateFeed, ReleaseWithoutADownloadFieldIsAnInvalidFeed)
{
    // The four download fields are optional in a release, and clearing any one of them must be
    // enough to fail.
    const std::pair<const char*, std::function<void(MacPublishedRelease&)>> cases[] = {
        {"no downloadUrl", [](MacPublishedRelease& r) { r.downloadUrl.reset(); }},
        {"no fileName", [](MacPublishedRelease& r) { r.fileName.reset(); }},
        {"no fileSize", [](MacPublishedRelease& r) { r.fileSize.reset(); }},
        {"no sha256", [](MacPublishedRelease& r) { r.sha256.reset(); }},
    };
    for (const auto& [name, remove] : cases) {
        SCOPED_TRACE(name);
        MacPublishedRelease release = completeRelease();
        remove(release);
        try {
            MacUpdateFeed::fromRelease(release);
            // Not fatal, so the remaining cases still run after a wrong conversion.
            ADD_FAILURE() << "converted";
        } catch (const MacUpdateError& error) {
            EXPECT_EQ(error.kind(), MacUpdateError::Kind::invalidFeed);
            EXPECT_EQ(error.description(), u"Linux 更新清单无效。"_s);
        }
    }
}

TEST(MacUpdateError, Texts)
{
    // Only stageFailed carries a reason, which follows a fixed prefix.
    const std::pair<MacUpdateError, QString> cases[] = {
        {MacUpdateError::stageFailed(u"当前安装方式不支持自动更新。"_s),
         u"无法准备 Linux 更新：当前安装方式不支持自动更新。"_s},
        {MacUpdateError::invalidFeed(), u"Linux 更新清单无效。"_s},
        {MacUpdateError::downloadFailed(), u"Linux 更新包下载失败。"_s},
        {MacUpdateError::checksumMismatch(), u"Linux 更新包校验失败，已取消安装。"_s},
        {MacUpdateError::installHelperMissing(), u"更新组件不完整，请重新安装最新版本。"_s},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
        // The general describeError must give the same text as the error's own description.
        EXPECT_EQ(describeError(error), text);
    }
}
