/*
 * Checks what may be saved to the library and how a document is changed by its backup and template
 * actions. An entry passes through validate(), which looks at key, revision, deletion, size and
 * content and reports a refusal by throwing. The tables compare the exact message, since that is
 * what shows which check refused the entry. Further tests cover reading the roles in order and
 * joining a document's text. The last test ties the two halves together by validating a document
 * that apply() has produced.
 */
#include "domain/library/LibraryDocumentMutation.h"
#include "domain/library/LibraryRules.h"

#include "domain/library/LibraryFixtures.h"

#include "support/TestSupport.h"

using namespace Qt::Literals::StringLiterals;
using namespace LibraryFixtures;

namespace {

// Stands for a key that is not accepted and also for a negative revision.
const QString notOwn = u"只允许保存账号自己的资料。"_s;
// Applies to the role index and the fixed documents of a role; a user document may be deleted.
const QString undeletable = u"默认资料不能删除，可以清空正文。"_s;
const QString tooLarge = u"单份资料含备份不能超过512KiB。"_s;
const QString badIndex = u"角色索引无效。"_s;
const QString badRole = u"角色名称或基础能力无效。"_s;
const QString builtinChanged = u"四个内置角色不可改名、删除或修改基础能力。"_s;
// Also the answer for a backup that is incomplete, as it is checked like a document.
const QString badDocument = u"用户资料标题、正文或分类无效。"_s;
const QString badScenes = u"话术场景无效。"_s;
const QString badScene = u"话术场景内容过长或无效。"_s;
const QString nestedBackup = u"备份不能嵌套备份。"_s;

struct ValidateCase
{
    const char* name;
    LibraryRemoteEntry entry;
    // Empty when the entry must be accepted.
    std::optional<QString> failure;
};

// A document with a backup whose whole text is exactly `bytes` long in UTF-8.
QString documentWithBackupOf(qsizetype bytes)
{
    const QString shell = u"{\"backup\":{\"content\":\"%1\",\"kind\":\"personal\",\"title\":\"旧\"},"
                          u"\"content\":\"\",\"kind\":\"personal\",\"title\":\"新\"}"_s;
    // Measures the shell in UTF-8 bytes, because its Chinese characters take 3 bytes each but
    // count as one in a QString. Every added a is one byte, so the text ends up at exactly the
    // requested size. Requires `bytes` to be no smaller than the shell.
    const qsizetype padding = bytes - shell.arg(QString()).toUtf8().size();
    return shell.arg(QString(padding, u'a'));
}

QString scenes(const QString& list)
{
    // The list is inserted as raw JSON, so a test can also pass null or a malformed scene.
    return u"{\"title\":\"话术\",\"kind\":\"phrases\",\"content\":\"\",\"scenes\":%1}"_s.arg(list);
}

// Joins without a trailing comma, which JSON would reject; a syntax failure would then hide the
// limit being tested.
QString repeated(const QString& element, int count)
{
    QStringList elements;
    for (int i = 0; i < count; ++i)
        elements.append(element);
    return elements.join(u',');
}

// Ids run from u0 upwards and stay distinct within one call, so a long list reaches the limit on
// roles and not the check for duplicates. Calling it twice with 1 gives u0 twice, which the
// duplicate case uses.
QString userRoles(int count)
{
    QStringList roles;
    for (int i = 0; i < count; ++i)
        roles.append(role(u"u%1"_s.arg(i), u"角色%1"_s.arg(i), u"none"_s));
    return roles.join(u',');
}

} // namespace

TEST(LibraryRules, EntryCheck)
{
    // A well-formed user document key: user-, 32 lower-case hexadecimal digits and .md.
    const QString user = u"x/"_s + userDocumentName();
    // The invalid rows deviate from a valid entry in one point, so the message belongs to that
    // point. Limits are tested on both sides: the 4 built-in roles plus 96 make 100 and pass, plus
    // 97 make 101 and fail. For the missing built-in role, section() keeps the first three objects
    // but cuts the closing brace of the third, which is added back to leave valid JSON. A deleted
    // user document passes with a value that is no JSON, so the value is not read on deletion.
    const ValidateCase cases[] = {
        // Keys.
        {"profile document", entry(u"r1/角色档案.md"_s, 3, document()), std::nullopt},
        {"phrases document", entry(u"a_b-9/我的话术.md"_s, 0, document(u"phrases"_s)), std::nullopt},
        {"user document of any kind", entry(user, 0, document(u"rules"_s)), std::nullopt},
        {"upper-case User- prefix", entry(u"x/User-"_s + QString(32, u'a') + u".md"_s, 0, document()), notOwn},
        {"upper-case hexadecimal digits", entry(u"x/user-"_s + QString(32, u'A') + u".md"_s, 0, document()), notOwn},
        {"31 hexadecimal digits", entry(u"x/user-"_s + QString(31, u'a') + u".md"_s, 0, document()), notOwn},
        {"other document name", entry(u"r1/销售逻辑.md"_s, 0, document()), notOwn},
        {"further level", entry(u"r1/sub/角色档案.md"_s, 0, document()), notOwn},
        {"parent reference", entry(u"../x"_s, 0, document()), notOwn},
        {"role id of 80 characters", entry(QString(80, u'r') + u"/我的习惯.md"_s, 0, document()), std::nullopt},
        {"role id of 81 characters", entry(QString(81, u'r') + u"/我的习惯.md"_s, 0, document()), notOwn},
        {"key followed by a line feed", entry(u"r1/角色档案.md\n"_s, 0, document()), notOwn},
        {"negative revision", entry(u"r1/角色档案.md"_s, -1, document()), notOwn},
        // Deletions.
        {"deleted user document, value unread", entry(user, 4, u"not json"_s, true), std::nullopt},
        {"deleted habits", entry(u"r1/我的习惯.md"_s, 4, u""_s, true), undeletable},
        {"deleted index", entry(u"roles"_s, 4, standardIndex(), true), undeletable},
        // Size and syntax.
        {"exactly 512 KiB with the backup", entry(u"r1/角色档案.md"_s, 0, documentWithBackupOf(524288)), std::nullopt},
        {"one byte over 512 KiB with the backup", entry(u"r1/角色档案.md"_s, 0, documentWithBackupOf(524289)),
         tooLarge},
        // The index.
        {"standard index", entry(u"roles"_s, 1, standardIndex(u"r1"_s)), std::nullopt},
        {"no roles member", entry(u"roles"_s, 1, u"{\"currentRoleId\":\"personal-daily\"}"_s), badIndex},
        {"roles member not a list", entry(u"roles"_s, 1, u"{\"currentRoleId\":\"x\",\"roles\":{}}"_s), badIndex},
        {"a role without baseId", entry(u"roles"_s, 1, index(builtinRoles() + u",{\"id\":\"r1\",\"name\":\"n\"}"_s)),
         badIndex},
        {"100 roles", entry(u"roles"_s, 1, index(builtinRoles() + u',' + userRoles(96))), std::nullopt},
        {"101 roles", entry(u"roles"_s, 1, index(builtinRoles() + u',' + userRoles(97))), badIndex},
        {"duplicate id", entry(u"roles"_s, 1, index(builtinRoles() + u',' + userRoles(1) + u',' + userRoles(1))),
         badIndex},
        {"current role not listed", entry(u"roles"_s, 1, standardIndex(u"gone"_s)), badIndex},
        {"current role not a string",
         entry(u"roles"_s, 1, u"{\"currentRoleId\":1,\"roles\":[%1]}"_s.arg(builtinRoles())), badIndex},
        {"role id with a dot", entry(u"roles"_s, 1, index(builtinRoles() + u',' + role(u"r.1"_s, u"n"_s, u"none"_s))),
         badRole},
        {"user role name of spaces",
         entry(u"roles"_s, 1, index(builtinRoles() + u',' + role(u"r1"_s, u"  "_s, u"none"_s))), badRole},
        {"name of 60 characters",
         entry(u"roles"_s, 1, index(builtinRoles() + u',' + role(u"r1"_s, QString(60, u'名'), u"none"_s))),
         std::nullopt},
        {"name of 61 characters",
         entry(u"roles"_s, 1, index(builtinRoles() + u',' + role(u"r1"_s, QString(61, u'名'), u"none"_s))), badRole},
        {"unknown base", entry(u"roles"_s, 1, index(builtinRoles() + u',' + role(u"r1"_s, u"n"_s, u"other"_s))),
         badRole},
        {"built-in name with a trailing space",
         entry(u"roles"_s, 1, index(QString(builtinRoles()).replace(u"零售销售"_s, u"零售销售 "_s))), builtinChanged},
        {"built-in role on another base",
         entry(u"roles"_s, 1,
               index(QString(builtinRoles()).replace(u"\"baseId\":\"cash-sales\""_s, u"\"baseId\":\"none\""_s))),
         builtinChanged},
        {"built-in role missing", entry(u"roles"_s, 1, index(builtinRoles().section(u"},"_s, 0, 2) + u'}')),
         builtinChanged},
        // Role documents.
        {"phrases document of kind personal", entry(u"r1/我的话术.md"_s, 0, document()), badDocument},
        {"habits document of kind rules", entry(u"r1/我的习惯.md"_s, 0, document(u"rules"_s)), badDocument},
        {"unknown kind", entry(user, 0, document(u"notes"_s)), badDocument},
        {"blank title", entry(u"r1/角色档案.md"_s, 0, u"{\"title\":\" \\n\",\"kind\":\"personal\",\"content\":\"\"}"_s),
         badDocument},
        {"content not a string",
         entry(u"r1/角色档案.md"_s, 0, u"{\"title\":\"t\",\"kind\":\"personal\",\"content\":1}"_s), badDocument},
        {"not an object", entry(u"r1/角色档案.md"_s, 0, u"[]"_s), badDocument},
        {"scenes with an empty reply", entry(u"r1/我的话术.md"_s, 0, scenes(u"[{\"name\":\"开场\",\"reply\":\"\"}]"_s)),
         std::nullopt},
        {"scenes null", entry(u"r1/我的话术.md"_s, 0, scenes(u"null"_s)), badScenes},
        {"101 scenes",
         entry(u"r1/我的话术.md"_s, 0, scenes(u'[' + repeated(u"{\"name\":\"n\",\"reply\":\"\"}"_s, 101) + u']')),
         badScenes},
        {"scene with a blank name", entry(u"r1/我的话术.md"_s, 0, scenes(u"[{\"name\":\" \",\"reply\":\"r\"}]"_s)),
         badScene},
        {"scene without reply", entry(u"r1/我的话术.md"_s, 0, scenes(u"[{\"name\":\"n\"}]"_s)), badScene},
        {"reply of 20,001 characters",
         entry(u"r1/我的话术.md"_s, 0, scenes(u"[{\"name\":\"n\",\"reply\":\"%1\"}]"_s.arg(QString(20001, u'字')))),
         badScene},
        {"backup null",
         entry(u"r1/角色档案.md"_s, 0, u"{\"title\":\"t\",\"kind\":\"personal\",\"content\":\"\",\"backup\":null}"_s),
         std::nullopt},
        {"backup holding a null backup",
         entry(u"r1/角色档案.md"_s, 0,
               u"{\"title\":\"t\",\"kind\":\"personal\",\"content\":\"\",\"backup\":{\"title\":\"t\",\"kind\":"
               u"\"personal\",\"content\":\"\",\"backup\":null}}"_s),
         nestedBackup},
        {"backup without title",
         entry(u"r1/角色档案.md"_s, 0, u"{\"title\":\"t\",\"kind\":\"personal\",\"content\":\"\",\"backup\":{}}"_s),
         badDocument},
    };
    // validate() returns nothing, so acceptance shows as the empty optional that failureOf gives
    // when nothing was thrown.
    for (const ValidateCase& c : cases)
        EXPECT_EQ(failureOf([&] { LibraryRules::validate(c.entry); }), c.failure) << c.name;
}

TEST(LibraryRules, ValueThatIsNotJsonFailsWithTheReadersText)
{
    // The key is valid, so the check gets as far as the value. The failure of the JSON reader
    // comes through with its own beginning and is not replaced by one of the document messages
    // above.
    const auto failure = failureOf([] { LibraryRules::validate(entry(u"r1/角色档案.md"_s, 0, u"{title"_s)); });
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->startsWith(u"资料不是有效的JSON"_s)) << failure->toStdString();
}

TEST(LibraryRules, RolesAreReadInOrderAndElementsThatAreNoRoleSkipped)
{
    // Orders are cut towards zero before sorting: 1.9 becomes 1 and -2.9 becomes -2. The 10000000,
    // the string "1" and the missing order all count as 0. The element h, whose name is a number,
    // and the bare string are dropped without a failure.
    const LibraryJSON listed =
        json(index(role(u"b"_s, u"B"_s, u"none"_s, u"2"_s) + u',' + role(u"a"_s, u"A"_s, u"none"_s, u"1.9"_s) + u',' +
                   role(u"c"_s, u"C"_s, u"none"_s, u"1"_s) + u',' + role(u"d"_s, u"D"_s, u"none"_s, u"-2.9"_s) + u',' +
                   role(u"e"_s, u"E"_s, u"none"_s, u"10000000"_s) + u',' + role(u"f"_s, u"F"_s, u"none"_s, u"\"1\""_s) +
                   u',' + u"{\"id\":\"g\",\"name\":\"G\",\"baseId\":\"none\"},"_s +
                   u"{\"id\":\"h\",\"name\":1,\"baseId\":\"none\"},\"i\""_s));
    // Equal orders keep the sequence of the list, giving e, f, g at 0. The roles a and c both have
    // 1 after cutting, so a stays ahead although its 1.9 is the larger number.
    const QList<LibraryRole> expected{
        {u"d"_s, u"D"_s, u"none"_s, -2}, {u"e"_s, u"E"_s, u"none"_s, 0}, {u"f"_s, u"F"_s, u"none"_s, 0},
        {u"g"_s, u"G"_s, u"none"_s, 0},  {u"a"_s, u"A"_s, u"none"_s, 1}, {u"c"_s, u"C"_s, u"none"_s, 1},
        {u"b"_s, u"B"_s, u"none"_s, 2},
    };
    EXPECT_EQ(LibraryRules::roles(listed), expected);
    // Unlike validate(), reading roles does not fail on a missing or wrong list; it gives an empty
    // one.
    EXPECT_TRUE(LibraryRules::roles(LibraryJSON()).isEmpty());
    EXPECT_TRUE(LibraryRules::roles(json(u"{\"roles\":{}}"_s)).isEmpty());
}

TEST(LibraryRules, EditableTextJoinsContentAndScenesWithReplies)
{
    // The parts are separated by a blank line. The content A comes first, then 开场 with its reply.
    // The scene with a blank reply and the one without a reply are left out. The last scene has no
    // name and still gets its colon, and the blanks around its reply are kept.
    const LibraryJSON phrases = json(u"{\"content\":\"A\",\"scenes\":[{\"name\":\"开场\",\"reply\":\"你好\"},"
                                     u"{\"name\":\"空\",\"reply\":\"  \"},{\"name\":\"无回复\"},"
                                     u"{\"reply\":\" 留空格 \"}]}"_s);
    EXPECT_EQ(LibraryRules::editableText(phrases), u"A\n\n开场：\n你好\n\n：\n 留空格 "_s);
    // Empty content adds no part, so the text does not begin with a blank line.
    EXPECT_EQ(LibraryRules::editableText(json(u"{\"content\":\"\",\"scenes\":[{\"name\":\"n\",\"reply\":\"r\"}]}"_s)),
              u"n：\nr"_s);
    // A value that is no object gives empty text and no failure.
    EXPECT_EQ(LibraryRules::editableText(json(u"[1]"_s)), QString());
}

TEST(LibraryDocumentMutation, Actions)
{
    struct Case
    {
        const char* name;
        QString action;
        QString document;
        // Empty when the action is called without a template, which is a failure for template and
        // irrelevant to the others.
        std::optional<QString> templateDocument;
        QString expected; // a JSON text, or the failure's text
    };
    // The backup deliberately lacks kind and scenes, so a restore shows whether the current
    // members are replaced as a whole or merged.
    const QString doc = u"{\"title\":\"T\",\"kind\":\"phrases\",\"content\":\"new\",\"scenes\":[],\"backup\":"
                        u"{\"title\":\"T\",\"content\":\"old\"}}"_s;
    // A backup copies the document without its old backup, so old disappears. The template action
    // makes that copy first and then takes over content; the template has no scenes, so they are
    // removed, while the document's own title stays. Restore puts the backup's members in place of
    // the current ones, so kind and scenes go, and the backup remains for another restore. A
    // backup that is no object brings no members. Action names are case-sensitive, so Backup is
    // unknown.
    const Case cases[] = {
        {"backup replaces the previous one", u"backup"_s, doc, std::nullopt,
         u"{\"title\":\"T\",\"kind\":\"phrases\",\"content\":\"new\",\"scenes\":[],\"backup\":"
         u"{\"title\":\"T\",\"kind\":\"phrases\",\"content\":\"new\",\"scenes\":[]}}"_s},
        {"backup of something that is not an object", u"backup"_s, u"[1]"_s, std::nullopt, u"{\"backup\":{}}"_s},
        {"template takes content and scenes, dropping what it lacks", u"template"_s, doc,
         u"{\"content\":\"from template\",\"title\":\"ignored\"}"_s,
         u"{\"title\":\"T\",\"kind\":\"phrases\",\"content\":\"from template\",\"backup\":"
         u"{\"title\":\"T\",\"kind\":\"phrases\",\"content\":\"new\",\"scenes\":[]}}"_s},
        {"template without a template", u"template"_s, doc, std::nullopt, u"没有可用模板。"_s},
        {"restore keeps the backup", u"restore"_s, doc, std::nullopt,
         u"{\"title\":\"T\",\"content\":\"old\",\"backup\":{\"title\":\"T\",\"content\":\"old\"}}"_s},
        {"restore of a backup that is a string", u"restore"_s, u"{\"backup\":\"x\"}"_s, std::nullopt,
         u"{\"backup\":\"x\"}"_s},
        {"restore without a backup", u"restore"_s, u"{\"title\":\"T\"}"_s, std::nullopt, u"没有备份。"_s},
        {"restore of a null backup", u"restore"_s, u"{\"backup\":null}"_s, std::nullopt, u"没有备份。"_s},
        {"deleteBackup", u"deleteBackup"_s, doc, std::nullopt,
         u"{\"title\":\"T\",\"kind\":\"phrases\",\"content\":\"new\",\"scenes\":[]}"_s},
        {"unknown action", u"Backup"_s, doc, std::nullopt, u"资料操作无效。"_s},
    };
    for (const Case& c : cases) {
        // Parsed outside failureOf, so a mistake in the template text of a row is not taken for a
        // failure of the action.
        const std::optional<LibraryJSON> templateDocument =
            c.templateDocument ? std::optional(json(*c.templateDocument)) : std::nullopt;
        // Filled when apply() returns; after a failure it stays empty and must not be
        // dereferenced.
        std::optional<LibraryJSON> result;
        const auto failure =
            failureOf([&] { result = LibraryDocumentMutation::apply(c.action, json(c.document), templateDocument); });
        // The expected text is read according to the outcome. For a result both sides are written
        // by serialized(), so the rows may list members in a readable order and need not follow
        // the sorted one.
        if (failure)
            EXPECT_EQ(*failure, c.expected) << c.name;
        else
            EXPECT_EQ(result->serialized(), json(c.expected).serialized()) << c.name;
    }
}

TEST(LibraryDocumentMutation, BackupTwiceKeepsOneLevelThatPassesTheCheck)
{
    // The template argument is left out, as a backup does not need one.
    const LibraryJSON once = LibraryDocumentMutation::apply(u"backup"_s, json(document()));
    // The second copy leaves out the backup made by the first. With nothing else changed between
    // the calls, the result equals the first one and does not grow with repetition.
    const LibraryJSON twice = LibraryDocumentMutation::apply(u"backup"_s, once);
    EXPECT_EQ(twice, once);
    // A backup inside the backup would be refused here, so this shows that a document can be saved
    // after repeated backups.
    EXPECT_FALSE(failureOf([&] { LibraryRules::validate(entry(u"r1/角色档案.md"_s, 0, twice.serialized())); }));
}
