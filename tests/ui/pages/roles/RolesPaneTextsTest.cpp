// What the editor pane says about the open document: the subtitle and the status line by the document's kind and
// the library's readiness, the links of an editable document, and the count.

#include "ui/pages/roles/RolesPaneTexts.h"

#include "domain/core/TextCharacters.h"
#include "domain/library/LibraryJSON.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

// The rows pin which argument wins. The subtitle call takes no readiness, so both system rows
// expect one subtitle and differ only in the description. Replacement rules outrank readiness:
// their description is the same in both states. The row for the missing document is read-only but
// its navigation does not start with "system:", so it gets the template subtitle together with the
// system description.
TEST(RolesPaneTexts, SubtitleAndDescriptionByTheFirstMatchingCase)
{
    struct Case
    {
        const char* name;
        bool replacements;
        bool readonly;
        QString navigation;
        bool ready;
        QString subtitle;
        QString description;
    };
    const QString rules = u"由后台统一维护，客户端自动同步。以下规则用于声笺和 AI 言助的最终输出。"_s;
    const Case cases[] = {
        {"replacement rules, library ready", true, true, u"system:c-rules"_s, true, rules,
         u"当前角色专用 · 由后台维护"_s},
        {"replacement rules, library not ready", true, true, u"system:c-rules"_s, false, rules,
         u"当前角色专用 · 由后台维护"_s},
        {"system document, ready", false, true, u"system:c-logic"_s, true, u"系统内置能力 · 只读"_s,
         u"只读资料，由系统维护"_s},
        {"system document, not ready", false, true, u"system:c-logic"_s, false, u"系统内置能力 · 只读"_s,
         u"模板预览 · 登录并同步后可编辑"_s},
        {"template preview, not ready", false, true, u"profile"_s, false, u"个人模板预览 · 登录并同步后可编辑。"_s,
         u"模板预览 · 登录并同步后可编辑"_s},
        {"missing document, ready", false, true, u"user:retail-sales/我的话术.md"_s, true,
         u"个人模板预览 · 登录并同步后可编辑。"_s, u"只读资料，由系统维护"_s},
        {"editable", false, false, u"habits"_s, true, u"个人资料 · 可编辑 · 随账号同步。"_s, u"随账号同步 ·"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(RolesPaneTexts::subtitle(test.replacements, test.readonly, test.navigation), test.subtitle);
        EXPECT_EQ(RolesPaneTexts::description(test.replacements, test.readonly, test.ready), test.description);
    }
}

TEST(RolesPaneTexts, LinksOfAnEditableDocument)
{
    // Only the JSON differs between the three tickets, so a different result can come only from
    // the "backup" member. The optional wrapper matches the type the rows store and pass to
    // links().
    const auto ticket = [](const QString& value) {
        return std::optional(LibraryEditTicket{u"u1"_s, {}, u"retail-sales/角色档案.md"_s, LibraryJSON::parse(value)});
    };
    const auto withBackup = ticket(uR"({"content":"a","backup":{"content":"b"}})"_s);
    // Here the key is present with a JSON null, which a mere test for the key would take for a
    // backup. The row using this ticket expects the same links as a ticket without the key.
    const auto nullBackup = ticket(uR"({"content":"a","backup":null})"_s);
    const auto noBackup = ticket(uR"({"content":"a"})"_s);
    using Links = RolesPaneTexts::Links;
    struct Case
    {
        const char* name;
        bool readonly;
        QString navigation;
        bool templateAvailable;
        std::optional<LibraryEditTicket> ticket;
        QString mode;
        Links expected;
    };
    // In the expected braces the first flag is the offer of the template, the second follows the
    // ticket's backup, and the third is set only while an editable document is in "backup" mode.
    // The read-only row has a template, a backup and that mode at once, and still expects none of
    // them.
    const Case cases[] = {
        {"profile with a template and a backup", false, u"profile"_s, true, withBackup, u"body"_s, {true, true, false}},
        {"habits without a template", false, u"habits"_s, false, noBackup, u"body"_s, {false, false, false}},
        {"a user document never offers the template",
         false,
         u"user:retail-sales/我的话术.md"_s,
         true,
         noBackup,
         u"body"_s,
         {false, false, false}},
        {"a null backup is none", false, u"profile"_s, false, nullBackup, u"body"_s, {false, false, false}},
        {"editing the backup", false, u"profile"_s, false, withBackup, u"backup"_s, {false, true, true}},
        {"read-only: no links", true, u"profile"_s, true, withBackup, u"backup"_s, {false, false, false}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(RolesPaneTexts::links(test.readonly, test.navigation, test.templateAvailable, test.ticket, test.mode),
                  test.expected);
    }
}

TEST(RolesPaneTexts, CountsUserPerceivedCharactersAndRules)
{
    // Seven default-constructed entries are enough, because only the size of the list reaches the
    // text.
    const QList<CorrectionEntry> seven(7);
    struct Case
    {
        const char* name;
        // No value means that characters are counted. An empty list is still a list of rules, so
        // it gives "共0条" and not "字数：0".
        std::optional<QList<CorrectionEntry>> rules;
        QString text;
        QString expected;
    };
    // The first row has four code points, since U+0301 joins the "e" before it, and expects 3. The
    // family is four surrogate pairs and three joiners, 11 UTF-16 units, and expects 1. Counting
    // QString units would fail both.
    const Case cases[] = {
        {"a Chinese character, a letter and a letter with a combining accent", std::nullopt, u"中a"_s + u"e\u0301"_s,
         u"字数：3"_s},
        {"an emoji family joined by zero-width joiners", std::nullopt, u"👩‍👩‍👧‍👦"_s, u"字数：1"_s},
        {"grouped", std::nullopt, QString(12345, u'x'), u"字数：12,345"_s},
        {"empty", std::nullopt, QString(), u"字数：0"_s},
        {"the rules, whatever the text", seven, u"正文"_s, u"共7条 · 只读"_s},
        {"no rules", QList<CorrectionEntry>(), QString(), u"共0条 · 只读"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // count() receives a finished number, so each row checks the counting and the wording
        // together. The rules row passes 2 for its text and expects the 7 of its list.
        EXPECT_EQ(RolesPaneTexts::count(test.rules, TextCharacters::count(test.text)), test.expected);
    }
}

TEST(RolesPaneTexts, TheBackupIsNamedInTheTitle)
{
    // The suffix depends on the mode alone: the same name comes back unchanged for "body".
    EXPECT_EQ(RolesPaneTexts::title(u"角色档案"_s, u"backup"_s), u"角色档案 · 备份"_s);
    EXPECT_EQ(RolesPaneTexts::title(u"角色档案"_s, u"body"_s), u"角色档案"_s);
}
