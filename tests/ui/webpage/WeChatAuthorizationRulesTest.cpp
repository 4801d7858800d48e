/*
 * Checks the rules for the QR-login page as plain functions, with no web engine running. A link
 * first goes through load, which refuses it or returns the address to open together with the
 * callback's host and path. Those two then belong to the Context by which decide judges each later
 * navigation. The tables drive both steps case by case, and the last test covers the text of the
 * script that styles the page.
 */
#include "ui/webpage/WeChatAuthorizationRules.h"

#include <gtest/gtest.h>

using namespace WeChatAuthorizationRules;

namespace {

const QString kHost = QStringLiteral("open.weixin.qq.com");

struct LoadCase
{
    const char* name;
    const char* raw;
    // The expected address in fully encoded form.
    const char* loaded; // null: not loaded
};

class LoadTest : public testing::TestWithParam<LoadCase>
{
};

TEST_P(LoadTest, ForcesTheTwoItemsOnlyOnTheQRLoginHost)
{
    const LoadCase& c = GetParam();
    const std::optional<Load> result = load(QString::fromUtf8(c.raw), kHost);
    // A refusal is an empty optional, so there is no address to compare.
    if (!c.loaded) {
        EXPECT_FALSE(result.has_value());
        return;
    }
    ASSERT_TRUE(result.has_value());
    // The encoded form keeps "%2B" apart from "+", so a change in how an item is written shows up
    // here.
    EXPECT_EQ(result->url.toString(QUrl::FullyEncoded), QString::fromUtf8(c.loaded));
}

// An item already present gets its new value where it stands: "fast_login=0&a=1&color_scheme=dark"
// becomes "fast_login=1&a=1&color_scheme=light". A missing one is added at the end of the query,
// before any fragment, fast_login ahead of color_scheme. The host has to match exactly, so both
// the parent domain and a subdomain are refused.
INSTANTIATE_TEST_SUITE_P(
    Links, LoadTest,
    testing::Values(
        LoadCase{"appended", "https://open.weixin.qq.com/connect/qrconnect?appid=a&state=s",
                 "https://open.weixin.qq.com/connect/qrconnect?appid=a&state=s&fast_login=1&color_scheme=light"},
        LoadCase{"noQuery", "https://open.weixin.qq.com/connect/qrconnect",
                 "https://open.weixin.qq.com/connect/qrconnect?fast_login=1&color_scheme=light"},
        LoadCase{"replacedInPlace", "https://open.weixin.qq.com/q?fast_login=0&a=1&color_scheme=dark",
                 "https://open.weixin.qq.com/q?fast_login=1&a=1&color_scheme=light"},
        LoadCase{"onlyTheFirstReplaced", "https://open.weixin.qq.com/q?fast_login=0&fast_login=2",
                 "https://open.weixin.qq.com/q?fast_login=1&fast_login=2&color_scheme=light"},
        // Other items stay exactly as written: an encoded "+" is not turned into a space.
        LoadCase{"encodedItemsKept",
                 "https://open.weixin.qq.com/q?redirect_uri=https%3A%2F%2Fa.test%2Fcb%3Fx%3D1&s=a%2Bb",
                 "https://open.weixin.qq.com/q?redirect_uri=https%3A%2F%2Fa.test%2Fcb%3Fx%3D1&s=a%2Bb&fast_login=1&"
                 "color_scheme=light"},
        LoadCase{"fragmentKept", "https://open.weixin.qq.com/q?a=1#wechat_redirect",
                 "https://open.weixin.qq.com/q?a=1&fast_login=1&color_scheme=light#wechat_redirect"},
        LoadCase{"http", "http://open.weixin.qq.com/q", nullptr},
        LoadCase{"schemeInCapitals", "HTTPS://open.weixin.qq.com/q",
                 "https://open.weixin.qq.com/q?fast_login=1&color_scheme=light"},
        LoadCase{"otherHost", "https://weixin.qq.com/q", nullptr},
        LoadCase{"subdomainOfTheHost", "https://x.open.weixin.qq.com/q", nullptr},
        LoadCase{"relative", "/connect/qrconnect", nullptr}, LoadCase{"empty", "", nullptr},
        LoadCase{"garbage", "https://open.weixin.qq.com:99999/q", nullptr}),
    [](const testing::TestParamInfo<LoadCase>& param) { return std::string(param.param.name); });

TEST(WeChatAuthorizationLoad, NotesTheCallbackAddressFromTheFirstRedirectItem)
{
    // The first of two redirect items counts. After decoding, its host is lowered to
    // "api.example.test", its path keeps the capital in "/auth/Callback", and its own query "?s=1"
    // is left out of the path.
    const auto result = load(QStringLiteral("https://open.weixin.qq.com/q?redirect_uri=https%3A%2F%2FAPI.Example.test"
                                            "%2Fauth%2FCallback%3Fs%3D1&redirect_uri=https%3A%2F%2Fother.test%2F"),
                             kHost);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->redirectNamed);
    EXPECT_EQ(result->redirectHost, QStringLiteral("api.example.test"));
    EXPECT_EQ(result->redirectPath, QStringLiteral("/auth/Callback"));

    const auto without = load(QStringLiteral("https://open.weixin.qq.com/q?a=1"), kHost);
    ASSERT_TRUE(without.has_value());
    EXPECT_FALSE(without->redirectNamed);

    // A relative address still counts as named and gives a path, but no host; without a host
    // decide captures nothing, as a later test shows.
    const auto hostless = load(QStringLiteral("https://open.weixin.qq.com/q?redirect_uri=%2Frelative%2Fpath"), kHost);
    ASSERT_TRUE(hostless.has_value());
    EXPECT_TRUE(hostless->redirectNamed);
    EXPECT_FALSE(hostless->redirectHost.has_value());
    EXPECT_EQ(hostless->redirectPath, QStringLiteral("/relative/path"));
}

struct NavigationCase
{
    const char* name;
    const char* url;
    // True for a link the user pressed, false for a navigation the page started by itself.
    bool userFollowedLink;
    Navigation expected;
};

class NavigationTest : public testing::TestWithParam<NavigationCase>
{
};

TEST_P(NavigationTest, Decides)
{
    const NavigationCase& c = GetParam();
    // In order: the QR-login host, the domain whose subdomains may load, then the callback's host
    // and path.
    const Context context{kHost, QStringLiteral("weixin.qq.com"), QStringLiteral("api.example.test"),
                          QStringLiteral("/auth/callback")};
    EXPECT_EQ(decide(QUrl(QString::fromUtf8(c.url)), c.userFollowedLink, context), c.expected);
}

// The domain matches at a dot: "evilweixin.qq.com" ends in "weixin.qq.com" but not in
// ".weixin.qq.com", so it is cancelled. The callback's host is compared without regard to case,
// its path exactly. Any other web address opens externally if the user followed it and is
// cancelled if a script did; a scheme other than http or https is cancelled either way.
INSTANTIATE_TEST_SUITE_P(
    Navigations, NavigationTest,
    testing::Values(
        NavigationCase{"noURL", "", true, Navigation::cancel},
        NavigationCase{"otherScheme", "weixin://dl/login", true, Navigation::cancel},
        NavigationCase{"javascript", "javascript:alert(1)", true, Navigation::cancel},
        NavigationCase{"qrHost", "https://open.weixin.qq.com/connect/x", false, Navigation::allow},
        NavigationCase{"subdomain", "https://long.open.weixin.qq.com/x", false, Navigation::allow},
        NavigationCase{"httpSubdomain", "http://res.weixin.qq.com/x", false, Navigation::allow},
        NavigationCase{"suffixWithoutDot", "https://evilweixin.qq.com/x", false, Navigation::cancel},
        NavigationCase{"callback", "https://api.example.test/auth/callback?code=1", false, Navigation::captureCallback},
        NavigationCase{"callbackHostCase", "https://API.Example.TEST/auth/callback", true, Navigation::captureCallback},
        NavigationCase{"callbackPathCase", "https://api.example.test/auth/Callback", false, Navigation::cancel},
        NavigationCase{"callbackOtherPath", "https://api.example.test/auth/callback/x", true,
                       Navigation::openExternally},
        NavigationCase{"foreignLink", "https://example.test/elsewhere", true, Navigation::openExternally},
        NavigationCase{"foreignByScript", "https://example.test/elsewhere", false, Navigation::cancel}),
    [](const testing::TestParamInfo<NavigationCase>& param) { return std::string(param.param.name); });

TEST(WeChatAuthorizationNavigation, WithoutACallbackAddressNothingIsCaptured)
{
    // The path alone matches here. With no host to go with it, the address counts as any foreign
    // one, and a script's navigation there is cancelled.
    const Context context{kHost, QStringLiteral("weixin.qq.com"), std::nullopt, QStringLiteral("/auth/callback")};
    EXPECT_EQ(decide(QUrl(QStringLiteral("https://api.example.test/auth/callback")), false, context),
              Navigation::cancel);
}

TEST(WeChatAuthorizationStyle, WritesTheHostsAsStringLiterals)
{
    const QString script = styleScript(QStringLiteral("a\"b</script>"), QStringLiteral("c\\d"));
    // Quotes and backslashes have to be escaped, or a host could end its literal early: c\d is
    // written as c\\d. The second value also gets a leading dot, which makes it a suffix to match
    // subdomains by.
    EXPECT_TRUE(script.contains(QStringLiteral(R"(["a\"b</script>",".c\\d"])"))) << script.toStdString();
    EXPECT_TRUE(script.contains(QStringLiteral("点此快捷登录")));
    EXPECT_TRUE(script.contains(QStringLiteral("使用其他微信扫码登录")));
}

} // namespace
