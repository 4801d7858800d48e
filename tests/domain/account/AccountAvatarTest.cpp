/*
 * Feeds a table of optional texts to AccountAvatar::imageURL and compares the link that comes
 * back, if there is one, with the expected text. A row without an expected link is one that must
 * be refused. Accepted links come back trimmed, with the scheme turned into https and the query
 * kept.
 */
#include "domain/account/AccountAvatar.h"

#include "support/TestSupport.h"

using namespace Qt::Literals::StringLiterals;

TEST(AccountAvatar, OnlyWebLinksWithAHostAndAlwaysOverHttps)
{
    struct Row
    {
        const char* name;
        std::optional<QString> text;
        std::optional<QString> link;
    };
    const Row rows[] = {
        {"no text", std::nullopt, std::nullopt},
        {"empty", u""_s, std::nullopt},
        {"https", u"https://img.example.com/a.png"_s, u"https://img.example.com/a.png"_s},
        {"http becomes https", u"http://img.example.com/a.png?s=1"_s, u"https://img.example.com/a.png?s=1"_s},
        {"scheme in capitals", u"HTTP://img.example.com/a.png"_s, u"https://img.example.com/a.png"_s},
        {"blanks around", u"  https://img.example.com/a.png\n"_s, u"https://img.example.com/a.png"_s},
        {"no host", u"https:///a.png"_s, std::nullopt},
        {"no scheme", u"img.example.com/a.png"_s, std::nullopt},
        {"another scheme", u"file:///etc/passwd"_s, std::nullopt},
        {"javascript", u"javascript:alert(1)"_s, std::nullopt},
        {"not a link", u"http://exa mple.com/"_s, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<QUrl> link = AccountAvatar::imageURL(row.text);
        EXPECT_EQ(link.has_value(), row.link.has_value());
        // EXPECT_EQ above does not stop the test, so both sides are checked again before either
        // optional is dereferenced.
        if (link && row.link) {
            EXPECT_EQ(link->toString(), *row.link);
        }
    }
}
