/*
 * Checks which update feeds are accepted, in which order the rules are applied, and how versions
 * are compared. Each acceptance case starts from a feed that passes, applies a few changes and
 * names the rule expected to break, or none. expectVerdict puts the result to firstBrokenRule and
 * to requireAcceptable, so the two cannot drift apart. The version test is separate and calls
 * isVersion directly.
 */
#include "domain/update/MacUpdateRules.h"

#include "domain/update/MacUpdateError.h"

#include "support/TestSupport.h"

#include <functional>

using namespace Qt::Literals::StringLiterals;
using MacUpdateRules::FeedRule;

namespace {

// Both hosts are accepted for the download link. The names are in lower case, while the links in
// the cases also use capitals.
const MacUpdateRules::TrustedHosts hosts{u"api.example.com"_s, u"updates.example.com"_s};

// The baseline has to pass every rule; otherwise a case could fail because of the baseline and not
// because of its own change.
MacUpdateFeed acceptableFeed()
{
    MacUpdateFeed feed;
    feed.schemaVersion = 1;
    feed.platform = u"macOS"_s;
    feed.version = u"0.2.0"_s;
    feed.build = u"20"_s;
    feed.architecture = u"AppleSilicon"_s;
    feed.releaseNotes = u"notes"_s;
    feed.installer = {u"https://updates.example.com/zv/ZovevideMac-0.2.0.dmg"_s, u"ZovevideMac-0.2.0.dmg"_s, 4096,
                      QString(64, u'a')};
    return feed;
}

using Change = std::function<void(MacUpdateFeed&)>;

// The value is captured by copy because the returned change runs later, when the argument, often a
// temporary, is gone. The builders below do the same.
Change url(const QString& value)
{
    return [value](MacUpdateFeed& f) { f.installer.url = value; };
}
Change fileSize(qint64 value)
{
    return [value](MacUpdateFeed& f) { f.installer.fileSize = value; };
}
Change sha256(const QString& value)
{
    return [value](MacUpdateFeed& f) { f.installer.sha256 = value; };
}
Change version(const QString& value)
{
    return [value](MacUpdateFeed& f) { f.version = value; };
}
Change fileName(const QString& value)
{
    return [value](MacUpdateFeed& f) { f.installer.fileName = value; };
}
Change schemaVersion(qint64 value)
{
    return [value](MacUpdateFeed& f) { f.schemaVersion = value; };
}
Change platform(const QString& value)
{
    return [value](MacUpdateFeed& f) { f.platform = value; };
}
Change architecture(const QString& value)
{
    return [value](MacUpdateFeed& f) { f.architecture = value; };
}

// An empty broken means that the feed must be accepted. The changes are applied in their listed
// order, so a later one overwrites an earlier one on the same field.
struct AcceptanceCase
{
    const char* name;
    std::vector<Change> changes;
    std::optional<FeedRule> broken;
};

void expectVerdict(const AcceptanceCase& row)
{
    SCOPED_TRACE(row.name);
    MacUpdateFeed feed = acceptableFeed();
    for (const Change& change : row.changes)
        change(feed);
    EXPECT_EQ(MacUpdateRules::firstBrokenRule(feed, hosts), row.broken);
    // An accepted feed must also get through requireAcceptable without an exception, and there is
    // no error left to inspect.
    if (!row.broken) {
        EXPECT_NO_THROW(MacUpdateRules::requireAcceptable(feed, hosts));
        return;
    }
    try {
        MacUpdateRules::requireAcceptable(feed, hosts);
        // Reached only when a feed with a broken rule was let through. The handler shows that the
        // error is the same invalidFeed for every rule; which rule broke is known only from
        // firstBrokenRule.
        ADD_FAILURE() << "accepted";
    } catch (const MacUpdateError& error) {
        EXPECT_EQ(error.kind(), MacUpdateError::Kind::invalidFeed);
        EXPECT_EQ(error.description(), u"Linux 更新清单无效。"_s);
    }
}

} // namespace

// Where a rule has a limit, the cases sit on both sides of it: 1024 bytes are refused and 1025
// accepted, and digests of 63 and 65 digits fail where 64 pass.
TEST(MacUpdateRules, EachAcceptanceRuleAtItsEdge)
{
    // One short of a full digest, so that a single appended character gives the right length and
    // only the kind of that character is tested.
    const QString digits63 = QString(63, u'0');
    // The parsed host must match exactly, ignoring case: a trusted name that is only a prefix or
    // the user name before @ does not count, while a port is allowed. Name limits are in UTF-8
    // bytes, not characters. A file name of 239 bytes becomes 1 + 239 + 15 = 255 in its longest
    // form, and 240 would give 256. With three bytes per character, 80 characters make 240 and
    // fail, while 79 plus "dm" make 239 and pass. A version may use all 255 bytes. The name with a
    // NUL would read as ".." if cut there.
    const AcceptanceCase cases[] = {
        {"acceptable feed", {}, std::nullopt},
        {"schema version 2", {schemaVersion(2)}, FeedRule::schemaVersion},
        {"schema version 0", {schemaVersion(0)}, FeedRule::schemaVersion},
        {"platform in lower case", {platform(u"macos"_s)}, FeedRule::platform},
        {"platform with a trailing blank", {platform(u"macOS "_s)}, FeedRule::platform},
        {"architecture arm64", {architecture(u"arm64"_s)}, std::nullopt},
        {"architecture ARM64", {architecture(u"ARM64"_s)}, FeedRule::architecture},
        {"architecture x86_64", {architecture(u"x86_64"_s)}, FeedRule::architecture},
        {"empty link", {url(u""_s)}, FeedRule::link},
        {"link with a blank in its host", {url(u"https://updates example.com/p.dmg"_s)}, FeedRule::link},
        {"scheme and host in capitals", {url(u"HTTPS://UPDATES.EXAMPLE.COM/p.dmg"_s)}, std::nullopt},
        {"plain http", {url(u"http://updates.example.com/p.dmg"_s)}, FeedRule::scheme},
        {"no scheme", {url(u"updates.example.com/p.dmg"_s)}, FeedRule::scheme},
        {"production API host", {url(u"https://Api.Example.com:8443/p.dmg"_s)}, std::nullopt},
        {"no host", {url(u"https:///p.dmg"_s)}, FeedRule::host},
        {"another host", {url(u"https://downloads.example.com/p.dmg"_s)}, FeedRule::host},
        {"trusted host as a prefix", {url(u"https://updates.example.com.evil.test/p.dmg"_s)}, FeedRule::host},
        {"trusted host as user name", {url(u"https://updates.example.com@evil.test/p.dmg"_s)}, FeedRule::host},
        {"1025 bytes", {fileSize(1025)}, std::nullopt},
        {"1024 bytes", {fileSize(1024)}, FeedRule::fileSize},
        {"no bytes", {fileSize(0)}, FeedRule::fileSize},
        {"negative size", {fileSize(-4096)}, FeedRule::fileSize},
        {"64 upper-case digits", {sha256(QString(64, u'F'))}, std::nullopt},
        {"63 digits", {sha256(digits63)}, FeedRule::sha256},
        {"65 digits", {sha256(digits63 + u"00"_s)}, FeedRule::sha256},
        {"64 characters with a blank", {sha256(digits63.left(32) + u' ' + digits63.mid(32))}, FeedRule::sha256},
        {"64 digits and a line feed", {sha256(digits63 + u"0\n"_s)}, FeedRule::sha256},
        {"a letter beyond f", {sha256(digits63 + u'g')}, FeedRule::sha256},
        {"full-width digit", {sha256(digits63 + u'０')}, FeedRule::sha256},
        {"names with dots inside", {version(u"..."_s), fileName(u".p.dmg"_s)}, std::nullopt},
        {"empty version", {version(u""_s)}, FeedRule::pathComponents},
        {"version of a dot", {version(u"."_s)}, FeedRule::pathComponents},
        {"version of two dots", {version(u".."_s)}, FeedRule::pathComponents},
        {"version with a separator", {version(u"0.2/0"_s)}, FeedRule::pathComponents},
        {"empty file name", {fileName(u""_s)}, FeedRule::pathComponents},
        {"file name of a dot", {fileName(u"."_s)}, FeedRule::pathComponents},
        {"file name of two dots", {fileName(u".."_s)}, FeedRule::pathComponents},
        {"file name with a separator", {fileName(u"../p.dmg"_s)}, FeedRule::pathComponents},
        {"two dots before a NUL", {fileName(u"..\0x"_s)}, FeedRule::pathComponents},
        {"version with a line feed", {version(u"0.2\n"_s)}, FeedRule::pathComponents},
        {"file name with DEL", {fileName(u"p\x7f.dmg"_s)}, FeedRule::pathComponents},
        {"file name with a C1 control", {fileName(u"p\u0085.dmg"_s)}, FeedRule::pathComponents},
        // The longest name made of it, "." + name + ".partial-XXXXXX", must fit a file system's 255 bytes.
        {"file name of 239 bytes", {fileName(QString(235, u'p') + u".dmg"_s)}, std::nullopt},
        {"file name of 240 bytes", {fileName(QString(236, u'p') + u".dmg"_s)}, FeedRule::pathComponents},
        {"file name of 80 characters in 240 bytes", {fileName(QString(80, u'声'))}, FeedRule::pathComponents},
        {"file name of 79 characters in 237 bytes", {fileName(QString(79, u'声') + u"dm"_s)}, std::nullopt},
        {"file name of 300 characters", {fileName(QString(296, u'p') + u".dmg"_s)}, FeedRule::pathComponents},
        {"version of 255 bytes", {version(QString(255, u'9'))}, std::nullopt},
        {"version of 256 bytes", {version(QString(256, u'9'))}, FeedRule::pathComponents},
        {"version of 86 characters in 258 bytes", {version(QString(86, u'版'))}, FeedRule::pathComponents},
    };
    for (const AcceptanceCase& row : cases)
        expectVerdict(row);
}

// The order is schema version, platform, architecture, link, scheme, host, file size, digest, then
// the names. Each case breaks its expected rule and at least one later rule, so a swapped check
// would report the wrong one.
TEST(MacUpdateRules, FirstBrokenRuleWins)
{
    // Breaks the architecture and also the scheme, host, size, digest and both names. The schema
    // version and platform stay valid, so the cases below can add those faults one at a time.
    const Change everythingAfterPlatform = [](MacUpdateFeed& f) {
        f.architecture = u"x86_64"_s;
        f.installer = {u"http://evil.test/x"_s, u".."_s, 0, u"z"_s};
        f.version = u"/"_s;
    };
    const AcceptanceCase cases[] = {
        {"schema before all",
         {schemaVersion(2), platform(u"Linux"_s), everythingAfterPlatform},
         FeedRule::schemaVersion},
        {"platform before architecture", {platform(u"Linux"_s), everythingAfterPlatform}, FeedRule::platform},
        {"architecture before the link", {everythingAfterPlatform}, FeedRule::architecture},
        {"link before size", {url(u"https://a b/"_s), fileSize(0)}, FeedRule::link},
        {"scheme before host", {url(u"http://evil.test/p.dmg"_s), sha256(u""_s)}, FeedRule::scheme},
        {"host before size", {url(u"https://evil.test/p.dmg"_s), fileSize(0)}, FeedRule::host},
        {"size before digest", {fileSize(1024), sha256(u""_s)}, FeedRule::fileSize},
        {"digest before names", {sha256(u""_s), version(u".."_s)}, FeedRule::sha256},
    };
    for (const AcceptanceCase& row : cases)
        expectVerdict(row);
}

TEST(MacUpdateRules, VersionComparison)
{
    struct Case
    {
        QString candidate;
        QString reference;
        // True only if the candidate is strictly newer; false covers equal as well as older
        // versions.
        bool newer;
    };
    const Case cases[] = {
        {u"0.1.10"_s, u"0.1.9"_s, true},
        {u"0.2"_s, u"0.1.9"_s, true},
        {u"0.1.9.0"_s, u"0.1.9"_s, false},
        {u"0.1.9"_s, u"0.1.9"_s, false},
        {u"0.1.9"_s, u"0.1.10"_s, false},
        {u"1..0"_s, u"0.9"_s, true},
        {u".0.2."_s, u"0.1.9"_s, true},
        {u"0.1.9-beta"_s, u"0.1.9"_s, false},
        {u"0.1.9"_s, u"0.1.9-beta"_s, true},
        {u"ver1.0"_s, u"0.1.9"_s, false},
        {u"+1"_s, u"0.1.9"_s, true},
        {u"0.1.9"_s, u"0.1.-1"_s, true},
        {u"0.1.+10"_s, u"0.1.9"_s, true},
        {u"0.1.+"_s, u"0.1"_s, false},
        {u"0.1.-0"_s, u"0.1"_s, false},
        {u"0.1.+-1"_s, u"0.1.-2"_s, true},
        {u""_s, u"0.1.9"_s, false},
        {u"0.1.9"_s, u""_s, true},
        {u"0. 2"_s, u"0.1.9"_s, false},
        {u"0.2 "_s, u"0.1.9"_s, false},
        {u"0.0x10"_s, u"0.1.9"_s, false},
        {u"0.1e3"_s, u"0.1.9"_s, false},
        // The 64-bit range: its ends count, a step beyond either counts as 0.
        {u"0.9223372036854775807"_s, u"0.1.9"_s, true},
        {u"0.9223372036854775808"_s, u"0.1.9"_s, false},
        {u"0.99999999999999999999999"_s, u"0.1.9"_s, false},
        {u"0.1"_s, u"0.1.-9223372036854775808"_s, true},
        {u"0.1"_s, u"0.1.-9223372036854775809"_s, false},
        // Digits of other scripts are not decimal digits here.
        {u"0.２"_s, u"0.1.9"_s, false},
        {u"٠.٢"_s, u"0.1.9"_s, false},
        {u"0.१०"_s, u"0.1.9"_s, false},
    };
    for (const Case& row : cases) {
        // The rows have no name, so the pair of versions identifies a failing one.
        SCOPED_TRACE(row.candidate.toStdString() + " vs " + row.reference.toStdString());
        EXPECT_EQ(MacUpdateRules::isVersion(row.candidate, row.reference), row.newer);
    }
}
