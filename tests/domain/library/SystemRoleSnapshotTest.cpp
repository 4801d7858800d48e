/*
 * Exercises the rules a system role snapshot has to meet, along with its JSON decoding and
 * encoding, its file name check, its hash and its equality. Most tests start from the snapshot
 * that validSnapshot() returns, change one aspect of it and compare the outcome with an expected
 * message, exception or value. Decoding and validation are tested apart: fromJson() refuses
 * missing keys and wrong types, while validate() judges limits, uniqueness, hashes and
 * completeness. Tables of named cases carry the larger tests, and the name is printed when an
 * expectation fails. Each table entry works on its own copy, so the cases don't depend on their
 * order.
 */
#include "domain/core/DecodingError.h"
#include "domain/library/SystemRoleSnapshot.h"

#include "domain/library/LibraryFixtures.h"
#include "domain/library/SystemContentFixtures.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using LibraryFixtures::failureOf;
using SystemContentFixtures::builtinIds;
using SystemContentFixtures::document;
using SystemContentFixtures::validSnapshot;

namespace {

// The messages are compared whole, so rewording one in validate() breaks the cases that expect it.
// This one covers the release as a whole: schema version, revision, roles, number of documents and
// duplicate ids.
const QString badSnapshot = u"系统资料快照无效。"_s;
// Expected when a single document breaks a rule, and also when the contents together exceed 16
// MiB.
const QString badDocument = u"系统资料校验失败。"_s;
const QString badWithdrawal = u"个人模板删除标记无效。"_s;
const QString badPersonal = u"个人模板类别无效。"_s;
// Expected when a knowledge or capability document takes a file name reserved for a personal file.
const QString impersonation = u"系统资料不能冒充账号文件。"_s;
const QString missingTemplate = u"系统资料缺少个人模板。"_s;

// Three user-perceived characters of several code points each: a flag, a family and a decomposed letter.
const QString flag = u"\U0001F1E8\U0001F1F3"_s;
// Five code points and eight UTF-16 units that count as one character, so 120 of them make a
// QString of size 960 that still fits a limit of 120. A limit checked with size() would refuse it.
const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
const QString decomposedE = u"e\u0301"_s;

QString repeated(const QString& text, qsizetype times)
{
    return text.repeated(times);
}

// The role is fixed to retail-sales, so two documents made here clash if their file names match.
// Cases that need another role call document() directly.
SystemRoleDocument knowledge(const QString& id, const QString& fileName, const QString& content = u"资料"_s)
{
    return document(id, u"retail-sales"_s, u"knowledge"_s, fileName, content);
}

// One row of the validation table: a change applied to a valid snapshot and the result expected
// from validate().
struct ValidateCase
{
    const char* name;
    std::function<void(SystemRoleSnapshot&)> change;
    // Empty means that validate() must accept the snapshot; otherwise it holds the exact message
    // expected.
    std::optional<QString> failure;
};

// Removes by id rather than by position, and does nothing if the id is absent, so a misspelt id
// would leave the snapshot unchanged.
void removeDocument(SystemRoleSnapshot& s, const QString& id)
{
    s.documents.removeIf([&](const SystemRoleDocument& d) { return d.id == id; });
}

} // namespace

// The cases run from the release as a whole through the single documents to completeness. Limits
// are tested in pairs, the last accepted value and the first refused one, so an off-by-one error
// in either direction shows up.
TEST(SystemRoleSnapshot, Validate)
{
    const ValidateCase cases[] = {
        {"valid release", [](SystemRoleSnapshot&) {}, std::nullopt},
        {"revision 0", [](SystemRoleSnapshot& s) { s.revision = 0; }, std::nullopt},
        // The release as a whole.
        {"schema version 2", [](SystemRoleSnapshot& s) { s.schemaVersion = 2; }, badSnapshot},
        {"negative revision", [](SystemRoleSnapshot& s) { s.revision = -1; }, badSnapshot},
        {"five roles",
         [](SystemRoleSnapshot& s) {
             // The extra role has a new id and a usable name, so it is the number of roles that
             // gets refused. The two cases after it keep four roles and show that a duplicate or
             // unknown id fails as well.
             s.roles.append({u"extra"_s, u"多余"_s, 4});
         },
         badSnapshot},
        {"a role twice instead of another", [](SystemRoleSnapshot& s) { s.roles[3].id = u"retail-sales"_s; },
         badSnapshot},
        {"misspelt role", [](SystemRoleSnapshot& s) { s.roles[1].id = u"sales-recruitmnet"_s; }, badSnapshot},
        {"role named with spaces", [](SystemRoleSnapshot& s) { s.roles[0].name = u" \u3000\t"_s; }, badSnapshot},
        {"role named with line breaks", [](SystemRoleSnapshot& s) { s.roles[0].name = u"\n\u2028"_s; }, badSnapshot},
        {"role name of 120 characters", [](SystemRoleSnapshot& s) { s.roles[2].name = repeated(u"名"_s, 120); },
         std::nullopt},
        {"role name of 121 characters", [](SystemRoleSnapshot& s) { s.roles[2].name = repeated(u"名"_s, 121); },
         badSnapshot},
        {"role name of 120 family emoji", [](SystemRoleSnapshot& s) { s.roles[2].name = repeated(family, 120); },
         std::nullopt},
        {"role name of 121 family emoji", [](SystemRoleSnapshot& s) { s.roles[2].name = repeated(family, 121); },
         badSnapshot},
        {"1000 documents",
         [](SystemRoleSnapshot& s) {
             // The loop tests the size of the list and not i, because the fixture already brings
             // documents of its own. With its eight, i runs from 0 to 991 to reach 1000. Numbered
             // ids and file names keep the uniqueness rules out of play.
             for (int i = 0; s.documents.size() < 1000; ++i)
                 s.documents.append(knowledge(u"k%1"_s.arg(i), u"资料%1.md"_s.arg(i)));
         },
         std::nullopt},
        {"1001 documents",
         [](SystemRoleSnapshot& s) {
             for (int i = 0; s.documents.size() < 1001; ++i)
                 s.documents.append(knowledge(u"k%1"_s.arg(i), u"资料%1.md"_s.arg(i)));
         },
         badSnapshot},
        {"same id twice", [](SystemRoleSnapshot& s) { s.documents.append(knowledge(u"p0"_s, u"产品.md"_s)); },
         badSnapshot},
        {"ids differing only in normalisation",
         [](SystemRoleSnapshot& s) {
             // The first id has é as one code point, the second as e plus a combining accent. They
             // count as the same id, which is reported as a fault of the release and not of a
             // document.
             s.documents.append(knowledge(u"caf\u00E9"_s, u"一.md"_s));
             s.documents.append(knowledge(u"cafe\u0301"_s, u"二.md"_s));
         },
         badSnapshot},
        // Each document.
        {"unknown role",
         [](SystemRoleSnapshot& s) { s.documents.append(document(u"x"_s, u"none"_s, u"knowledge"_s, u"产品.md"_s)); },
         badDocument},
        {"unknown category",
         [](SystemRoleSnapshot& s) { s.documents.append(document(u"x"_s, u"cash-sales"_s, u"other"_s, u"产品.md"_s)); },
         badDocument},
        {"id of 100 characters",
         [](SystemRoleSnapshot& s) { s.documents.append(knowledge(repeated(u"a"_s, 100), u"产品.md"_s)); },
         std::nullopt},
        {"id of 101 characters",
         [](SystemRoleSnapshot& s) { s.documents.append(knowledge(repeated(u"a"_s, 101), u"产品.md"_s)); },
         badDocument},
        {"id followed by a line feed",
         [](SystemRoleSnapshot& s) { s.documents.append(knowledge(u"abc\n"_s, u"产品.md"_s)); }, badDocument},
        {"id with a dot", [](SystemRoleSnapshot& s) { s.documents.append(knowledge(u"a.b"_s, u"产品.md"_s)); },
         badDocument},
        {"unsafe file name", [](SystemRoleSnapshot& s) { s.documents.append(knowledge(u"x"_s, u"../产品.md"_s)); },
         badDocument},
        {"file names differing only in letter case",
         [](SystemRoleSnapshot& s) {
             // File names within one role must differ by more than letter case, extension
             // included: Price.md and price.MD collide.
             s.documents.append(knowledge(u"a"_s, u"Price.md"_s));
             s.documents.append(knowledge(u"b"_s, u"price.MD"_s));
         },
         badDocument},
        {"file names differing only in normalisation",
         [](SystemRoleSnapshot& s) {
             s.documents.append(knowledge(u"a"_s, u"caf\u00E9.md"_s));
             s.documents.append(knowledge(u"b"_s, u"cafe\u0301.md"_s));
         },
         badDocument},
        {"same file name in two roles",
         [](SystemRoleSnapshot& s) {
             // Uniqueness of file names applies per role, so the same name under retail-sales and
             // cash-sales is accepted.
             s.documents.append(knowledge(u"a"_s, u"产品.md"_s));
             s.documents.append(document(u"b"_s, u"cash-sales"_s, u"knowledge"_s, u"产品.md"_s));
         },
         std::nullopt},
        {"blank title", [](SystemRoleSnapshot& s) { s.documents[0].title = u"\u00A0\r\n"_s; }, badDocument},
        {"title of 200 characters", [](SystemRoleSnapshot& s) { s.documents[0].title = repeated(decomposedE, 200); },
         std::nullopt},
        {"title of 201 characters", [](SystemRoleSnapshot& s) { s.documents[0].title = repeated(decomposedE, 201); },
         badDocument},
        {"document of exactly 2 MiB",
         [](SystemRoleSnapshot& s) { s.documents.append(knowledge(u"a"_s, u"大.md"_s, QString(2097152, u'a'))); },
         std::nullopt},
        {"document one byte over 2 MiB",
         [](SystemRoleSnapshot& s) { s.documents.append(knowledge(u"a"_s, u"大.md"_s, QString(2097153, u'a'))); },
         badDocument},
        {"documents of exactly 16 MiB in all",
         [](SystemRoleSnapshot& s) {
             // Each document is built anew through document() so that its hash and length agree
             // with the new content. Eight documents of 2097152 bytes make 16777216 bytes, exactly
             // the total allowed.
             for (auto& d : s.documents)
                 d = document(d.id, d.roleId, d.category, d.fileName, QString(2097152, u'a'));
         },
         std::nullopt},
        {"documents one byte over 16 MiB in all",
         [](SystemRoleSnapshot& s) {
             for (auto& d : s.documents)
                 d = document(d.id, d.roleId, d.category, d.fileName, QString(2097152, u'a'));
             // One more byte gives 16777217 in all. No single document exceeds its own 2 MiB limit
             // here, so the failure can only come from the total.
             s.documents.append(knowledge(u"a"_s, u"小.md"_s, u"a"_s));
         },
         badDocument},
        {"hash in capitals", [](SystemRoleSnapshot& s) { s.documents[3].sha256 = s.documents[3].sha256.toUpper(); },
         std::nullopt},
        {"hash of other content", [](SystemRoleSnapshot& s) { s.documents[3].sha256 = SystemRoleSnapshot::hash("x"); },
         badDocument},
        {"length in characters instead of bytes",
         [](SystemRoleSnapshot& s) { s.documents[3].byteLength = s.documents[3].content.size(); }, badDocument},
        {"safe original name", [](SystemRoleSnapshot& s) { s.originalNames.insert(u"p0"_s, u"旧名.md"_s); },
         std::nullopt},
        {"original name with two dots", [](SystemRoleSnapshot& s) { s.originalNames.insert(u"p0"_s, u"a..b.md"_s); },
         badDocument},
        {"unsafe original name of no document",
         [](SystemRoleSnapshot& s) { s.originalNames.insert(u"gone"_s, u"a..b.md"_s); }, std::nullopt},
        {"withdrawn template",
         [](SystemRoleSnapshot& s) {
             // An accepted withdrawal needs three things together: empty content, templateDeleted
             // set to true and clientVisible set to false. The cases below each break one
             // condition. The document is rebuilt, not just emptied, because a stale hash or
             // length would fail the document check.
             s.documents[1] = document(u"h0"_s, u"personal-daily"_s, u"personal"_s, u"我的习惯.md"_s, QString());
             s.documents[1].templateDeleted = true;
             s.documents[1].clientVisible = false;
         },
         std::nullopt},
        {"withdrawn template without clientVisible",
         [](SystemRoleSnapshot& s) {
             // clientVisible stays as document() made it; a withdrawal has to state false
             // explicitly.
             s.documents[1] = document(u"h0"_s, u"personal-daily"_s, u"personal"_s, u"我的习惯.md"_s, QString());
             s.documents[1].templateDeleted = true;
         },
         badWithdrawal},
        {"withdrawn template with content",
         [](SystemRoleSnapshot& s) {
             // The fixture's content is left in place, so the flags are right but the document
             // isn't empty.
             s.documents[1].templateDeleted = true;
             s.documents[1].clientVisible = false;
         },
         badWithdrawal},
        {"withdrawn capability document",
         [](SystemRoleSnapshot& s) {
             // Content and flags meet the conditions for a withdrawal, yet it is refused because
             // the category is capability and not personal.
             SystemRoleDocument d = document(u"c"_s, u"cash-sales"_s, u"capability"_s, u"违禁词替换.md"_s, QString());
             d.templateDeleted = true;
             d.clientVisible = false;
             s.documents.append(d);
         },
         badWithdrawal},
        {"withdrawal whose hash is wrong fails the document check first",
         [](SystemRoleSnapshot& s) {
             // This document breaks two rules: it still has content although marked as deleted,
             // and its hash is wrong. Expecting the document message pins the order of the checks.
             s.documents[1].templateDeleted = true;
             s.documents[1].sha256 = SystemRoleSnapshot::hash("x");
         },
         badDocument},
        {"personal phrases document",
         [](SystemRoleSnapshot& s) {
             // The phrases file can't be part of a release under any of the tried categories: as
             // personal it gets this message, as capability the impersonation message further
             // down.
             s.documents.append(document(u"x"_s, u"cash-sales"_s, u"personal"_s, u"我的话术.md"_s));
         },
         badPersonal},
        {"knowledge document in place of the habits",
         [](SystemRoleSnapshot& s) {
             // The original has to go first, otherwise two files of one name in retail-sales would
             // fail the document check, as the next case shows. The template is now missing too,
             // so the expected message also fixes that impersonation is reported before
             // incompleteness.
             removeDocument(s, u"h2"_s);
             s.documents.append(knowledge(u"h2"_s, u"我的习惯.md"_s));
         },
         impersonation},
        {"knowledge document beside the habits of the same name",
         [](SystemRoleSnapshot& s) { s.documents.append(knowledge(u"x"_s, u"我的习惯.md"_s)); }, badDocument},
        {"capability document named as the phrases",
         [](SystemRoleSnapshot& s) {
             s.documents.append(document(u"x"_s, u"cash-sales"_s, u"capability"_s, u"我的话术.md"_s));
         },
         impersonation},
        // Completeness.
        {"no documents", [](SystemRoleSnapshot& s) { s.documents.clear(); }, missingTemplate},
        {"cash-sales without its habits", [](SystemRoleSnapshot& s) { removeDocument(s, u"h3"_s); }, missingTemplate},
        {"profile moved to the knowledge",
         [](SystemRoleSnapshot& s) {
             // The replacement has the same id but another category and a file name that isn't
             // reserved. It therefore passes the impersonation check, and the missing profile is
             // what gets reported.
             removeDocument(s, u"p2"_s);
             s.documents.append(knowledge(u"p2"_s, u"角色档案 副本.md"_s));
         },
         missingTemplate},
    };
    for (const ValidateCase& c : cases) {
        SystemRoleSnapshot snapshot = validSnapshot();
        c.change(snapshot);
        // Copied after the change and before validate(), so the last comparison shows that
        // validation leaves the snapshot as it was, whether it succeeds or fails. It must not, for
        // instance, normalise a title or lower the case of a hash.
        const SystemRoleSnapshot before = snapshot;
        EXPECT_EQ(failureOf([&] { snapshot.validate(); }), c.failure) << c.name;
        EXPECT_EQ(snapshot, before) << c.name;
    }
}

TEST(SystemRoleSnapshot, SafeName)
{
    // The limit of 120 characters includes the extension: 117 plus the three of .md pass, 118 make
    // 121 and fail. Flags serve here instead of the family emoji, since that contains U+200D,
    // which a file name may not hold. The slash followed by U+0301 forms one user-perceived
    // character, so a search by whole characters would overlook the slash.
    const struct
    {
        QString name;
        bool safe;
    } cases[] = {
        {u"违禁词替换.md"_s, true},
        {u"说明.MD"_s, true},
        {u"a.b.md"_s, true},
        {u"a..b.md"_s, false},
        {u"..md"_s, false},
        {u"a/b.md"_s, false},
        {u"a\\b.md"_s, false},
        {u"a:b.md"_s, false},
        {u"/\u0301.md"_s, false},
        {u"说明.txt"_s, false},
        {u"说明.md.txt"_s, false},
        {u""_s, false},
        {repeated(u"名"_s, 117) + u".md"_s, true},
        {repeated(u"名"_s, 118) + u".md"_s, false},
        {repeated(flag, 117) + u".md"_s, true},
        {repeated(flag, 118) + u".md"_s, false},
        {repeated(decomposedE, 117) + u".md"_s, true},
        {u"a\tb.md"_s, false},
        {u"a\u200Db.md"_s, false},
        {u"a\u00ADb.md"_s, false},
        {u"a\u0085b.md"_s, false},
        {u"a b.md"_s, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemRoleSnapshot::safeName(c.name), c.safe) << c.name.toStdString();
}

TEST(SystemRoleSnapshot, HashIsLowerCaseSha256)
{
    // Fixed digests pin both the algorithm and the lower-case hex form. The validation cases can't
    // do that, as they call hash() just to obtain a digest that doesn't match.
    EXPECT_EQ(SystemRoleSnapshot::hash({}), u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s);
    EXPECT_EQ(SystemRoleSnapshot::hash("abc"), u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
}

TEST(SystemRoleSnapshot, DecodesTheReleaseBody)
{
    // The revision is 2^53 + 1, which a double can't hold; reading it as one would give
    // 9007199254740992. The body also has unknown keys, an integer written as 2.0 and an explicit
    // null, all of which decoding has to tolerate. In the raw string, \n reaches the JSON parser
    // as an escape and becomes a line feed.
    const QByteArray body = R"({
        "schemaVersion": 1, "revision": 9007199254740993, "publishedAt": "2026-01-02T03:04:05.678Z", "extra": [1],
        "roles": [{"id": "personal-daily", "name": "个人日常", "order": 0, "colour": "red"}],
        "documents": [
            {"id": "d1", "roleId": "retail-sales", "category": "capability", "fileName": "违禁词替换.md",
             "title": "违禁词替换", "order": -3, "sha256": "AB", "byteLength": 2.0, "content": "x\n",
             "clientVisible": false, "enabled": null, "displayGroup": "personal"}
        ]})";
    // Decoding doesn't validate: this body has a single role and the hash "AB", which validate()
    // would refuse.
    const SystemRoleSnapshot s = SystemRoleSnapshot::fromJson(QJsonDocument::fromJson(body).object());
    EXPECT_EQ(s.schemaVersion, 1);
    EXPECT_EQ(s.revision, 9007199254740993LL);
    EXPECT_EQ(s.publishedAt, u"2026-01-02T03:04:05.678Z"_s);
    ASSERT_EQ(s.roles.size(), 1);
    EXPECT_EQ(s.roles[0], (SystemRoleDefinition{u"personal-daily"_s, u"个人日常"_s, 0}));
    ASSERT_EQ(s.documents.size(), 1);
    const SystemRoleDocument& d = s.documents[0];
    EXPECT_EQ(d.order, -3);
    EXPECT_EQ(d.byteLength, 2);
    EXPECT_EQ(d.content, u"x\n"_s);
    EXPECT_EQ(d.clientVisible, false);
    // An explicit null and an absent key both decode to an empty option, as templateDeleted shows
    // below. isEnabled() then treats the empty option as enabled.
    EXPECT_EQ(d.enabled, std::nullopt);
    EXPECT_TRUE(d.isEnabled());
    EXPECT_EQ(d.displayGroup, u"personal"_s);
    EXPECT_EQ(d.templateDeleted, std::nullopt);
    EXPECT_TRUE(s.originalNames.isEmpty());
}

TEST(SystemRoleSnapshot, DecodingRefusesMissingKeysAndWrongTypes)
{
    const QJsonObject valid = validSnapshot().toJson();
    const struct
    {
        const char* name;
        std::function<void(QJsonObject&)> change;
    } cases[] = {
        {"no revision", [](QJsonObject& o) { o.remove(u"revision"_s); }},
        {"no documents", [](QJsonObject& o) { o.remove(u"documents"_s); }},
        {"null publishedAt", [](QJsonObject& o) { o.insert(u"publishedAt"_s, QJsonValue::Null); }},
        {"fractional revision", [](QJsonObject& o) { o.insert(u"revision"_s, 1.5); }},
        {"revision as text", [](QJsonObject& o) { o.insert(u"revision"_s, u"1"_s); }},
        {"roles as an object", [](QJsonObject& o) { o.insert(u"roles"_s, QJsonObject()); }},
        {"role without order",
         [](QJsonObject& o) {
             // QJsonObject and QJsonArray hand out values, not references into the tree. The
             // changed role must be put back into the array and the array into the object, or the
             // body would stay valid.
             QJsonArray roles = o.value(u"roles"_s).toArray();
             QJsonObject role = roles[0].toObject();
             role.remove(u"order"_s);
             roles[0] = role;
             o.insert(u"roles"_s, roles);
         }},
        {"document without content",
         [](QJsonObject& o) {
             QJsonArray documents = o.value(u"documents"_s).toArray();
             QJsonObject d = documents[2].toObject();
             d.remove(u"content"_s);
             documents[2] = d;
             o.insert(u"documents"_s, documents);
         }},
        {"enabled as text",
         [](QJsonObject& o) {
             QJsonArray documents = o.value(u"documents"_s).toArray();
             QJsonObject d = documents[0].toObject();
             // An optional key may be null or absent, but a string isn't converted to a boolean.
             d.insert(u"enabled"_s, u"true"_s);
             documents[0] = d;
             o.insert(u"documents"_s, documents);
         }},
    };
    // The unchanged body must decode; otherwise the exceptions below could come from the base and
    // prove nothing about the individual changes.
    EXPECT_NO_THROW(SystemRoleSnapshot::fromJson(valid));
    for (const auto& c : cases) {
        QJsonObject body = valid;
        c.change(body);
        EXPECT_THROW(SystemRoleSnapshot::fromJson(body), DecodingError) << c.name;
    }
}

TEST(SystemRoleSnapshot, EncodingWritesPresentOptionsOnlyAndNeverTheOriginalNames)
{
    SystemRoleSnapshot s = validSnapshot();
    s.documents[0].clientVisible = false;
    s.documents[0].displayGroup = u"personal"_s;
    s.originalNames.insert(u"p0"_s, u"旧名.md"_s);
    const QJsonObject json = s.toJson();
    // QJsonObject::keys() returns the keys sorted, hence the alphabetical list. Comparing the
    // whole list also catches an added key, so originalNames can't slip into the body.
    EXPECT_EQ(json.keys(),
              (QStringList{u"documents"_s, u"publishedAt"_s, u"revision"_s, u"roles"_s, u"schemaVersion"_s}));
    const QJsonObject first = json.value(u"documents"_s).toArray()[0].toObject();
    EXPECT_EQ(first.value(u"clientVisible"_s), QJsonValue(false));
    EXPECT_FALSE(first.contains(u"enabled"_s));
    EXPECT_FALSE(first.contains(u"templateDeleted"_s));

    SystemRoleSnapshot decoded = SystemRoleSnapshot::fromJson(json);
    EXPECT_NE(decoded, s); // the original names count in equality
    // Once the names are copied over, equality shows that the rest survived the round trip,
    // including the options left empty.
    decoded.originalNames = s.originalNames;
    EXPECT_EQ(decoded, s);
}

TEST(SystemRoleSnapshot, KeysAreTheFiveBodyKeys)
{
    EXPECT_EQ(SystemRoleSnapshot::key(u"documents"), SystemRoleSnapshot::Key::documents);
    EXPECT_EQ(SystemRoleSnapshot::keyName(SystemRoleSnapshot::Key::publishedAt), u"publishedAt"_s);
    // originalNames is a member of the snapshot but not a key of the body, and the lookup is
    // sensitive to case, so neither text yields a key.
    EXPECT_EQ(SystemRoleSnapshot::key(u"originalNames"), std::nullopt);
    EXPECT_EQ(SystemRoleSnapshot::key(u"Roles"), std::nullopt);
}

TEST(SystemRoleSnapshot, CanonicallyEquivalentTextsAreEqual)
{
    SystemRoleSnapshot a = validSnapshot();
    SystemRoleSnapshot b = a;
    // b was copied before these changes, so the two snapshots differ just in how é is encoded,
    // once in a document's title and once in a value of originalNames.
    a.documents[0].title = u"caf\u00E9"_s;
    b.documents[0].title = u"cafe\u0301"_s;
    a.originalNames.insert(u"p0"_s, u"caf\u00E9.md"_s);
    b.originalNames.insert(u"p0"_s, u"cafe\u0301.md"_s);
    EXPECT_EQ(a, b);
    // Equality ignores normalisation but not letter case, unlike the uniqueness check for file
    // names in validate(), which ignores both.
    b.documents[0].title = u"Caf\u00E9"_s;
    EXPECT_NE(a, b);
}
