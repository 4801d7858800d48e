/*
 * Picks the editor pane's wording and links from a few flags, the navigation target and the edit
 * mode. The functions share no state, and each depends on its arguments alone, apart from the
 * number format, which follows the default locale.
 */
#include "ui/pages/roles/RolesPaneTexts.h"

#include <QLocale>

using namespace Qt::Literals::StringLiterals;

namespace RolesPaneTexts {

QString subtitle(bool replacements, bool readonly, const QString& navigation)
{
    // Tested first, so replacement rules get this text whatever the other two arguments say.
    if (replacements)
        return u"由后台统一维护，客户端自动同步。以下规则用于声笺和 AI 言助的最终输出。"_s;
    if (readonly && navigation.startsWith(u"system:"_s))
        return u"系统内置能力 · 只读"_s;
    if (readonly)
        return u"个人模板预览 · 登录并同步后可编辑。"_s;
    return u"个人资料 · 可编辑 · 随账号同步。"_s;
}

QString description(bool replacements, bool readonly, bool ready)
{
    if (replacements)
        return u"当前角色专用 · 由后台维护"_s;
    // Read-only, system document or not: only the library's readiness decides.
    if (readonly)
        return ready ? u"只读资料，由系统维护"_s : u"模板预览 · 登录并同步后可编辑"_s;
    return u"随账号同步 ·"_s;
}

Links links(bool readonly, const QString& navigation, bool latestTemplateAvailable,
            const std::optional<LibraryEditTicket>& ticket, const QString& mode)
{
    // Read-only documents get no links, even with a ticket or in backup mode.
    if (readonly)
        return {};
    Links links;
    links.latestTemplate = (navigation == u"profile"_s || navigation == u"habits"_s) && latestTemplateAvailable;
    if (ticket) {
        // A backup stored as JSON null counts as no backup.
        const std::optional<LibraryJSON> backup = ticket->value[u"backup"_s];
        links.backup = backup && !backup->isNull();
    }
    links.body = mode == u"backup"_s;
    return links;
}

QString count(const std::optional<QList<CorrectionEntry>>& replacements, qsizetype characters)
{
    // With a locale that groups by commas, 1234 characters give "字数：1,234".
    const QLocale locale;
    if (replacements)
        return u"共"_s + locale.toString(qlonglong(replacements->size())) + u"条 · 只读"_s;
    return u"字数："_s + locale.toString(qlonglong(characters));
}

QString title(const QString& title, const QString& mode)
{
    return mode == u"backup"_s ? title + u" · 备份"_s : title;
}

} // namespace RolesPaneTexts
