#pragma once

#include "domain/library/LibraryJSON.h"
#include "domain/library/LibraryRemoteEntry.h"
#include "domain/library/LibraryRole.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>

// What an account library may hold: document keys, the "roles" index, role documents and their limits; and the
// readings of the index and of a role document that the rest of the application shares.
namespace LibraryRules {

// The built-in roles, in the order used wherever order matters, with their names at the same positions.
inline constexpr std::array<QStringView, 4> builtinIDs{u"personal-daily", u"sales-recruitment", u"retail-sales",
                                                       u"cash-sales"};
inline constexpr std::array<QStringView, 4> builtinNames{u"个人日常", u"招商销售", u"零售销售", u"相亲销售"};
// The four built-in roles as an account without roles of its own is shown them: each its own base, in order.
QList<LibraryRole> builtinRoles();
// The base of a role that uses no built-in role's content.
inline constexpr QStringView noBase = u"none";
// The documents every role has.
inline constexpr std::array<QStringView, 3> defaults{u"角色档案.md", u"我的习惯.md", u"我的话术.md"};
// The capability documents of the built-in roles.
inline constexpr std::array<QStringView, 6> capabilities{
    u"销售逻辑.md",  u"固定话术库.md", u"回复规则.md", u"真实回复样本.md", u"客户分析与回复决策规则.md",
    u"违禁词替换.md"};
// The most UTF-8 bytes the value text of one entry may hold, backup included.
inline constexpr qsizetype maximumValueBytes = 512 * 1024;
// The key of the index document.
inline constexpr QStringView rolesKey = u"roles";

// The check every entry passes before it enters a library, from the service, the cache or a local edit. Throws
// LibraryFailure::invalid with the text of the first rule broken (a value that is not JSON: the reader's failure).
void validate(const LibraryRemoteEntry& entry);

// The roles an index document lists, ordered by "order" and then by id; elements that are no role are skipped.
// Never fails: any value, null for a missing index, gives a list.
QList<LibraryRole> roles(const LibraryJSON& index);

// The title a document name stands for: the name without its last three characters (the ".md").
QString documentTitle(QStringView documentName);

// A role document as plain text: its content and every scene with a reply, separated by blank lines.
QString editableText(const LibraryJSON& document);

} // namespace LibraryRules
