#pragma once

#include "domain/library/CorrectionEntry.h"
#include "domain/library/LibraryEditTicket.h"

#include <QList>
#include <QString>

#include <optional>

// What the roles page's editor pane says about the open document, chosen by the first matching case: the
// replacement rules of the system content, a read-only system document, another read-only document, an
// editable one. Pure.
namespace RolesPaneTexts {

// The line under the title.
QString subtitle(bool replacements, bool readonly, const QString& navigation);

// The start of the status line; for an editable document the links follow it.
QString description(bool replacements, bool readonly, bool ready);

// The links after the description of an editable document.
struct Links
{
    // "查看最新模板": the profile and habits, while an official template is offered.
    bool latestTemplate = false;
    // "查看备份": the stored document keeps a backup.
    bool backup = false;
    // "返回正文": the backup is being edited.
    bool body = false;

    friend bool operator==(const Links&, const Links&) = default;
};
Links links(bool readonly, const QString& navigation, bool latestTemplateAvailable,
            const std::optional<LibraryEditTicket>& ticket, const QString& mode);

// "共{n}条 · 只读" for the replacement rules, else "字数：{n}" with the number of user-perceived characters of the
// text; numbers in the default locale's format, grouped.
QString count(const std::optional<QList<CorrectionEntry>>& replacements, qsizetype characters);

// The title above the editor: " · 备份" added while the backup is edited.
QString title(const QString& title, const QString& mode);

} // namespace RolesPaneTexts
