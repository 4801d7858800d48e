/*
 * Builds the flat description of the navigation list from the role, the system content and the
 * library state, without making any widget. list() appends three groups in a fixed order, each a
 * header followed by its rows, and the two helpers fill in the fields that each kind of row uses.
 * The prefix of a target, "system:" or "user:", tells where its document comes from.
 */
#include "ui/pages/roles/RolesNavigationRow.h"

using namespace Qt::Literals::StringLiterals;

namespace {

RolesNavigationRow group(const QString& title, bool add, bool spaced)
{
    RolesNavigationRow row;
    row.kind = RolesNavigationRow::Kind::group;
    row.title = title;
    row.add = add;
    row.spaced = spaced;
    return row;
}

// The kind is left at its default, which is the document row. Without a key the row has no rename
// and delete buttons.
RolesNavigationRow document(const QString& title, const QString& target, bool readonly,
                            std::optional<QString> key = std::nullopt)
{
    RolesNavigationRow row;
    row.title = title;
    row.target = target;
    row.readonly = readonly;
    row.key = std::move(key);
    return row;
}

} // namespace

QList<RolesNavigationRow> RolesNavigationRow::list(const LibraryRole& role, const SystemRoleSnapshot& snapshot,
                                                   const QStringList& userKeys,
                                                   const QList<SystemRoleDocument>& capabilities,
                                                   const std::optional<LibraryState>& state)
{
    QList<RolesNavigationRow> rows;
    rows.append(group(u"我的角色"_s, false, false));
    if (snapshot.personalVisible(role.baseId, u"角色档案.md"_s))
        rows.append(document(u"角色档案"_s, u"profile"_s, false));
    if (snapshot.personalVisible(role.baseId, u"我的习惯.md"_s))
        rows.append(document(u"我的习惯"_s, u"habits"_s, false));
    for (const SystemRoleDocument& supplement : snapshot.roleSupplements(role.baseId))
        rows.append(document(supplement.title, u"system:"_s + supplement.id, true));

    rows.append(group(u"我的内容"_s, true, true));
    // A role always offers its phrases document; once stored it is listed with the others.
    if (userKeys.isEmpty())
        rows.append(document(u"我的话术"_s, u"user:"_s + role.id + u"/我的话术.md"_s, false));
    // The key serves twice: "a/user-1" gives the target "user:a/user-1" and, because it contains
    // "/user-", a row with rename and delete buttons.
    for (const QString& key : userKeys)
        rows.append(document(userDocumentTitle(state, key), u"user:"_s + key, false, key));

    rows.append(group(u"内置能力"_s, false, true));
    for (const SystemRoleDocument& capability : capabilities)
        rows.append(document(capability.title, u"system:"_s + capability.id, true));
    // The note stands where the capability rows would be, so this group is never a bare header.
    if (capabilities.isEmpty()) {
        RolesNavigationRow note;
        note.kind = Kind::note;
        note.title = u"暂无内置能力"_s;
        rows.append(note);
    }
    return rows;
}

QString RolesNavigationRow::userDocumentTitle(const std::optional<LibraryState>& state, const QString& key)
{
    // A missing state, an unknown key, a missing title and a title that isn't a string all end at
    // the fallback. A stored empty string is returned as it is.
    if (state) {
        if (const std::optional<LibraryJSON> value = state->value(key)) {
            const std::optional<LibraryJSON> title = (*value)[u"title"_s];
            if (title && title->isString())
                return title->stringValue();
        }
    }
    return u"我的内容"_s;
}
