/*
 * Checks which notice links are accepted and what the link commands hand to the host. The commands
 * run against a fake host that records opened addresses and can be told to fail, so no real opener
 * is needed. The server query is compared with what the site command opens.
 */
#include "online/links.hpp"

#include "fake_host.hpp"
#include "app/app.hpp"
#include "tavrine_addresses.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NoticeLink, AcceptsOnlyHttpsAndMailtoWithSomethingAfterTheScheme) {
    struct Case {
        const char* url;
        std::optional<std::string> opened;
    };
    const Case cases[] = {
        {"https://", std::nullopt},
        {"mailto:", std::nullopt},
        {"https://a", "https://a"},
        {"mailto:x", "mailto:x"},
        {"HTTPS://Example.COM/Path", "HTTPS://Example.COM/Path"},
        {"MailTo:Someone@Example.com", "MailTo:Someone@Example.com"},
        {"  https://example.com/a b  ", "https://example.com/a b"},
        {"\t\u00a0\u3000https://example.com\u2028", "https://example.com"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"http://example.com", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"https:/x", std::nullopt},
        {" https:// ", std::nullopt},
        {"xhttps://example.com", std::nullopt},
    };
    // The brackets make leading and trailing spaces visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(lib::accepted_notice_link(c.url), c.opened) << '[' << c.url << ']';
}

class LinkCommands : public ::testing::Test {
protected:
    // Declared before the app, which is constructed from it: members are initialised in this order
    // and destroyed in reverse.
    testing_support::FakeHost host;
    lib::App app{host};
};

TEST_F(LinkCommands, RefusalQuotesTheTextAsSentAndOpensNothing) {
    auto result = lib::open_notice_link(app.host, " http://x ");
    ASSERT_FALSE(result);
    // Two spaces follow the colon, one from the message and one from the untrimmed text.
    EXPECT_EQ(result.error(), "not an https or mailto link:  http://x ");
    EXPECT_EQ(lib::open_notice_link(app.host, "").error(), "not an https or mailto link: ");
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(LinkCommands, SiteLinksAndBlogLanguages) {
    EXPECT_TRUE(lib::open_tavrine_site(app.host));
    EXPECT_TRUE(lib::open_tavrine_discord(app.host));
    // Only the first two codes match exactly; the other four, the empty one included, open the
    // "en" blog.
    for (const char* language : {"pt", "zh-Hant", "zh-hant", "EN", "xx", ""}) EXPECT_TRUE(lib::open_tavrine_blog(app.host, language));
    const std::string site = tavrine::BUILT_IN_SITE;
    const std::vector<std::string> expected = {site,
                                               site + "/discord",
                                               site + "/pt/blog/",
                                               site + "/zh-Hant/blog/",
                                               site + "/en/blog/",
                                               site + "/en/blog/",
                                               site + "/en/blog/",
                                               site + "/en/blog/"};
    EXPECT_EQ(host.opened, expected);
}

TEST_F(LinkCommands, OpenerFailureIsTheCommandsText) {
    // Makes the fake host's open fail with this text, which the command must return without adding
    // to it.
    host.open_error = "no handler for https";
    auto result = lib::open_tavrine_site(app.host);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no handler for https");
}

TEST_F(LinkCommands, ServerSetChangesNothing) {
    // Compared in serialized form, so a change to any of the four fields would show.
    auto before = lib::tavrine_server(app.states.tavrine).serialize();
    EXPECT_EQ(lib::tavrine_server_set(app.states.tavrine, "development").error(),
              "only the development launcher chooses its Tavrine server");
    EXPECT_EQ(lib::tavrine_server(app.states.tavrine).serialize(), before);
}

TEST_F(LinkCommands, ServerNamesTheSiteTheSiteButtonOpens) {
    auto answer = lib::tavrine_server(app.states.tavrine).serialize();
    EXPECT_EQ(answer["site"], tavrine::BUILT_IN_SITE);
    ASSERT_TRUE(lib::open_tavrine_site(app.host));
    EXPECT_EQ(host.opened.back(), answer["site"].get<std::string>());
    // Collected by iteration to check the key order as well as the names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"dev", "choice", "url", "site"}));
}

} // namespace
