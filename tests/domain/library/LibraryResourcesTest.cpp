/*
 * Checks where the starting text of a role's document comes from. A template value in the manifest
 * decides first, then a document built around the seed file, then a built-in skeleton. The tests
 * up to the last one write seeds and manifest into a SeedFixtureFolder and put a
 * LibraryResourceFolder on it, or go through the shared statics; the last one reads the real
 * bundle directory. A manifest has to be written before the first lookup, because later changes to
 * it are not seen.
 */
#include "domain/library/LibraryResourceFolder.h"
#include "domain/library/LibraryResources.h"
#include "domain/library/ReplacementRuleParser.h"

#include "domain/library/SeedFixtureFolder.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace {

// Also the fallback for documents that have no skeleton of their own: 违禁词替换.md without a seed gets
// this text under its own title. The line breaks count, as the texts are compared exactly.
const QString habitsSkeleton = u"# 我的习惯\n\n## 说话风格\n自然、简洁\n\n## 称呼与语气\n"_s;
const QString profileSkeleton = u"# 角色档案\n\n## 名字与身份\n\n## 业务介绍\n"_s;
const QStringList builtinBases = {u"personal-daily"_s, u"sales-recruitment"_s, u"retail-sales"_s, u"cash-sales"_s};
// Names in the form read() accepts, which is why the product document carries its knowledge/
// folder here.
const QStringList seededDocuments = {u"角色档案.md"_s,
                                     u"我的习惯.md"_s,
                                     u"销售逻辑.md"_s,
                                     u"固定话术库.md"_s,
                                     u"回复规则.md"_s,
                                     u"真实回复样本.md"_s,
                                     u"客户分析与回复决策规则.md"_s,
                                     u"违禁词替换.md"_s,
                                     u"knowledge/产品库.md"_s};

// An entry without the template member. It still counts as the first match for its role and file,
// and sends the lookup on to the seed text.
QJsonObject entry(const QString& roleId, const QString& fileName)
{
    return {{u"roleId"_s, roleId}, {u"fileName"_s, fileName}};
}

// Passing QJsonValue::Null stores a member that holds null, which is different from having no
// member: null is then returned as the template.
QJsonObject entry(const QString& roleId, const QString& fileName, const QJsonValue& value)
{
    QJsonObject e = entry(roleId, fileName);
    e.insert(u"androidTemplateValue"_s, value);
    return e;
}

// The document built when the manifest supplies no value: the text goes in unchanged under the
// file name without .md.
QJsonObject personal(const QString& title, const QString& content)
{
    return {{u"title"_s, title}, {u"kind"_s, u"personal"_s}, {u"content"_s, content}};
}

TEST(LibraryResources, ManifestTemplateValuesComeAsTheyAreAndTheFirstMatchDecides)
{
    SeedFixtureFolder fixture;
    const QJsonArray anything = {1, u"不是对象"_s};
    // Order matters here. The first three elements must be skipped: one is no object, one has a
    // number as roleId and one has no roleId. Of the two retail-sales entries the earlier wins,
    // even though its value is an array. The earlier cash-sales entry has no value and still ends
    // the search, so the text in the later one must not appear.
    fixture.writeManifest({
        u"不是对象"_s,
        QJsonObject{{u"roleId"_s, 7}, {u"fileName"_s, u"角色档案.md"_s}, {u"androidTemplateValue"_s, 1}},
        QJsonObject{{u"fileName"_s, u"角色档案.md"_s}, {u"androidTemplateValue"_s, 2}},
        entry(u"retail-sales"_s, u"角色档案.md"_s, anything),
        entry(u"retail-sales"_s, u"角色档案.md"_s, u"第二个"_s),
        entry(u"cash-sales"_s, u"我的习惯.md"_s),
        entry(u"cash-sales"_s, u"我的习惯.md"_s, u"不该用到"_s),
        entry(u"none"_s, u"我的话术.md"_s, QJsonValue::Null),
        entry(u"personal-daily"_s, u"我的话术.md"_s),
        entry(u"personal-daily"_s, u"user-0123456789abcdef0123456789abcdef.md"_s, QJsonObject{{u"k"_s, 1}}),
    });
    // The seed that the valueless cash-sales entry falls back to. Its text differs from the
    // skeleton, so the result shows which of the two was used.
    fixture.write(u"LibrarySeeds/cash-sales/我的习惯.md"_s, u"# 习惯\n慢慢说。\n"_s);
    const LibraryResourceFolder resources(fixture.folder());

    struct Case
    {
        const char* name;
        QString base;
        QString document;
        QJsonValue expected;
    };
    // The last row proves that the malformed elements were passed over: sales-recruitment has
    // neither an entry nor a seed for its profile, so the skeleton comes back and not the 1 or 2
    // those elements carry.
    const QList<Case> cases = {
        {"a value that is no object", u"retail-sales"_s, u"角色档案.md"_s, anything},
        {"first match without a value: built", u"cash-sales"_s, u"我的习惯.md"_s,
         personal(u"我的习惯"_s, u"# 习惯\n慢慢说。\n"_s)},
        {"null is a value", u"none"_s, u"我的话术.md"_s, QJsonValue::Null},
        {"phrases without a value", u"personal-daily"_s, u"我的话术.md"_s, LibraryResourceFolder::phrasesTemplate()},
        {"any name the manifest lists", u"personal-daily"_s, u"user-0123456789abcdef0123456789abcdef.md"_s,
         QJsonObject{{u"k"_s, 1}}},
        {"no match", u"sales-recruitment"_s, u"角色档案.md"_s, personal(u"角色档案"_s, profileSkeleton)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resources.templateFor(c.base, c.document), c.expected);
    }
}

TEST(LibraryResources, BuiltInTemplatesWithoutManifest)
{
    SeedFixtureFolder fixture;
    fixture.write(u"LibrarySeeds/retail-sales/违禁词替换.md"_s, u"- 最便宜 → 很实惠\n"_s);
    // A seed planted under none, which is no base with seeds of its own. The profile lookup for
    // none below must return the skeleton and not this text.
    fixture.write(u"LibrarySeeds/none/角色档案.md"_s, u"不该读到"_s);
    const LibraryResourceFolder resources(fixture.folder());
    ASSERT_FALSE(resources.manifest());

    const QJsonObject phrases = resources.templateFor(u"none"_s, u"我的话术.md"_s).toObject();
    EXPECT_EQ(phrases.value(u"title"), u"我的话术"_s);
    EXPECT_EQ(phrases.value(u"kind"), u"phrases"_s);
    // Compares with an empty string value, so the member has to exist: a missing one reads as
    // undefined, which is not equal to an empty string.
    EXPECT_EQ(phrases.value(u"content"), QString());
    QStringList scenes;
    for (const QJsonValue& scene : phrases.value(u"scenes").toArray()) {
        // keys() returns the names sorted, so this requires name and reply and rules out further
        // members.
        EXPECT_EQ(scene.toObject().keys(), QStringList({u"name"_s, u"reply"_s}));
        EXPECT_EQ(scene[u"reply"], QString());
        scenes.append(scene[u"name"].toString());
    }
    EXPECT_EQ(scenes, QStringList({u"打招呼"_s, u"询价"_s, u"客户犹豫"_s, u"售后"_s}));

    // Guards the expected texts in this file against a stray edit. In UTF-8 a Chinese character
    // here takes 3 bytes: the profile is 16 for the title with its two line breaks, 20 for the
    // first section and 16 for the second, together 52.
    EXPECT_EQ(profileSkeleton.toUtf8().size(), 52);
    EXPECT_EQ(habitsSkeleton.toUtf8().size(), 68);
    EXPECT_EQ(resources.templateFor(u"none"_s, u"角色档案.md"_s), personal(u"角色档案"_s, profileSkeleton));
    EXPECT_EQ(resources.templateFor(u"none"_s, u"我的习惯.md"_s), personal(u"我的习惯"_s, habitsSkeleton));
    EXPECT_EQ(resources.templateFor(u"retail-sales"_s, u"违禁词替换.md"_s),
              personal(u"违禁词替换"_s, u"- 最便宜 → 很实惠\n"_s));
    // Same document as above, but cash-sales has no seed for it, so the habits skeleton is used.
    EXPECT_EQ(resources.templateFor(u"cash-sales"_s, u"违禁词替换.md"_s), personal(u"违禁词替换"_s, habitsSkeleton));

    // No folder at all: the same built-in templates.
    const LibraryResourceFolder none{QString()};
    EXPECT_FALSE(none.manifest());
    EXPECT_FALSE(none.read(u"retail-sales"_s, u"违禁词替换.md"_s));
    // With the empty folder even retail-sales loses its seed and falls back to the skeleton,
    // without a failure.
    EXPECT_EQ(none.templateFor(u"retail-sales"_s, u"违禁词替换.md"_s), personal(u"违禁词替换"_s, habitsSkeleton));
    EXPECT_EQ(none.templateFor(u"retail-sales"_s, u"我的话术.md"_s), LibraryResourceFolder::phrasesTemplate());
}

TEST(LibraryResources, ReadsOnlyAllowListedNames)
{
    SeedFixtureFolder fixture;
    // Files wait under every refused name: a refusal that reached the file system would find them.
    const QStringList planted = {
        u"LibrarySeeds/none/角色档案.md"_s,
        u"LibrarySeeds/retail-sales/knowledge/其他.md"_s,
        u"LibrarySeeds/retail-sales/knowledge/违禁词替换.md"_s,
        u"LibrarySeeds/retail-sales/笔记.md"_s,
        u"LibrarySeeds/retail-sales/产品库.md"_s,
        u"LibrarySeeds/Retail-Sales/角色档案.md"_s,
        u"LibrarySeeds/retail-sales/user-0123456789abcdef0123456789abcdef.md"_s,
        u"LibrarySeeds/manifest.json"_s,
        u"secret.md"_s,
    };
    for (const QString& path : planted)
        fixture.write(path, u"不该读到"_s);
    // Written after the planted files on purpose. Where the file system ignores case,
    // Retail-Sales/角色档案.md is this same file, and the text expected below must be the one that
    // remains.
    fixture.write(u"LibrarySeeds/retail-sales/角色档案.md"_s, u"零售"_s);
    fixture.write(u"LibrarySeeds/retail-sales/knowledge/产品库.md"_s, u"产品"_s);
    // The first three bytes are a complete 回, and 0xFF can never occur in UTF-8. The whole file
    // counts as unreadable; the good beginning is not returned.
    fixture.write(u"LibrarySeeds/retail-sales/回复规则.md"_s, QByteArray("\xE5\x9B\x9E\xFF"));
    const LibraryResourceFolder resources(fixture.folder());

    struct Case
    {
        QString base;
        QString document;
        std::optional<QString> expected;
    };
    const QList<Case> cases = {
        {u"retail-sales"_s, u"角色档案.md"_s, u"零售"_s},
        {u"retail-sales"_s, u"knowledge/产品库.md"_s, u"产品"_s},
        {u"retail-sales"_s, u"回复规则.md"_s, std::nullopt}, // not UTF-8
        {u"retail-sales"_s, u"销售逻辑.md"_s, std::nullopt}, // missing
        {u"none"_s, u"角色档案.md"_s, std::nullopt},
        {u"Retail-Sales"_s, u"角色档案.md"_s, std::nullopt},
        {u"retail-sales"_s, u"knowledge/其他.md"_s, std::nullopt},
        {u"retail-sales"_s, u"knowledge/违禁词替换.md"_s, std::nullopt},
        {u"retail-sales"_s, u"笔记.md"_s, std::nullopt},
        {u"retail-sales"_s, u"产品库.md"_s, std::nullopt},
        {u"retail-sales"_s, u"user-0123456789abcdef0123456789abcdef.md"_s, std::nullopt},
        {u"retail-sales"_s, u"../manifest.json"_s, std::nullopt},
        {u"retail-sales"_s, u"../../secret.md"_s, std::nullopt},
        {u".."_s, u"secret.md"_s, std::nullopt},
        {u"retail-sales"_s, fixture.outside() + u"/bundle/secret.md"_s, std::nullopt},
        {u"retail-sales"_s, u"./角色档案.md"_s, std::nullopt},
        {u"retail-sales"_s, QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        // The base and document are joined for the trace, since these rows have no name.
        SCOPED_TRACE(QString(c.base + u" + "_s + c.document).toStdString());
        EXPECT_EQ(resources.read(c.base, c.document), c.expected);
    }

    // Seed texts are not cached.
    fixture.write(u"LibrarySeeds/retail-sales/角色档案.md"_s, u"零售，改过"_s);
    EXPECT_EQ(resources.read(u"retail-sales"_s, u"角色档案.md"_s), u"零售，改过"_s);
}

TEST(LibraryResources, TheManifestIsLoadedOnceAndBrokenStaysAbsent)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        std::optional<QJsonValue> expected;
    };
    // A manifest needs to be one valid JSON value but not an object: a bare 3 loads. An empty
    // expectation stands for no manifest, which is how text that cannot be read or parsed ends up.
    const QList<Case> cases = {
        {"object", R"({"files":[]})", QJsonObject{{u"files"_s, QJsonArray()}}},
        {"bare value", " 3 ", QJsonValue(3)},
        {"not JSON", R"({"files":[)", std::nullopt},
        {"two values", "1,2", std::nullopt},
        {"empty", "", std::nullopt},
        {"not UTF-8", "{\"files\":\"\xFF\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeedFixtureFolder fixture;
        fixture.write(u"LibrarySeeds/manifest.json"_s, c.bytes);
        fixture.write(u"LibrarySeeds/cash-sales/角色档案.md"_s, u"相亲"_s);
        const LibraryResourceFolder resources(fixture.folder());
        // This first call fixes the result for the object, so it has to come before the manifest
        // is replaced.
        EXPECT_EQ(resources.manifest(), c.expected);

        // What the first use found stays for the life of the object.
        fixture.writeManifest({entry(u"cash-sales"_s, u"角色档案.md"_s, u"新的"_s)});
        // The replacement is valid and names this role, so a second load would show up, above all
        // in the rows where the first manifest was broken.
        EXPECT_EQ(resources.manifest(), c.expected);
        fixture.remove(u"LibrarySeeds/manifest.json"_s);
        EXPECT_EQ(resources.manifest(), c.expected);
        // None of the manifests loaded at first lists an entry, so each row ends at the seed text.
        // The value 新的 here would mean that the manifest had been loaded again.
        EXPECT_EQ(resources.templateFor(u"cash-sales"_s, u"角色档案.md"_s), personal(u"角色档案"_s, u"相亲"_s));
    }
}

TEST(LibraryResources, TheStaticsServeTheFolderTheApplicationNamed)
{
    SeedFixtureFolder fixture;
    // Template and seed text differ, so the checks below can tell the manifest path from the file
    // path.
    fixture.writeManifest({entry(u"retail-sales"_s, u"我的习惯.md"_s, u"模板"_s)});
    fixture.write(u"LibrarySeeds/retail-sales/我的习惯.md"_s, u"习惯"_s);

    LibraryResources::setShared(fixture.folder());
    EXPECT_EQ(LibraryResources::shared()->folder(), fixture.folder());
    EXPECT_TRUE(LibraryResources::manifest());
    EXPECT_EQ(LibraryResources::read(u"retail-sales"_s, u"我的习惯.md"_s), u"习惯"_s);
    EXPECT_EQ(LibraryResources::templateFor(u"retail-sales"_s, u"我的习惯.md"_s), u"模板"_s);

    // The shared folder outlives this test, so it is set back to an empty path. The change must
    // also drop the manifest loaded from the previous folder, which the next checks confirm.
    LibraryResources::setShared(QString());
    EXPECT_FALSE(LibraryResources::manifest());
    EXPECT_EQ(LibraryResources::templateFor(u"retail-sales"_s, u"我的习惯.md"_s),
              personal(u"我的习惯"_s, habitsSkeleton));
}

TEST(LibraryResources, TheShippedSeedsLoadAndParse)
{
    // Reads the directory the build passes in, so a broken seed or manifest in the bundle fails
    // here.
    const LibraryResourceFolder resources(QString::fromUtf8(ZV_RESOURCE_BUNDLE_DIR));
    const std::optional<QJsonValue> manifest = resources.manifest();
    ASSERT_TRUE(manifest);
    const QJsonArray files = manifest->toObject().value(u"files").toArray();
    // Without this an empty list would let the loop below pass with nothing checked.
    ASSERT_FALSE(files.isEmpty());
    for (const QJsonValue& file : files) {
        const QString roleId = file[u"roleId"].toString();
        const QString fileName = file[u"fileName"].toString();
        SCOPED_TRACE(QString(roleId + u'/' + fileName).toStdString());
        // The manifest lists the product document by its bare name, while read() accepts it with
        // its knowledge/ folder and refuses it without.
        const QString resourceName = fileName == u"产品库.md" ? u"knowledge/"_s + fileName : fileName;
        const std::optional<QString> text = resources.read(roleId, resourceName);
        ASSERT_TRUE(text);
        EXPECT_FALSE(text->trimmed().isEmpty());
    }
    for (const QString& base : builtinBases) {
        SCOPED_TRACE(base.toStdString());
        // Goes through a fixed list in addition to the manifest: a document dropped from both the
        // manifest and the folder would go unnoticed in the loop above.
        for (const QString& document : seededDocuments)
            EXPECT_TRUE(resources.read(base, document)) << document.toStdString();
        // A text alone is not enough here: the replacement list of each built-in role must give at
        // least one rule.
        EXPECT_FALSE(
            ReplacementRuleParser::parse(resources.read(base, u"违禁词替换.md"_s).value_or(QString())).isEmpty());
        const std::optional<QString> profile = resources.read(base, u"角色档案.md"_s);
        // Fails if a manifest value other than the seed text decides the profile of a built-in
        // role.
        EXPECT_EQ(resources.templateFor(base, u"角色档案.md"_s), personal(u"角色档案"_s, profile.value_or(QString())));
    }
}

} // namespace
