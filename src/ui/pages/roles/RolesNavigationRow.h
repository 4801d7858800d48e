#pragma once

#include "domain/library/LibraryRole.h"
#include "domain/library/LibraryState.h"
#include "domain/library/SystemRoleDocument.h"
#include "domain/library/SystemRoleSnapshot.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One element of the roles page's navigation list below its sync button: a group header, a document row or the
// note of an empty group. Which elements there are follows from the current role, the system content and the
// account library alone, so the list is drawn again only when this description changes.
struct RolesNavigationRow
{
    enum class Kind { group, document, note };

    Kind kind = Kind::document;
    QString title;
    // A document row: the navigation target it opens.
    QString target;
    // A document row: marked "只读".
    bool readonly = false;
    // A document row of one of the role's stored documents: its key.
    std::optional<QString> key;
    // A group header: offers "＋ 添加".
    bool add = false;
    // A group header: set 12 px below what comes before it.
    bool spaced = false;

    // "重命名" and "删除": only the user's own documents, never the phrases document.
    bool hasRowButtons() const { return key && key->contains(QStringLiteral("/user-")); }

    // The elements for `role`, in order: "我的角色" with the visible profile and habits and the role's
    // supplements, "我的内容" with the stored documents (`userKeys`, titled from `state`) or the phrases
    // placeholder, "内置能力" with the capabilities or "暂无内置能力".
    static QList<RolesNavigationRow> list(const LibraryRole& role, const SystemRoleSnapshot& snapshot,
                                          const QStringList& userKeys, const QList<SystemRoleDocument>& capabilities,
                                          const std::optional<LibraryState>& state);

    // A user document's row title: its stored string "title", else "我的内容".
    static QString userDocumentTitle(const std::optional<LibraryState>& state, const QString& key);

    friend bool operator==(const RolesNavigationRow&, const RolesNavigationRow&) = default;
};
