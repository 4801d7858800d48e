/*
 * Checks what a system content snapshot answers to the queries made on it, how it carries original
 * names over from an earlier release, and how the packaged snapshot is built from seed files. The
 * queries run on catalogue(), one valid release whose documents differ in visibility, state, group
 * and order, and the tests name its documents by id. A prepared knowledge index is held against
 * the snapshot's own search. The seed tests write a resource folder of their own or use the
 * shipped one; where a folder is shared by the whole process, it has to be set before the query
 * and is cleared at the end of the test.
 */
#include "domain/library/LibraryResourceFolder.h"
#include "domain/library/LibraryResources.h"
#include "domain/library/ReplacementRuleParser.h"
#include "domain/library/SystemKnowledgeIndex.h"
#include "domain/library/SystemRoleSnapshot.h"

#include "domain/library/SeedFixtureFolder.h"
#include "domain/library/SystemContentFixtures.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using SystemContentFixtures::builtinIds;
using SystemContentFixtures::document;
using SystemContentFixtures::validSnapshot;

namespace {

const QString replacementRules = u"- 最便宜 → 很实惠\n"_s;
// Three emoji joined by two zero-width joiners: one visible character, but eight UTF-16 units. It
// shows whether cutting the file ending off a name damages what stands before it.
const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;

// A document whose content names it, so that a result shows which document served.
SystemRoleDocument made(const QString& id, const QString& roleId, const QString& category, const QString& fileName,
                        qint64 order, const std::function<void(SystemRoleDocument&)>& options = {})
{
    SystemRoleDocument d = document(id, roleId, category, fileName, u"正文 "_s + id);
    // Set before `options` runs, so a row's own changes come last and win.
    d.order = order;
    if (options)
        options(d);
    return d;
}

// Changes content, digest and length together. Setting the content alone would leave the other two
// describing the old text, and the catalogue is required to validate.
void setContent(SystemRoleDocument& d, const QString& content)
{
    d.content = content;
    d.sha256 = SystemRoleSnapshot::hash(content.toUtf8());
    d.byteLength = content.toUtf8().size();
}

SystemRoleDocument retail(const QString& id, const QString& category, const QString& fileName, qint64 order,
                          const std::function<void(SystemRoleDocument&)>& options = {})
{
    return made(id, u"retail-sales"_s, category, fileName, order, options);
}

// A valid release with one of each kind of document: hidden, switched off, withdrawn, in the personal group,
// of equal order, named in another spelling. Retail sales has most of them.
SystemRoleSnapshot catalogue()
{
    SystemRoleSnapshot s = validSnapshot();
    // The personal templates: p<i> and h<i> of builtinIds[i], at 2i and 2i + 1.
    s.documents[2].enabled = false;              // sales-recruitment's profile switched off
    // Hidden is not switched off: the document leaves the visible listings but can still be read
    // and still serves as a template.
    s.documents[4].clientVisible = false;        // retail sales' profile hidden,
    s.documents[4].displayGroup = u"personal"_s; // and a personal document is no supplement
    // A withdrawn document is made of three changes together: empty content, templateDeleted set
    // and the document hidden. It remains in the release but is not listed, read or offered.
    setContent(s.documents[7], QString());       // cash sales' habits withdrawn
    s.documents[7].templateDeleted = true;
    s.documents[7].clientVisible = false;

    const auto hidden = [](SystemRoleDocument& d) { d.clientVisible = false; };
    const auto personalGroup = [](SystemRoleDocument& d) { d.displayGroup = u"personal"_s; };
    // The position in this list matters as well as `order`. c-b stands ahead of c-a although both
    // have order 1: listings must put c-a first by id, while read() takes the first match in the
    // release and so prefers c-b.
    s.documents += {
        retail(u"r2"_s, u"capability"_s, u"违禁词替换.md"_s, 5,
               [](SystemRoleDocument& d) { setContent(d, replacementRules); }),
        retail(u"c-b"_s, u"capability"_s, u"回复规则.md"_s, 1),
        retail(u"c-a"_s, u"capability"_s, u"销售逻辑.md"_s, 1),
        retail(u"c-0"_s, u"capability"_s, u"固定话术库.md"_s, 0, hidden),
        retail(u"c-off"_s, u"capability"_s, u"真实回复样本.md"_s, 0, [](SystemRoleDocument& d) { d.enabled = false; }),
        retail(u"s1"_s, u"capability"_s, u"客户分析与回复决策规则.md"_s, -1, personalGroup),
        retail(u"k2"_s, u"knowledge"_s, u"个人资料.md"_s, 0, personalGroup),
        retail(u"k6"_s, u"knowledge"_s, u"隐藏组.md"_s, 0,
               [&](SystemRoleDocument& d) {
                   // Both marks at once, so k6 must appear neither among the supplements, which
                   // have to be visible, nor in the knowledge, which leaves out the personal
                   // group.
                   hidden(d);
                   personalGroup(d);
               }),
        retail(u"k1"_s, u"knowledge"_s, u"产品库.md"_s, 2,
               [](SystemRoleDocument& d) { setContent(d, u"批发价 wholesale price"_s); }),
        retail(u"k5"_s, u"knowledge"_s, u"caf\u00E9.md"_s, 1, [](SystemRoleDocument& d) { d.title = u"Café 菜单"_s; }),
        retail(u"k3"_s, u"knowledge"_s, u"内部.md"_s, 0,
               [](SystemRoleDocument& d) {
                   // Contains the word that the search test looks for, as the switched-off k4
                   // does. A search that forgot either filter would return more than k1.
                   setContent(d, u"wholesale"_s);
                   d.clientVisible = false;
               }),
        retail(u"k4"_s, u"knowledge"_s, u"旧资料.md"_s, 0,
               [](SystemRoleDocument& d) {
                   setContent(d, u"wholesale"_s);
                   d.enabled = false;
               }),
        made(u"c-cash"_s, u"cash-sales"_s, u"capability"_s, u"回复规则.md"_s, 0),
    };
    return s;
}

// Keeps the order of the list, so comparing ids also checks the sorting.
QStringList idsOf(const QList<SystemRoleDocument>& documents)
{
    QStringList ids;
    for (const SystemRoleDocument& d : documents)
        ids.append(d.id);
    return ids;
}

// The reference points into `s`, so it must not be used after the snapshot is gone or its
// documents have changed. An unknown id throws, which fails the test instead of comparing against
// an empty document.
const SystemRoleDocument& byId(const SystemRoleSnapshot& s, const QString& id)
{
    for (const SystemRoleDocument& d : s.documents) {
        if (d.id == id)
            return d;
    }
    throw std::out_of_range("no such document");
}

// Names the process's seed folder for one test and forgets it afterwards.
class SharedResources
{
public:
    // The folder is state of the whole process, hence the reset in the destructor. Declare this
    // after the SeedFixtureFolder it names: it is then destroyed first, and the shared name is
    // cleared before the folder is deleted.
    explicit SharedResources(const QString& folder) { LibraryResources::setShared(folder); }
    ~SharedResources() { LibraryResources::setShared(QString()); }
    Q_DISABLE_COPY_MOVE(SharedResources)
};

// Takes JSON values instead of strings so that a test can write an entry of the wrong type, such
// as the number 7 for a role.
QJsonObject entry(const QJsonValue& roleId, const QJsonValue& fileName)
{
    return {{u"roleId"_s, roleId}, {u"fileName"_s, fileName}};
}

} // namespace

TEST(SystemRoleQueries, TheCatalogueIsAValidRelease)
{
    // The other tests lean on this. If a change to the catalogue broke a release rule, their
    // expectations would describe a release that could not be accepted.
    EXPECT_NO_THROW(catalogue().validate());
}

TEST(SystemRoleQueries, Read)
{
    struct Case
    {
        const char* name;
        QString base;
        QString fileName;
        std::optional<QString> expected;
        // The default lets rows without original names leave the field out.
        QMap<QString, QString> originalNames = {};
    };
    // Missing, switched-off and withdrawn documents give nullopt, not an empty text. Names are
    // matched by canonical equivalence but with letter case: "cafe" with a combining accent finds
    // the composed spelling, while ".MD" does not find ".md". In the release order row, c-b was
    // once called what c-a is called now; c-b stands first and answers.
    const Case cases[] = {
        {"no base", u"none"_s, u"违禁词替换.md"_s, std::nullopt},
        {"the role's replacement rules", u"retail-sales"_s, u"违禁词替换.md"_s, replacementRules},
        {"another role has none", u"cash-sales"_s, u"违禁词替换.md"_s, std::nullopt},
        {"same name, each role its own", u"cash-sales"_s, u"回复规则.md"_s, u"正文 c-cash"_s},
        {"hidden is still read", u"retail-sales"_s, u"固定话术库.md"_s, u"正文 c-0"_s},
        {"switched off", u"retail-sales"_s, u"真实回复样本.md"_s, std::nullopt},
        {"withdrawn", u"cash-sales"_s, u"我的习惯.md"_s, std::nullopt},
        {"any category", u"retail-sales"_s, u"产品库.md"_s, u"批发价 wholesale price"_s},
        {"letter case counts", u"retail-sales"_s, u"违禁词替换.MD"_s, std::nullopt},
        {"canonically equivalent name", u"retail-sales"_s, u"cafe\u0301.md"_s, u"正文 k5"_s},
        {"unknown base", u"Retail-Sales"_s, u"违禁词替换.md"_s, std::nullopt},
        {"by its original name", u"retail-sales"_s, u"旧逻辑.md"_s, u"正文 c-a"_s, {{u"c-a"_s, u"旧逻辑.md"_s}}},
        {"by its current name too", u"retail-sales"_s, u"销售逻辑.md"_s, u"正文 c-a"_s, {{u"c-a"_s, u"旧逻辑.md"_s}}},
        {"original names of other roles' documents don't count",
         u"cash-sales"_s,
         u"旧逻辑.md"_s,
         std::nullopt,
         {{u"c-a"_s, u"旧逻辑.md"_s}}},
        {"release order decides between original and current names",
         u"retail-sales"_s,
         u"销售逻辑.md"_s,
         u"正文 c-b"_s,
         {{u"c-b"_s, u"销售逻辑.md"_s}}},
        {"original name recorded in another spelling",
         u"retail-sales"_s,
         u"caf\u00E9 旧.md"_s,
         u"正文 c-a"_s,
         {{u"c-a"_s, u"cafe\u0301 旧.md"_s}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemRoleSnapshot s = catalogue();
        // Each row works on a fresh catalogue, so the original names of one row don't leak into
        // the next.
        s.originalNames = c.originalNames;
        EXPECT_EQ(s.read(c.base, c.fileName), c.expected);
    }
}

TEST(SystemRoleQueries, TemplateFor)
{
    SeedFixtureFolder seeds;
    const QJsonObject phrases{{u"title"_s, u"我的话术"_s}, {u"kind"_s, u"phrases"_s}, {u"scenes"_s, QJsonArray()}};
    // Two entries share the file name of the phrases, and the one for retail-sales comes first in
    // the manifest with a value that must not turn up. The expected result therefore shows that
    // the entry is chosen by the role "none", whichever base is asked for.
    QJsonObject noneEntry = entry(u"none"_s, u"我的话术.md"_s);
    noneEntry.insert(u"androidTemplateValue"_s, phrases);
    QJsonObject retailEntry = entry(u"retail-sales"_s, u"我的话术.md"_s);
    retailEntry.insert(u"androidTemplateValue"_s, u"不该用到"_s);
    seeds.writeManifest({retailEntry, noneEntry});
    // The calls to templateFor() below name no folder, so the seed template has to be reachable
    // through the shared one. `seeds` must outlive this object.
    const SharedResources shared(seeds.folder());

    const auto personal = [](const QString& title, const QString& content) {
        return QJsonObject{{u"title"_s, title}, {u"kind"_s, u"personal"_s}, {u"content"_s, content}};
    };
    struct Case
    {
        const char* name;
        QString base;
        QString document;
        QJsonValue expected;
    };
    // A personal template without a usable document still has its title and kind, with empty
    // content. That holds for no base, a switched-off or withdrawn document and a name that is not
    // there, so callers get the same shape each time.
    const Case cases[] = {
        {"no base: empty", u"none"_s, u"角色档案.md"_s, personal(u"角色档案"_s, QString())},
        {"phrases: the seed template of no base", u"retail-sales"_s, u"我的话术.md"_s, phrases},
        {"phrases of no base", u"none"_s, u"我的话术.md"_s, phrases},
        {"the system document's content", u"retail-sales"_s, u"违禁词替换.md"_s,
         personal(u"违禁词替换"_s, replacementRules)},
        {"hidden still gives its content", u"retail-sales"_s, u"角色档案.md"_s, personal(u"角色档案"_s, u"内容"_s)},
        {"switched off gives nothing", u"sales-recruitment"_s, u"角色档案.md"_s, personal(u"角色档案"_s, QString())},
        {"withdrawn gives nothing", u"cash-sales"_s, u"我的习惯.md"_s, personal(u"我的习惯"_s, QString())},
        {"no such document", u"sales-recruitment"_s, u"笔记.md"_s, personal(u"笔记"_s, QString())},
        {"the title drops three characters", u"none"_s, family + u".md"_s, personal(family, QString())},
    };
    const SystemRoleSnapshot s = catalogue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.templateFor(c.base, c.document).toJson(), c.expected);
    }
}

TEST(SystemRoleQueries, Listings)
{
    const SystemRoleSnapshot s = catalogue();
    struct Case
    {
        const char* name;
        // A callable instead of a finished list, so that the query runs inside its row's trace and
        // a failure is reported with the row's name.
        std::function<QList<SystemRoleDocument>()> query;
        QStringList expected;
    };
    // For the first row the orders are s1 at -1, c-0 at 0, c-a and c-b at 1 and r2 at 5; c-off is
    // missing because it is switched off. In the row with two spaces nothing matches, since the
    // texts hold single spaces; a trimmed search would be empty and list k5 and k1.
    const Case cases[] = {
        {"by order, equal orders by id",
         [&] { return s.documentsFor(u"retail-sales"_s, u"capability"_s); },
         {u"s1"_s, u"c-0"_s, u"c-a"_s, u"c-b"_s, u"r2"_s}},
        {"visible ones keep that order",
         [&] { return s.visibleDocuments(u"retail-sales"_s, u"capability"_s); },
         {u"s1"_s, u"c-a"_s, u"c-b"_s, u"r2"_s}},
        {"hidden personal template listed",
         [&] { return s.documentsFor(u"retail-sales"_s, u"personal"_s); },
         {u"h2"_s, u"p2"_s}},
        {"but not visible", [&] { return s.visibleDocuments(u"retail-sales"_s, u"personal"_s); }, {u"h2"_s}},
        {"withdrawn left out", [&] { return s.documentsFor(u"cash-sales"_s, u"personal"_s); }, {u"p3"_s}},
        {"switched off left out", [&] { return s.documentsFor(u"sales-recruitment"_s, u"personal"_s); }, {u"h1"_s}},
        {"no base", [&] { return s.documentsFor(u"none"_s, u"capability"_s); }, {}},
        {"category in another case", [&] { return s.documentsFor(u"retail-sales"_s, u"Capability"_s); }, {}},
        {"supplements: visible non-personal documents of the personal group",
         [&] { return s.roleSupplements(u"retail-sales"_s); },
         {u"s1"_s, u"k2"_s}},
        {"no supplements", [&] { return s.roleSupplements(u"cash-sales"_s); }, {}},
        {"knowledge: visible, outside the personal group",
         [&] { return s.knowledge(u"retail-sales"_s, QString()); },
         {u"k5"_s, u"k1"_s}},
        {"search in capitals finds lower case",
         [&] { return s.knowledge(u"retail-sales"_s, u"WHOLESALE"_s); },
         {u"k1"_s}},
        {"search in the title, in another spelling",
         [&] { return s.knowledge(u"retail-sales"_s, u"CAFE\u0301"_s); },
         {u"k5"_s}},
        {"search in Chinese", [&] { return s.knowledge(u"retail-sales"_s, u"菜单"_s); }, {u"k5"_s}},
        {"a search of spaces is not trimmed", [&] { return s.knowledge(u"retail-sales"_s, u"  "_s); }, {}},
        {"search in no knowledge", [&] { return s.knowledge(u"cash-sales"_s, QString()); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(c.query()), c.expected);
    }
}

// The knowledge prepared once per snapshot finds what the search on the snapshot finds, also where UTF-8 and UTF-16
// differ: an unpaired surrogate in the text or in the search.
TEST(SystemRoleQueries, PreparedKnowledgeFindsWhatTheSearchFinds)
{
    SystemRoleSnapshot s = catalogue();
    // The two halves of one emoji in UTF-16. A half by itself has no UTF-8 encoding, so an index
    // that kept and searched UTF-8 alone would answer differently from a search on the QString.
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    SystemRoleDocument paired = SystemContentFixtures::document(u"k-paired"_s, u"retail-sales"_s, u"knowledge"_s,
                                                                u"paired.md"_s, u"笑"_s + high + low);
    // The high half is followed by a letter, not by its low half, so it stays unpaired. The
    // capital letter after it also lets the test check that case is ignored right beside it.
    SystemRoleDocument unpaired = SystemContentFixtures::document(u"k-unpaired"_s, u"retail-sales"_s, u"knowledge"_s,
                                                                  u"unpaired.md"_s, u"断"_s + high + u"Ü"_s);
    s.documents.append(paired);
    s.documents.append(unpaired);
    // Built after both documents are appended: the index is prepared from the snapshot once and
    // then asked for the three bases.
    const SystemKnowledgeIndex index(s, QLocale());
    // The high half alone should match the paired document too, because in UTF-16 it is the first
    // unit of the emoji. The last search ends in the middle of that pair.
    const QString searches[] = {QString(),     u"WHOLESALE"_s, u"CAFE\u0301"_s, u"菜单"_s,           u"  "_s,
                                u"没有"_s,     QString(high),  QString(low),    QString(high) + low, u"断"_s + high,
                                high + u"ü"_s, u"笑"_s + high};
    for (const QString& base : {u"retail-sales"_s, u"cash-sales"_s, u"none"_s}) {
        for (const QString& search : searches) {
            SCOPED_TRACE(base.toStdString() + " / " + search.toStdString());
            // The snapshot's own search is the reference, so this row shows agreement but not that
            // something was found; two empty lists would also be equal.
            EXPECT_EQ(idsOf(index.knowledge(base, search)), idsOf(s.knowledge(base, search)));
        }
    }
    // The rows above that tell UTF-8 from UTF-16 do find something.
    EXPECT_EQ(idsOf(index.knowledge(u"retail-sales"_s, QString(high))), (QStringList{u"k-paired"_s, u"k-unpaired"_s}));
    // The paired document doesn't match: there the high half is followed by its low half, not by
    // the letter.
    EXPECT_EQ(idsOf(index.knowledge(u"retail-sales"_s, high + u"ü"_s)), QStringList{u"k-unpaired"_s});
}

TEST(SystemRoleQueries, PersonalVisibleAndTemplateAvailable)
{
    const SystemRoleSnapshot s = catalogue();
    struct Case
    {
        const char* name;
        QString base;
        QString fileName;
        bool visible;
        bool available;
    };
    // The two answers are independent. For a base that is not built in, the snapshot hides nothing
    // and offers nothing. For a built-in one, hiding a document affects the first answer alone,
    // while switching it off or withdrawing it turns both to false.
    const Case cases[] = {
        {"no base", u"none"_s, u"角色档案.md"_s, true, false},
        {"a base that is not built in", u"custom"_s, u"我的话术.md"_s, true, false},
        {"shown", u"retail-sales"_s, u"我的习惯.md"_s, true, true},
        {"hidden but on offer", u"retail-sales"_s, u"角色档案.md"_s, false, true},
        {"switched off", u"sales-recruitment"_s, u"角色档案.md"_s, false, false},
        {"withdrawn", u"cash-sales"_s, u"我的习惯.md"_s, false, false},
        {"no personal document of that name", u"retail-sales"_s, u"我的话术.md"_s, false, false},
        {"a capability document is no personal one", u"retail-sales"_s, u"违禁词替换.md"_s, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.personalVisible(c.base, c.fileName), c.visible);
        EXPECT_EQ(s.templateAvailable(c.base, c.fileName), c.available);
    }
}

TEST(SystemRoleQueries, IsReplacements)
{
    SystemRoleSnapshot s = catalogue();
    // Both documents get the same original name so that the category is what separates them: c-a
    // is a capability and counts, k1 is knowledge and does not.
    s.originalNames = {{u"c-a"_s, u"违禁词替换.md"_s}, {u"k1"_s, u"违禁词替换.md"_s}};
    struct Case
    {
        const char* name;
        // A document of its own, not an id: the last two rows ask about documents that are not in
        // the snapshot. The judgement rests on the category, the current name and the original
        // name recorded for the id.
        SystemRoleDocument document;
        bool expected;
    };
    const Case cases[] = {
        {"by its name", byId(s, u"r2"_s), true},
        {"by its original name", byId(s, u"c-a"_s), true},
        {"another capability document", byId(s, u"c-b"_s), false},
        {"knowledge, even under the original name", byId(s, u"k1"_s), false},
        {"knowledge of that name", retail(u"x"_s, u"knowledge"_s, u"违禁词替换.md"_s, 0), false},
        {"letter case counts", retail(u"y"_s, u"capability"_s, u"违禁词替换.MD"_s, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.isReplacements(c.document), c.expected);
    }
}

TEST(SystemRoleQueries, RetainingSemantics)
{
    const auto release = [](qint64 revision, const QList<SystemRoleDocument>& extra,
                            const QMap<QString, QString>& originalNames = {}) {
        SystemRoleSnapshot s = validSnapshot(revision);
        s.documents += extra;
        s.originalNames = originalNames;
        return s;
    };
    // `rules` and `renamed` share an id, role and category, so the second is the first under a new
    // name. `packagedRules` has the old name under another id, as a packaged seed would.
    const SystemRoleDocument rules = retail(u"r"_s, u"capability"_s, u"违禁词替换.md"_s, 0);
    const SystemRoleDocument renamed = retail(u"r"_s, u"capability"_s, u"替换词.md"_s, 0);
    const SystemRoleDocument packagedRules = retail(u"package-1"_s, u"capability"_s, u"违禁词替换.md"_s, 0);
    struct Case
    {
        const char* name;
        SystemRoleSnapshot previous;
        SystemRoleSnapshot current;
        QString id;
        QString expected;
    };
    // Original names travel by id, as long as role and category stay the same. Only against
    // revision 0, the packaged release, may a new id be matched by its file name, because packaged
    // ids differ from those of a download. If the name changed as well, nothing links the two and
    // the document starts again with its current name.
    const Case cases[] = {
        {"renamed under the same id, role and category", release(5, {rules}), release(6, {renamed}), u"r"_s,
         u"违禁词替换.md"_s},
        {"the previous original name carries on", release(5, {rules}, {{u"r"_s, u"最初.md"_s}}), release(6, {renamed}),
         u"r"_s, u"最初.md"_s},
        {"category changed", release(5, {rules}), release(6, {retail(u"r"_s, u"knowledge"_s, u"替换词.md"_s, 0)}),
         u"r"_s, u"替换词.md"_s},
        {"role changed", release(5, {rules}),
         release(6, {made(u"r"_s, u"cash-sales"_s, u"capability"_s, u"替换词.md"_s, 0)}), u"r"_s, u"替换词.md"_s},
        {"new id: a downloaded release is not matched by name", release(5, {rules}, {{u"r"_s, u"最初.md"_s}}),
         release(6, {retail(u"r-new"_s, u"capability"_s, u"违禁词替换.md"_s, 0)}), u"r-new"_s, u"违禁词替换.md"_s},
        {"new id: the packaged release is matched by name",
         release(0, {packagedRules}, {{u"package-1"_s, u"最初.md"_s}}),
         release(6, {retail(u"r-new"_s, u"capability"_s, u"违禁词替换.md"_s, 0)}), u"r-new"_s, u"最初.md"_s},
        {"renamed in the first download: not bridged", release(0, {packagedRules}),
         release(1, {retail(u"r-new"_s, u"capability"_s, u"替换词.md"_s, 0)}), u"r-new"_s, u"替换词.md"_s},
        {"the release's own entry is replaced", release(5, {rules}), release(6, {renamed}, {{u"r"_s, u"别的.md"_s}}),
         u"r"_s, u"违禁词替换.md"_s},
        {"entries of documents gone stay", release(5, {rules}), release(6, {renamed}, {{u"gone"_s, u"旧.md"_s}}),
         u"gone"_s, u"旧.md"_s},
        {"a document new to the release", release(5, {}), release(6, {renamed}), u"r"_s, u"替换词.md"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called on the new release with the old one as argument. The result is a separate
        // snapshot, which is why c.current can still serve for comparison below.
        const SystemRoleSnapshot result = c.current.retainingSemantics(c.previous);
        EXPECT_EQ(result.originalNames.value(c.id), c.expected);
        // After the merge each document of the new release has an entry, with its current name
        // where nothing older was found. A later rename then has a first name to carry on.
        for (const SystemRoleDocument& d : c.current.documents)
            EXPECT_TRUE(result.originalNames.contains(d.id)) << d.id.toStdString();
        // Puts the old names back into a copy and compares documents and revision, to show that
        // the merge left those two alone.
        SystemRoleSnapshot rest = result;
        rest.originalNames = c.current.originalNames;
        EXPECT_EQ(rest.documents, c.current.documents);
        EXPECT_EQ(rest.revision, c.current.revision);
        EXPECT_NO_THROW(result.validate());
    }

    // What the rename means to the queries: the document still serves under its first name.
    const SystemRoleSnapshot carried = release(6, {renamed}).retainingSemantics(release(5, {rules}));
    // The document is now called 替换词.md, yet the old name still finds it through the entry carried
    // over.
    EXPECT_EQ(carried.read(u"retail-sales"_s, u"违禁词替换.md"_s), u"正文 r"_s);
    EXPECT_TRUE(carried.isReplacements(byId(carried, u"r"_s)));

    // Without documents there is nothing to match, so the result equals the input, including the
    // entry for a document that is gone.
    SystemRoleSnapshot empty = validSnapshot(6);
    empty.documents.clear();
    empty.originalNames = {{u"gone"_s, u"旧.md"_s}};
    EXPECT_EQ(empty.retainingSemantics(release(5, {rules})), empty);
}

TEST(SystemRoleQueries, PackagedFromSeeds)
{
    SeedFixtureFolder seeds;
    // The number becomes the document's order. It counts the entries of the manifest, also those
    // that give no document, and passes over 我的话术.md. The rules thus get 3 although they are the
    // second document made, and a skipped entry leaves a gap instead of moving the later ones up.
    seeds.writeManifest({
        entry(u"personal-daily"_s, u"我的话术.md"_s),   // the account's own: not numbered
        entry(u"retail-sales"_s, u"角色档案.md"_s),     // 0
        u"不是对象"_s,                                  // 1, skipped
        entry(u"retail-sales"_s, u"我的话术.md"_s),     // not numbered
        entry(7, u"违禁词替换.md"_s),                   // 2, skipped
        entry(u"retail-sales"_s, u"违禁词替换.md"_s),   // 3
        entry(u"retail-sales"_s, u"产品库.md"_s),       // 4, from knowledge/
        entry(u"none"_s, u"角色档案.md"_s),             // 5, no built-in role
        entry(u"cash-sales"_s, u"销售逻辑.md"_s),       // 6, no seed text
        QJsonObject{{u"fileName"_s, u"我的习惯.md"_s}}, // 7, no role
        entry(u"cash-sales"_s, u"我的习惯.md"_s),       // 8
    });
    seeds.write(u"LibrarySeeds/personal-daily/我的话术.md"_s, u"话术"_s);
    // The text exists, so the phrases are left out because of their name and not for want of a
    // seed.
    seeds.write(u"LibrarySeeds/retail-sales/我的话术.md"_s, u"话术"_s);
    seeds.write(u"LibrarySeeds/retail-sales/角色档案.md"_s, u"零售档案"_s);
    seeds.write(u"LibrarySeeds/retail-sales/违禁词替换.md"_s, replacementRules);
    seeds.write(u"LibrarySeeds/retail-sales/knowledge/产品库.md"_s, u"产品"_s);
    // A decoy beside the right file: product knowledge must come from the knowledge subfolder. The
    // next line does the same for a role that is not built in.
    seeds.write(u"LibrarySeeds/retail-sales/产品库.md"_s, u"不该读到"_s);
    seeds.write(u"LibrarySeeds/none/角色档案.md"_s, u"不该读到"_s);
    seeds.write(u"LibrarySeeds/cash-sales/我的习惯.md"_s, u"相亲习惯"_s);
    const SystemRoleSnapshot s = SystemRoleSnapshot::packaged(LibraryResourceFolder(seeds.folder()));

    EXPECT_EQ(s.schemaVersion, 1);
    // Revision 0 marks the packaged release; retainingSemantics() matches by file name against it.
    EXPECT_EQ(s.revision, 0);
    EXPECT_EQ(s.publishedAt, u"1970-01-01T00:00:00Z"_s);
    // The roles don't depend on the seeds: sales-recruitment is present here without a single
    // document.
    EXPECT_EQ(s.roles, (QList<SystemRoleDefinition>{{u"personal-daily"_s, u"个人日常"_s, 0},
                                                    {u"sales-recruitment"_s, u"招商销售"_s, 1},
                                                    {u"retail-sales"_s, u"零售销售"_s, 2},
                                                    {u"cash-sales"_s, u"相亲销售"_s, 3}}));
    EXPECT_TRUE(s.originalNames.isEmpty());

    struct Expected
    {
        QString roleId;
        QString fileName;
        QString category;
        qint64 order;
        QString content;
    };
    const QList<Expected> expected = {
        {u"retail-sales"_s, u"角色档案.md"_s, u"personal"_s, 0, u"零售档案"_s},
        {u"retail-sales"_s, u"违禁词替换.md"_s, u"capability"_s, 3, replacementRules},
        {u"retail-sales"_s, u"产品库.md"_s, u"knowledge"_s, 4, u"产品"_s},
        {u"cash-sales"_s, u"我的习惯.md"_s, u"personal"_s, 8, u"相亲习惯"_s},
    };
    ASSERT_EQ(s.documents.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.fileName.toStdString());
        // The id is derived from role and file name, not from the content or the position, so it
        // stays the same when a seed's text changes. Its length is 8 characters for "package-" and
        // 64 for the hex digest, 72 in all.
        SystemRoleDocument d =
            document(u"package-"_s + SystemRoleSnapshot::hash(QString(e.roleId + u'/' + e.fileName).toUtf8()), e.roleId,
                     e.category, e.fileName, e.content);
        d.order = e.order;
        EXPECT_EQ(s.documents[i], d);
        EXPECT_EQ(s.documents[i].id.size(), 72);
        EXPECT_EQ(s.documents[i].sha256, SystemRoleSnapshot::hash(e.content.toUtf8()));
    }

    // A first download that brings the same replacement rules under an id of its own keeps their name.
    SystemRoleSnapshot download = validSnapshot(1);
    download.documents.append(document(u"r-1"_s, u"retail-sales"_s, u"capability"_s, u"违禁词替换.md"_s));
    const SystemRoleSnapshot adopted = download.retainingSemantics(s);
    EXPECT_EQ(adopted.originalNames.value(u"r-1"_s), u"违禁词替换.md"_s);
    EXPECT_NO_THROW(adopted.validate());
}

TEST(SystemRoleQueries, PackagedWithoutAUsableManifestHasNoDocuments)
{
    struct Case
    {
        const char* name;
        // With nullopt no manifest file is written, which is a different case from a file with
        // unusable text.
        std::optional<QByteArray> manifest;
    };
    const Case cases[] = {
        {"no manifest", std::nullopt},
        {"not JSON", "{"},
        {"files is no array", R"({"files":{"roleId":"retail-sales","fileName":"角色档案.md"}})"},
        {"no object", R"([{"roleId":"retail-sales","fileName":"角色档案.md"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeedFixtureFolder seeds;
        if (c.manifest)
            seeds.write(u"LibrarySeeds/manifest.json"_s, *c.manifest);
        // The seed text is there in each row, so the empty result is due to the manifest: seeds it
        // doesn't list are not picked up from the folder. In the last two rows the manifest even
        // names this file, but in the wrong structure.
        seeds.write(u"LibrarySeeds/retail-sales/角色档案.md"_s, u"零售档案"_s);
        const SystemRoleSnapshot s = SystemRoleSnapshot::packaged(LibraryResourceFolder(seeds.folder()));
        EXPECT_TRUE(s.documents.isEmpty());
        EXPECT_EQ(s.roles.size(), 4);
    }
}

TEST(SystemRoleQueries, TheShippedSeedsMakeThePackagedSnapshot)
{
    // The bundle the build points to, not a fixture, so a mistake in the shipped seeds fails here.
    const QString bundle = QString::fromUtf8(ZV_RESOURCE_BUNDLE_DIR);
    const SystemRoleSnapshot s = SystemRoleSnapshot::packaged(LibraryResourceFolder(bundle));
    EXPECT_NO_THROW(s.validate());
    for (const SystemRoleDocument& d : s.documents) {
        SCOPED_TRACE(QString(d.roleId + u'/' + d.fileName).toStdString());
        EXPECT_NE(d.fileName, u"我的话术.md"_s);
        // Compares two truth values, so it works both ways: the product library is knowledge, and
        // nothing else is.
        EXPECT_EQ(d.category == u"knowledge", d.fileName == u"产品库.md");
    }
    for (const QString& base : builtinIds) {
        SCOPED_TRACE(base.toStdString());
        EXPECT_EQ(idsOf(s.documentsFor(base, u"personal"_s)).size(), 2);
        EXPECT_FALSE(s.visibleDocuments(base, u"capability"_s).isEmpty());
        const QList<SystemRoleDocument> knowledge = s.knowledge(base, QString());
        ASSERT_EQ(knowledge.size(), 1);
        EXPECT_EQ(knowledge[0].fileName, u"产品库.md"_s);
        // A missing document becomes an empty text, which the check then sees as no rules. The
        // test thus fails here instead of throwing on an empty optional.
        EXPECT_FALSE(ReplacementRuleParser::parse(s.read(base, u"违禁词替换.md"_s).value_or(QString())).isEmpty());
        EXPECT_TRUE(s.personalVisible(base, u"角色档案.md"_s));
    }

    // The process's snapshot: built once from the folder the application names, whoever asks first.
    const SharedResources shared(bundle);
    // One slot per thread, so the threads write to separate places and need no lock among
    // themselves.
    const SystemRoleSnapshot* seen[4] = {};
    {
        // The jthreads join when this block ends, so the four slots are filled before they are
        // read below. Without the block the comparison could run while a thread is still asking.
        std::jthread askers[4];
        for (int i = 0; i < 4; ++i)
            askers[i] = std::jthread([&seen, i] { seen[i] = &SystemRoleSnapshot::packaged(); });
    }
    // Compares addresses, not contents: four equal snapshots built separately would fail.
    for (const SystemRoleSnapshot* snapshot : seen)
        EXPECT_EQ(snapshot, seen[0]);
    EXPECT_EQ(*seen[0], s);
    // Forgetting the folder must not discard or rebuild the snapshot. The next call still returns
    // the same object, so references handed out earlier stay good.
    LibraryResources::setShared(QString());
    EXPECT_EQ(&SystemRoleSnapshot::packaged(), seen[0]);
}
