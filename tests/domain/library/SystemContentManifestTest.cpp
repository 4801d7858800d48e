/*
 * Checks the manifest that announces a system content release and the batch that pairs it with the
 * release body. The tests follow the path of a download: decode() asks for keys and types,
 * validate() and verify() judge values, digest and size, and validated() goes on to read the body
 * and compare it with the manifest. Two kinds of refusal are kept apart: a DecodingError for input
 * of the wrong shape, and a message, taken through failureOf(), for a broken rule. Many rows start
 * from one valid manifest or release and change a single thing, so that the expected refusal can
 * be traced to that change.
 */
#include "domain/library/SystemContentBatch.h"
#include "domain/library/SystemContentManifest.h"

#include "domain/core/DecodingError.h"
#include "domain/library/LibraryFixtures.h"
#include "domain/library/SystemContentFixtures.h"
#include "domain/library/SystemRoleSnapshot.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using LibraryFixtures::failureOf;

namespace {

// The message is the same whichever manifest rule is broken, so a row cannot show by its result
// which rule refused it. That is why the rows start from a valid manifest.
const QString badManifest = u"系统资料清单无效。"_s;
const QString badChecksum = u"系统资料整包校验失败。"_s;

// Not a full release: it has no roles and no documents. That is enough for verify(), which judges
// the digest and the size of the bytes without reading them as a release.
const QByteArray body = R"({"revision":7,"publishedAt":"2026-03-01T08:00:00Z"})";

// Computed with Qt directly instead of SystemRoleSnapshot::hash(), so the digests expected here
// don't rest on the project's own hashing. toHex() writes lower-case digits; the upper-case rows
// convert from that.
QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The bundle URL is built from `revision`, so manifest(0) and manifest(-1) still have a URL that
// agrees with their number and are refused for the revision itself. Pass the batch's own bytes to
// get a digest that matches them.
SystemContentManifest manifest(qint64 revision = 7, const QByteArray& bytes = body)
{
    return SystemContentManifest{1, revision, u"2026-03-01T08:00:00Z"_s, sha256Of(bytes),
                                 u"/api/client/role-content/releases/"_s + QString::number(revision)};
}

// Applies `change` to a fresh valid manifest, so that a row spells out just its departure. It is a
// template so that lambdas with an `auto&` parameter can be passed directly.
template<typename Change>
SystemContentManifest changed(Change change)
{
    SystemContentManifest m = manifest();
    change(m);
    return m;
}

// Other exception types are not caught: they leave the test body and GoogleTest reports them as
// failures, so a rule's refusal can't pass for a decoding error. An action that throws nothing
// gives false.
bool isDecodingError(const std::function<void()>& action)
{
    try {
        action();
    } catch (const DecodingError&) {
        return true;
    }
    return false;
}

} // namespace

TEST(SystemContentManifest, Validate)
{
    struct Case
    {
        const char* name;
        SystemContentManifest manifest;
        // The revision already held, or nullopt when nothing is held. The manifest may repeat it
        // but not fall below it: 7 passes against 7 and against 6, and fails against 8.
        std::optional<qint64> prior;
        bool valid;
    };
    const auto publishedAt = [](const QString& text) { return changed([&](auto& m) { m.publishedAt = text; }); };
    const auto bundleUrl = [](const QString& text) { return changed([&](auto& m) { m.bundleUrl = text; }); };
    const auto sha = [](const QString& text) { return changed([&](auto& m) { m.sha256 = text; }); };
    // One digit short of a SHA-256 in hex. Adding "aa" makes 65 digits, one too many; putting 'g'
    // in front makes the right length of 64, so that the row can fail only on the digit.
    const QString hex63(63, u'a');
    const Case cases[] = {
        {"valid, nothing held", manifest(), std::nullopt, true},
        {"revision equal to the held one", manifest(), 7, true},
        {"revision above the held one", manifest(), 6, true},
        {"revision below the held one", manifest(), 8, false},
        {"revision 0", manifest(0), std::nullopt, false},
        {"negative revision", manifest(-1), std::nullopt, false},
        {"schema version 2", changed([](auto& m) { m.schemaVersion = 2; }), std::nullopt, false},
        {"schema version 0", changed([](auto& m) { m.schemaVersion = 0; }), std::nullopt, false},
        // The publication time follows the internet date-time rule of the service's dates, tested with that rule.
        {"fractional seconds", publishedAt(u"2026-03-01T08:00:00.123Z"_s), std::nullopt, true},
        {"one fractional digit and an offset", publishedAt(u"2026-03-01T16:00:00.5+08:00"_s), std::nullopt, true},
        {"offset", publishedAt(u"2026-03-01T16:00:00+08:00"_s), std::nullopt, true},
        // Kept as text, never converted: a year its offset takes past 9999 does no harm.
        {"past year 9999 after the offset", publishedAt(u"9999-12-31T23:30:00-01:00"_s), std::nullopt, true},
        {"offset without colon", publishedAt(u"2026-03-01T16:00:00+0800"_s), std::nullopt, false},
        {"no time zone", publishedAt(u"2026-03-01T08:00:00"_s), std::nullopt, false},
        {"upper-case digest", sha(sha256Of(body).toUpper()), std::nullopt, true},
        {"63 digits", sha(hex63), std::nullopt, false},
        {"65 digits", sha(hex63 + u"aa"_s), std::nullopt, false},
        {"digest with a trailing line feed", sha(sha256Of(body) + u'\n'), std::nullopt, false},
        {"digest with a non-hex digit", sha(u'g' + hex63), std::nullopt, false},
        {"full-width digits", sha(QString(64, QChar(0xFF11))), std::nullopt, false},
        {"bundle URL with a trailing slash", bundleUrl(u"/api/client/role-content/releases/7/"_s), std::nullopt, false},
        {"bundle URL of another revision", bundleUrl(u"/api/client/role-content/releases/8"_s), std::nullopt, false},
        {"bundle URL with a leading zero", bundleUrl(u"/api/client/role-content/releases/07"_s), std::nullopt, false},
        {"bundle URL without its leading slash", bundleUrl(u"api/client/role-content/releases/7"_s), std::nullopt,
         false},
        {"bundle URL as a full URL", bundleUrl(u"https://example.com/api/client/role-content/releases/7"_s),
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> failure = failureOf([&] { c.manifest.validate(c.prior); });
        // The cast gives both arms of the conditional a common type; std::nullopt and a plain
        // QString have none.
        EXPECT_EQ(failure, c.valid ? std::nullopt : std::optional<QString>(badManifest));
    }
}

// Decoding judges shape, not meaning: the digest "ab" and the URL "/x" are accepted here, although
// validate() would refuse both. The two steps have to stay separate for the failures to keep their
// kinds.
TEST(SystemContentManifest, DecodeNeedsEveryKeyWithItsTypeAndIgnoresOthers)
{
    const QByteArray valid = R"({"schemaVersion":1,"revision":7,"publishedAt":"2026-03-01T08:00:00Z",)"
                             R"("sha256":"ab","bundleUrl":"/x","extra":[1]})";
    const SystemContentManifest decoded = SystemContentManifest::decode(valid);
    EXPECT_EQ(decoded, (SystemContentManifest{1, 7, u"2026-03-01T08:00:00Z"_s, u"ab"_s, u"/x"_s}));
    // The unknown key "extra" has no place in the struct, so it is gone from toJson(); the round
    // trip compares the five known fields.
    EXPECT_EQ(SystemContentManifest::fromJson(decoded.toJson()), decoded);

    struct Case
    {
        const char* name;
        QByteArray text;
    };
    // The first five rows leave out one key each. The revision 7.5 must be refused and not cut to
    // 7, which would turn a malformed manifest into a plausible one.
    const Case cases[] = {
        {"missing schemaVersion", R"({"revision":7,"publishedAt":"t","sha256":"ab","bundleUrl":"/x"})"},
        {"missing revision", R"({"schemaVersion":1,"publishedAt":"t","sha256":"ab","bundleUrl":"/x"})"},
        {"missing publishedAt", R"({"schemaVersion":1,"revision":7,"sha256":"ab","bundleUrl":"/x"})"},
        {"missing sha256", R"({"schemaVersion":1,"revision":7,"publishedAt":"t","bundleUrl":"/x"})"},
        {"missing bundleUrl", R"({"schemaVersion":1,"revision":7,"publishedAt":"t","sha256":"ab"})"},
        {"revision as text", R"({"schemaVersion":1,"revision":"7","publishedAt":"t","sha256":"ab","bundleUrl":"/x"})"},
        {"fractional revision",
         R"({"schemaVersion":1,"revision":7.5,"publishedAt":"t","sha256":"ab","bundleUrl":"/x"})"},
        {"null digest", R"({"schemaVersion":1,"revision":7,"publishedAt":"t","sha256":null,"bundleUrl":"/x"})"},
        {"an array", R"([1])"},
        {"not JSON", "<html>moved</html>"},
        {"empty body", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(isDecodingError([&] { SystemContentManifest::decode(c.text); }));
    }
}

TEST(SystemContentBatch, Verify)
{
    // A copy of `body`: writing to it detaches the shared data and leaves `body` as it was. Index
    // 10 is the quote that closes "revision", so the length stays the same and the digest alone
    // can give the change away.
    QByteArray altered = body;
    altered[10] = 'X';
    // The limit is inclusive: a body of exactly maximumBodySize passes and one more byte fails.
    // Both rows take the digest of their own body, so the size is the one thing wrong with the
    // larger, which is refused with the checksum message.
    QByteArray largest(SystemContentBatch::maximumBodySize, 'a');
    const QByteArray oversized = largest + 'a';
    struct Case
    {
        const char* name;
        SystemContentBatch batch;
        std::optional<qint64> prior;
        std::optional<QString> failure;
    };
    // The row "manifest rule first" breaks two rules at once, a held revision of 8 against 7 and
    // an altered body. Expecting badManifest pins the order: the manifest is judged before the
    // body's digest.
    const Case cases[] = {
        {"intact", {manifest(), body, {}}, 7, std::nullopt},
        {"upper-case digest",
         {changed([](auto& m) { m.sha256 = sha256Of(body).toUpper(); }), body, {}},
         7,
         std::nullopt},
        {"one byte altered", {manifest(), altered, {}}, std::nullopt, badChecksum},
        {"empty body", {manifest(), {}, {}}, std::nullopt, badChecksum},
        {"manifest rule first", {manifest(), altered, {}}, 8, badManifest},
        {"exactly 16 MiB", {manifest(7, largest), largest, {}}, std::nullopt, std::nullopt},
        {"one byte over 16 MiB", {manifest(7, oversized), oversized, {}}, std::nullopt, badChecksum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { c.batch.verify(c.prior); }), c.failure);
    }
}

TEST(SystemContentBatch, JsonFormRoundTripsWithStandardBase64)
{
    // These two bytes reach the places where Base64 variants differ. 0xFB 0xFF splits into the
    // six-bit groups 62, 63 and 60, written "+", "/" and "8", and one "=" pads it. The URL-safe
    // alphabet would give "-_8=".
    const SystemContentBatch batch{manifest(7, "\xfb\xff"), "\xfb\xff", {{u"d1"_s, u"角色档案.md"_s}}};
    const QJsonObject json = batch.toJson();
    EXPECT_EQ(json.value(u"bytes"), QJsonValue(u"+/8="_s));
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and not in the
    // order of the struct's fields.
    EXPECT_EQ(json.value(u"manifest").toObject().keys(),
              (QStringList{u"bundleUrl"_s, u"publishedAt"_s, u"revision"_s, u"schemaVersion"_s, u"sha256"_s}));
    EXPECT_EQ(json.value(u"originalNames"), (QJsonObject{{u"d1"_s, u"角色档案.md"_s}}));

    // The written text is that same JSON.
    EXPECT_EQ(QJsonDocument::fromJson(batch.encode()).object(), json);
    const SystemContentBatch reread = SystemContentBatch::decode(batch.encode());
    EXPECT_EQ(reread, batch);
    // Passes only if the bytes came back unchanged, since the digest was taken from them before
    // encoding. They aren't valid JSON, which does not matter to verify().
    EXPECT_EQ(failureOf([&] { reread.verify(7); }), std::nullopt);
}

TEST(SystemContentBatch, DecodeIsStrict)
{
    const QString manifestJson = QString::fromUtf8(QJsonDocument(manifest().toJson()).toJson(QJsonDocument::Compact));
    // `bytes` and `names` go in as raw JSON, so the caller writes the quotes of a string himself
    // and can also put in an array or an object. The key "other" is unknown and must be ignored.
    const auto batchText = [&](const QString& bytes, const QString& names = u"{}"_s) {
        return (u"{\"manifest\":"_s + manifestJson + u",\"bytes\":"_s + bytes + u",\"originalNames\":"_s + names +
                u",\"other\":1}"_s)
            .toUtf8();
    };
    // Shows that the template itself decodes, so the rows built with it below fail because of the
    // piece they replace.
    EXPECT_EQ(SystemContentBatch::decode(batchText(u"\"+/8=\""_s)).bytes, QByteArray("\xfb\xff"));

    struct Case
    {
        const char* name;
        QByteArray text;
    };
    // In the line break row, "\\n" reaches the JSON as an escape and becomes a line feed in the
    // decoded string. The JSON is therefore sound, and it is the Base64 that must be refused
    // instead of having the break skipped.
    const Case cases[] = {
        {"Base64 without padding", batchText(u"\"+/8\""_s)},
        {"URL-safe alphabet", batchText(u"\"-_8=\""_s)},
        {"Base64 with a line break", batchText(u"\"+/8=\\n\""_s)},
        {"Base64 with a non-Latin letter", batchText(u"\"+/8\u00e9\""_s)},
        {"bytes as an array", batchText(u"[251,255]"_s)},
        {"original name as a number", batchText(u"\"\""_s, u"{\"d1\":1}"_s)},
        {"original names as an array", batchText(u"\"\""_s, u"[]"_s)},
        {"missing originalNames", R"({"manifest":{},"bytes":""})"},
        {"manifest missing a key", R"({"manifest":{"revision":7},"bytes":"","originalNames":{}})"},
        {"not JSON", "{"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(isDecodingError([&] { SystemContentBatch::decode(c.text); }));
    }
}

TEST(SystemContentBatch, Validated)
{
    using SystemContentFixtures::batchFor;
    using SystemContentFixtures::validSnapshot;
    // The snapshots put into the body carry no original names, so finding these in the result
    // shows that validated() took them from the batch.
    const QMap<QString, QString> names{{u"p0"_s, u"旧名.md"_s}};
    // `change` runs last, on a batch that is already complete, so it can break the digest or add
    // to the original names without being overwritten.
    const auto batch = [&](const SystemRoleSnapshot& snapshot, const auto& change) {
        SystemContentBatch b = batchFor(snapshot);
        b.originalNames = names;
        change(b);
        return b;
    };
    const auto unchanged = [](SystemContentBatch&) {};
    // Replaces the body and takes its digest again, so the batch gets past verify() and fails at
    // decoding. The inner lambda captures `body` by value because it outlives this call's
    // parameter.
    const auto withBody = [](const QByteArray& body) {
        return [body](SystemContentBatch& b) {
            b.bytes = body;
            b.manifest.sha256 = SystemRoleSnapshot::hash(body);
        };
    };
    // The last document is h3, the habits template of cash-sales. Without it that role has one of
    // its two personal templates.
    SystemRoleSnapshot withoutHabits = validSnapshot();
    withoutHabits.documents.removeLast();

    struct Case
    {
        const char* name;
        SystemContentBatch batch;
        std::optional<qint64> prior;
        // Neither a failure nor a decoding error: the release with the batch's original names.
        std::optional<QString> failure;
        bool decodingError;
    };
    // Manifest and body must agree on the text of the publication time: 11:04:05.678+08:00 and
    // 03:04:05.678Z are the same instant and still count as a mismatch.
    const Case cases[] = {
        {"valid", batch(validSnapshot(), unchanged), 7, std::nullopt, false},
        {"the same instant written differently",
         batch(validSnapshot(7, u"2026-01-02T11:04:05.678+08:00"_s),
               [](SystemContentBatch& b) { b.manifest.publishedAt = u"2026-01-02T03:04:05.678Z"_s; }),
         std::nullopt, u"系统资料批次不一致。"_s, false},
        {"another revision",
         batch(validSnapshot(8),
               [](SystemContentBatch& b) {
                   // The URL has to follow the revision, or the manifest would fail its own rule
                   // first. As it stands the manifest is valid for 7, the digest matches, and the
                   // body's revision 8 is the one disagreement.
                   b.manifest.revision = 7;
                   b.manifest.bundleUrl = u"/api/client/role-content/releases/7"_s;
               }),
         std::nullopt, u"系统资料批次不一致。"_s, false},
        {"one byte altered", batch(validSnapshot(), [](SystemContentBatch& b) { b.bytes[20] = 'X'; }), std::nullopt,
         badChecksum, false},
        {"the manifest's rule first", batch(validSnapshot(), unchanged), 8, badManifest, false},
        {"no JSON", batch(validSnapshot(), withBody("{\"revision\":")), std::nullopt, std::nullopt, true},
        {"a JSON array", batch(validSnapshot(), withBody("[1]")), std::nullopt, std::nullopt, true},
        {"a release without a template", batch(withoutHabits, unchanged), std::nullopt, u"系统资料缺少个人模板。"_s,
         false},
        {"an unsafe original name",
         batch(validSnapshot(), [](SystemContentBatch& b) { b.originalNames.insert(u"h1"_s, u"a..b.md"_s); }),
         std::nullopt, u"系统资料校验失败。"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.decodingError) {
            EXPECT_TRUE(isDecodingError([&] { c.batch.validated(c.prior); }));
            continue;
        }
        // Declared outside the lambda so that the release survives failureOf() and can be compared
        // after a row that succeeds.
        std::optional<SystemRoleSnapshot> snapshot;
        EXPECT_EQ(failureOf([&] { snapshot = c.batch.validated(c.prior); }), c.failure);
        if (!c.failure) {
            SystemRoleSnapshot expected = validSnapshot();
            expected.originalNames = names;
            EXPECT_EQ(snapshot, expected);
        }
    }
}

// A release of many tiny documents is refused on their count as the body is read: the documents beyond the limit
// are never decoded.
TEST(SystemContentBatch, DocumentsBeyondTheLimitAreNeverDecoded)
{
    // The added documents have empty content and length 0, so their digest must be that of no
    // bytes.
    const QByteArray emptyHash = SystemRoleSnapshot::hash({}).toLatin1();
    // The smallest release with `extra` empty knowledge documents of retail-sales ahead of its templates, then
    // `tail` as written.
    const auto release = [&](qsizetype extra, const QByteArray& tail = {}) {
        QByteArray documents;
        for (qsizetype i = 0; i < extra; ++i) {
            // Padding to six digits gives the ids, and with them the documents, one fixed size:
            // t000000, t000001 and so on. The size calculation for the large release below relies
            // on that.
            const QByteArray id = 't' + QByteArray::number(i).rightJustified(6, '0');
            documents += R"({"byteLength":0,"category":"knowledge","content":"","fileName":")" + id + R"(.md","id":")" +
                         id + R"(","order":0,"roleId":"retail-sales","sha256":")" + emptyHash + R"(","title":"t"},)";
        }
        documents += tail;
        SystemContentBatch batch = SystemContentFixtures::batchFor(SystemContentFixtures::validSnapshot(1));
        // The 13 is the length of the searched text, so the insertion lands just after the opening
        // bracket. The added documents each end in a comma because the templates follow them.
        const qsizetype at = batch.bytes.indexOf("\"documents\":[") + 13;
        batch.bytes.insert(at, documents);
        batch.manifest.sha256 = SystemRoleSnapshot::hash(batch.bytes);
        return batch;
    };
    const QString tooMany = u"系统资料快照无效。"_s;
    // Templates count: the release holds eight.
    const QByteArray notADocument = R"({"id":5},)";

    struct Case
    {
        const char* name;
        SystemContentBatch batch;
        std::optional<QString> failure;
    };
    // 992 added documents and the eight templates make 1000, which passes; 993 make 1001. `tail`
    // stands ahead of the templates, so the last two rows can give this message only if the count
    // is settled before the broken entry is decoded.
    const Case cases[] = {
        {"1000 documents", release(992), std::nullopt},
        {"1001 documents", release(993), tooMany},
        {"the 1001st not even a document", release(992, notADocument), tooMany},
        {"documents after the 1001st not even documents", release(993, notADocument), tooMany},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { c.batch.validated(std::nullopt); }), c.failure);
    }

    // 16 MiB of them: the refusal costs about what the checksum costs, not a decoding of the whole body.
    const qsizetype perDocument = release(1).bytes.size() - release(0).bytes.size();
    const SystemContentBatch large =
        release((SystemContentBatch::maximumBodySize - release(0).bytes.size()) / perDocument);
    // The division rounds down, so the body stays within the size limit and is less than one
    // document short of it. A body over the limit would be refused for its size and would not
    // reach the count.
    ASSERT_GT(large.bytes.size(), SystemContentBatch::maximumBodySize - perDocument);
    QElapsedTimer timer;
    timer.start();
    const QString hash = SystemRoleSnapshot::hash(large.bytes);
    const qint64 hashing = timer.nsecsElapsed();
    ASSERT_EQ(hash, large.manifest.sha256);
    timer.restart();
    EXPECT_EQ(failureOf([&] { large.validated(std::nullopt); }), tooMany);
    const qint64 refusing = timer.nsecsElapsed();
    // The time for hashing the same bytes is the yardstick, so the bound moves with the speed of
    // the machine. The 50 ms, in nanoseconds, absorb noise: if hashing takes 20 ms, refusing may
    // take up to 250 ms.
    EXPECT_LT(refusing, 10 * hashing + 50'000'000)
        << "hashing " << hashing / 1000000 << " ms, refusing " << refusing / 1000000 << " ms";
}
