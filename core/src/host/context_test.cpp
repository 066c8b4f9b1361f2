/*
 * Checks the built-in configuration value by value, then feeds small documents to the parser to
 * pin down its error texts and its rule for granting the bridge. The first test goes through
 * create_app_context and so also covers the attached assets; the others call parse_app_context
 * directly and do not depend on the shipped configuration. A deliberate change to the shipped
 * windows, policy or grants has to be repeated in the first test.
 */
#include "host/context.hpp"

#include "app_identity.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AppContext, BuiltInConfigurationDeclaresTheTwoWindowsAndThePolicy) {
    auto context = lib::create_app_context();
    // Stops the test on failure, since the lines below dereference the context.
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->product_name, "Orvan Launcher");
    // Ties the configuration's version to the program's own constant, so raising one without the
    // other fails here.
    EXPECT_EQ(context->version, lib::APP_VERSION);
    EXPECT_EQ(context->identifier, "com.stonereach3orvan.launcher");
    EXPECT_EQ(context->csp, "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; "
                            "img-src 'self' data:; connect-src 'self'");
    // Vector equality includes order, so the grants must list main before update.
    EXPECT_EQ(context->page_windows, (std::vector<std::string>{"main", "update"}));
    // Only the pages get the bridge: no script, stylesheet or missing file opened as a document does.
    EXPECT_EQ(host::bridge_pages(*context),
              (std::vector<std::string>{"orvan://localhost/", "orvan://localhost/index.html", "orvan://localhost/update.html"}));
    // The parser alone would leave assets empty; this shows that create_app_context attached them.
    EXPECT_EQ(context->assets.size(), host::embedded_files().size());

    const host::WindowConfig* main = host::find_window(*context, "main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->title, "Orvan Launcher");
    EXPECT_TRUE(main->create);
    EXPECT_FALSE(main->visible);
    EXPECT_EQ(std::pair(main->width, main->height), std::pair(1200, 760));
    // The minimum is optional, and an empty optional is not equal to 960, so this also proves that
    // the value was given.
    EXPECT_EQ(main->min_width, 960);
    EXPECT_EQ(main->min_height, 620);
    EXPECT_TRUE(main->resizable && main->maximizable && main->center && main->dark && main->drag_drop);
    EXPECT_FALSE(main->devtools || main->zoom_hotkeys);
    // The fourth number is alpha, which is 255 when the colour is written with six digits.
    EXPECT_EQ(main->background, (std::array<std::uint8_t, 4>{10, 11, 12, 255}));

    const host::WindowConfig* update = host::find_window(*context, "update");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->url, "update.html");
    EXPECT_EQ(update->title, "Orvan");
    // The update window is declared but not created at start, unlike main, which is created
    // hidden.
    EXPECT_FALSE(update->create);
    EXPECT_EQ(std::pair(update->width, update->height), std::pair(560, 400));
    EXPECT_FALSE(update->resizable || update->maximizable);
    EXPECT_TRUE(update->center && update->dark && update->focus);

    // Must stop the test on a wrong count, because the next lines index the first element.
    ASSERT_EQ(context->update_endpoints.size(), 1u);
    EXPECT_TRUE(context->update_endpoints[0].starts_with("https://"));
    EXPECT_TRUE(context->update_endpoints[0].ends_with("/launcher-updates/latest.json"));
    // The shipped placeholders fail closed: a reserved host that never resolves and no key. A release build
    // sets the real ones (ORVAN_UPDATE_ENDPOINT, ORVAN_UPDATE_PUBKEY).
    EXPECT_TRUE(context->update_endpoints[0].starts_with("https://updates.orvan.invalid/"));
    EXPECT_EQ(context->update_pubkey, "");
}

TEST(AppContext, MalformedConfigurationsAreRefusedWithTheReason) {
    // Each document gets past the checks before the one it is meant to fail. The fourth has an
    // identity but no app section, so it reaches the search for main with no windows. The one with
    // only a url is refused for its missing label first, since windows are read before that
    // search. "#12345" has six characters, and a colour needs seven or nine.
    const std::pair<const char*, const char*> cases[] = {
        {"not json", "the configuration is not a JSON object"},
        {"[]", "the configuration is not a JSON object"},
        {R"({"productName":"P","version":"1.0.0"})", "the configuration lacks the product name, version or identifier"},
        {R"({"productName":"P","version":"1","identifier":"i"})", "the configuration has no window main"},
        {R"({"productName":"P","version":"1","identifier":"i","app":{"windows":[{"label":"main","url":"a.html","width":"wide"}]}})",
         "the configuration's \"width\" has the wrong type"},
        {R"({"productName":"P","version":"1","identifier":"i","app":{"windows":[{"url":"a.html"}]}})",
         "a window needs a label and a url"},
        {R"({"productName":"P","version":"1","identifier":"i","app":{"windows":[{"label":"main","url":"a","backgroundColor":"#12345"}]}})",
         "the colour \"#12345\" is not #rrggbb or #rrggbbaa"},
        {R"({"productName":"P","version":"1","identifier":"i","app":{"windows":[{"label":"main","url":"a","width":0}]}})",
         "the window main has no size"},
    };
    for (const auto& [text, reason] : cases) {
        auto context = host::parse_app_context(text);
        ASSERT_FALSE(context) << text;
        // Compares the whole text, so rewording a message in the parser means changing it here
        // too.
        EXPECT_EQ(context.error(), reason) << text;
    }
}

// Both capabilities name a window, but only the first is local, so "remote" gets nothing. "Main"
// shows that labels are matched with letter case.
TEST(AppContext, OnlyLocalCapabilitiesGiveWindowsTheBridge) {
    auto context = host::parse_app_context(R"({"productName":"P","version":"1","identifier":"i",
        "app":{"windows":[{"label":"main","url":"a.html","backgroundColor":"#0a0b0c80"}],
               "security":{"capabilities":[{"windows":["main"],"local":true},{"windows":["remote"],"local":false}]}}})");
    ASSERT_TRUE(context) << context.error();
    EXPECT_TRUE(host::window_has_bridge(*context, "main"));
    EXPECT_FALSE(host::window_has_bridge(*context, "remote"));
    EXPECT_FALSE(host::window_has_bridge(*context, "Main"));
    // The eight-digit form sets alpha as well: 0a, 0b, 0c and 80 in hexadecimal are 10, 11, 12 and
    // 128.
    EXPECT_EQ(context->windows[0].background, (std::array<std::uint8_t, 4>{10, 11, 12, 128}));
}

} // namespace
