// The roles page's navigation list as a description: which groups and rows a role gets, in which order, with which
// titles, targets, read-only marks and row buttons.

#include "ui/pages/roles/RolesNavigationRow.h"

#include "app/library/WorkspaceRig.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace WorkspaceRig;

namespace {

// One row as a line: "# title" for a group ("+" when it offers 添加), "- title → target" for a document ("只读" and
// "[重命名 删除]" when it has them), ". title" for a note.
QStringList lines(const QList<RolesNavigationRow>& rows)
{
    // The spaced flag is not part of a line, so tests that care about it have to look at the rows
    // themselves.
    QStringList out;
    for (const RolesNavigationRow& row : rows) {
        // Without a default branch, a kind added later would leave no line here until it gets a
        // case of its own.
        switch (row.kind) {
        case RolesNavigationRow::Kind::group:
            out.append(u"# "_s + row.title + (row.add ? u" +"_s : QString()));
            break;
        case RolesNavigationRow::Kind::document:
            out.append(u"- "_s + row.title + u" → "_s + row.target + (row.readonly ? u" 只读"_s : QString()) +
                       (row.hasRowButtons() ? u" [重命名 删除]"_s : QString()));
            break;
        case RolesNavigationRow::Kind::note:
            out.append(u". "_s + row.title);
            break;
        }
    }
    return out;
}

// Fills the state by merging a snapshot of the same owner instead of writing the entries directly,
// so the entries arrive by the library's own route.
LibraryState stateOf(const QList<LibraryRemoteEntry>& entries)
{
    LibraryState state;
    state.owner = kOwner;
    state.merge(LibrarySnapshot{1, kOwner, entries});
    return state;
}

// A built-in role is its own base, so the id is given twice: first as the role, then as the base.
LibraryRole builtin(const QString& id, const QString& name)
{
    return {id, name, id, 0};
}

} // namespace

TEST(RolesNavigationRow, ListsTheRolesDocumentsInOrder)
{
    const SystemRoleSnapshot snapshot = systemFixture();
    // Picks the third and second documents from the end and leaves the last one out. This depends
    // on the fixture's order: the expected lines need c-rules first and c-logic second, so adding
    // documents at its end would shift the choice.
    const QList<SystemRoleDocument> retailCapabilities{snapshot.documents[snapshot.documents.size() - 3],
                                                       snapshot.documents[snapshot.documents.size() - 2]};
    const LibraryRole retail = builtin(kRole, u"零售销售"_s);
    const QString untitledKey = u"retail-sales/"_s + LibraryFixtures::userDocumentName('c');
    LibraryState stored = stateOf({
        LibraryFixtures::entry(u"roles"_s, 1, LibraryFixtures::index(LibraryFixtures::builtinRoles(), kRole)),
        LibraryFixtures::entry(kPhrasesKey, 1, document(u"我的话术"_s, u"话术"_s, u"phrases"_s)),
        LibraryFixtures::entry(kFirstUserKey, 1, document(u"第一份"_s, u"正文"_s, u"phrases"_s)),
    });
    // No check of the library's lets such a title in; the list still copes with it.
    stored.entries.insert(
        untitledKey,
        LibraryLocalEntry{LibraryFixtures::entry(untitledKey, 1, uR"({"title":7,"kind":"rules","content":""})"_s),
                          false, 0, std::nullopt});

    // The user keys and the state are given apart, so a case can name a document that has no
    // stored value behind it.
    struct Case
    {
        const char* name;
        LibraryRole role;
        QStringList userKeys;
        QList<SystemRoleDocument> capabilities;
        std::optional<LibraryState> state;
        QStringList expected;
    };
    // Three things are easy to miss in the expected lines. 产品手册 comes from the snapshot, as it is
    // not among the capabilities passed in. The phrases placeholder appears when there are no user
    // keys at all; one key of another document is enough to leave it out. Its target has the same
    // form as the stored phrases document's, role id followed by 我的话术.md, so the row leads to the
    // same place before and after the first save.
    const Case cases[] = {
        {"no stored phrases: the placeholder opens the role's phrases document",
         builtin(u"personal-daily"_s, u"个人日常"_s),
         {},
         {},
         std::nullopt,
         {u"# 我的角色"_s, u"- 角色档案 → profile"_s, u"- 我的习惯 → habits"_s, u"# 我的内容 +"_s,
          u"- 我的话术 → user:personal-daily/我的话术.md"_s, u"# 内置能力"_s, u". 暂无内置能力"_s}},
        {"stored phrases without row buttons, user documents with them, a title that is no string",
         retail,
         {kPhrasesKey, kFirstUserKey, untitledKey},
         retailCapabilities,
         stored,
         {u"# 我的角色"_s, u"- 角色档案 → profile"_s, u"- 我的习惯 → habits"_s, u"- 产品手册 → system:c-manual 只读"_s,
          u"# 我的内容 +"_s, u"- 我的话术 → user:retail-sales/我的话术.md"_s,
          u"- 第一份 → user:"_s + kFirstUserKey + u" [重命名 删除]"_s,
          u"- 我的内容 → user:"_s + untitledKey + u" [重命名 删除]"_s, u"# 内置能力"_s,
          u"- 违禁词替换 → system:c-rules 只读"_s, u"- 销售逻辑 → system:c-logic 只读"_s}},
        {"a user document without a stored value is titled 我的内容",
         retail,
         {kSecondUserKey},
         retailCapabilities,
         std::nullopt,
         {u"# 我的角色"_s, u"- 角色档案 → profile"_s, u"- 我的习惯 → habits"_s, u"- 产品手册 → system:c-manual 只读"_s,
          u"# 我的内容 +"_s, u"- 我的内容 → user:"_s + kSecondUserKey + u" [重命名 删除]"_s, u"# 内置能力"_s,
          u"- 违禁词替换 → system:c-rules 只读"_s, u"- 销售逻辑 → system:c-logic 只读"_s}},
        {"hidden profile and habits",
         builtin(u"cash-sales"_s, u"相亲销售"_s),
         {},
         {},
         std::nullopt,
         {u"# 我的角色"_s, u"# 我的内容 +"_s, u"- 我的话术 → user:cash-sales/我的话术.md"_s, u"# 内置能力"_s,
          u". 暂无内置能力"_s}},
        {"a custom role on no base shows its profile and habits",
         LibraryRole{u"role-1"_s, u"自定义"_s, u"none"_s, 4},
         {},
         {},
         std::nullopt,
         {u"# 我的角色"_s, u"- 角色档案 → profile"_s, u"- 我的习惯 → habits"_s, u"# 我的内容 +"_s,
          u"- 我的话术 → user:role-1/我的话术.md"_s, u"# 内置能力"_s, u". 暂无内置能力"_s}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QList<RolesNavigationRow> rows =
            RolesNavigationRow::list(test.role, snapshot, test.userKeys, test.capabilities, test.state);
        // User documents appear in the order of the keys passed in, and capabilities in the order
        // of their list.
        EXPECT_EQ(lines(rows), test.expected);
        // The later groups stand apart from what comes before them.
        for (const RolesNavigationRow& row : rows) {
            if (row.kind == RolesNavigationRow::Kind::group) {
                // Of the three groups the first, 我的角色, is the one that must not be spaced, as
                // nothing stands above it.
                EXPECT_EQ(row.spaced, row.title != u"我的角色"_s) << row.title.toStdString();
            }
        }
    }
}

TEST(RolesNavigationRow, ASnapshotWithoutTheBrowsedRolesBaseListsNothingOfIt)
{
    SystemRoleSnapshot empty;
    // The role names a base that the empty snapshot does not hold. This differs from the custom
    // role on "none" above, which keeps its profile and habits: here both rows go.
    const QList<RolesNavigationRow> rows =
        RolesNavigationRow::list({kRole, u"零售销售"_s, kRole, 2}, empty, {}, {}, std::nullopt);
    // The three group titles stay even when the first has no rows, and the phrases placeholder and
    // the note remain because they do not need the snapshot.
    EXPECT_EQ(lines(rows),
              (QStringList{u"# 我的角色"_s, u"# 我的内容 +"_s, u"- 我的话术 → user:retail-sales/我的话术.md"_s,
                           u"# 内置能力"_s, u". 暂无内置能力"_s}));
}
