#include "app/commands.hpp"

#include "fake_host.hpp"
#include "online/identity.hpp"
#include "standin.hpp"
#include "temp_env.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using testing_support::FakeHost;
using testing_support::ScopedEnv;
using testing_support::Standin;
using testing_support::TempDir;

lib::Args args(nlohmann::ordered_json values) { return lib::Args{"test", std::move(values)}; }

// Joins outcome and value in one text, such as "ok null" or "err {...}", so that a single
// comparison covers both.
std::string answer_text(const lib::Answer& answer) { return (answer ? "ok " : "err ") + (answer ? *answer : answer.error()).dump(); }

// An application whose per-user folder, saves and service are the test's own.
struct AppSetup {
    // The order of these members matters. They are destroyed from last to first: the application
    // goes before the host and the service it uses, and the folder goes last.
    TempDir home;
    ScopedEnv env;
    Standin standin;
    FakeHost host;
    std::unique_ptr<lib::App> app;

    AppSetup() {
        // The environment is set before the application is made, so that it finds the test's
        // folders and service and not the user's own.
        env.set("HOME", home.path().string());
        env.set("XDG_DATA_HOME", (home.path() / "data").string());
        env.set("TAVRINE_API_URL", standin.url());
        env.unset("http_proxy");
        env.unset("HTTP_PROXY");
        app = std::make_unique<lib::App>(host);
    }
    // Has to match the folder the commands work out from HOME, or own_key would create a second
    // identity elsewhere.
    std::filesystem::path saves() const { return home.path() / "Documents/Games Saves/Stonereach3-Orvan"; }
    std::optional<std::string> token() const { return tavrine::held_token(app->states.tavrine); }
    std::string own_key() { return tavrine::load_or_create_identity(saves())->public_key().value(); }
    // Leaves the application signed in as "Ann". With e-mail codes off, the service accepts a null
    // code. The function returns void because the ASSERT macros need that.
    void create_account() {
        standin.control("/control/settings", {{"email_codes", false}});
        auto view = lib::cmd_tavrine_verify(*app, args({{"purpose", "create"}, {"email", "a@example.test"}, {"code", nullptr},
                                                         {"gamertag", " Ann "}, {"language", nullptr}}));
        ASSERT_TRUE(view) << view.error().dump();
        ASSERT_TRUE(token());
    }
};

} // namespace

TEST(TavrineCommands, RemovingADeviceDropsTheTokenOnlyForTheOwnKeyAfterSuccess) {
    // One removal: which key is sent, whether the service refuses it, and whether the token must
    // survive.
    struct Case {
        std::string name;
        bool own;
        std::string key_change; // applied to the own key
        bool refuse;
        bool token_kept;
    };
    // Only the first row may lose the token: the key is exactly the own one and the service
    // agrees.
    std::vector<Case> cases = {
        {"own key", true, "", false, false},
        {"own key refused", true, "", true, true},
        {"own key in lower case", true, "lower", false, true},
        {"own key with a blank", true, "blank", false, true},
    };
    for (const auto& c : cases) {
        // Built anew for each row, since a removal changes both the account and the held token.
        AppSetup setup;
        setup.create_account();
        std::string key = setup.own_key();
        if (c.key_change == "lower") std::ranges::transform(key, key.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (c.key_change == "blank") key = " " + key;
        if (c.refuse || !c.key_change.empty())
            setup.standin.control("/control/fault", {{"path", "/v1/account/devices/remove"}, {"status", c.refuse ? 503 : 200}, {"body", "{}"}});
        auto before = setup.token();
        auto answer = lib::cmd_tavrine_remove_device(*setup.app, args({{"publicKey", key}}));
        EXPECT_EQ(answer_text(answer).substr(0, 2), c.refuse ? "er" : "ok") << c.name;
        EXPECT_EQ(setup.token().has_value(), c.token_kept) << c.name;
        if (c.token_kept) {
            // The very same token, not just some token: a new sign-in in between would show here.
            EXPECT_EQ(setup.token(), before) << c.name;
        }
        auto log = setup.standin.log();
        // The key is sent exactly as the page gave it, blank and letter case included.
        EXPECT_EQ(log.back()["body"]["public_key"], key) << c.name;
    }
}

TEST(TavrineCommands, DeleteDropsTheTokenOnlyAfterSuccessAndSignInTrims) {
    AppSetup setup;
    setup.create_account();
    // The refusal comes first, while there is still an account, to show that a failed deletion
    // leaves the token in place.
    setup.standin.control("/control/fault", {{"path", "/v1/account/delete"}, {"status", 400}, {"body", R"({"error":"bad_code"})"}});
    EXPECT_FALSE(lib::cmd_tavrine_delete(*setup.app, args({{"code", " 123456 "}})));
    EXPECT_TRUE(setup.token());
    EXPECT_EQ(setup.standin.log().back()["body"], (nlohmann::json{{"code", "123456"}}));
    // A null code must leave the key out of the body, which the service then sees as {}.
    auto deleted = lib::cmd_tavrine_delete(*setup.app, args({{"code", nullptr}}));
    EXPECT_EQ(answer_text(deleted), "ok null");
    EXPECT_EQ(setup.standin.log().back()["body"], nlohmann::json::object());
    EXPECT_FALSE(setup.token());

    // The account is gone, so signing in is refused; the test needs only the refusal's full shape
    // and the trimmed name that was sent.
    auto signed_in = lib::cmd_tavrine_sign_in(*setup.app, args({{"gamertag", "  Ann  "}}));
    EXPECT_EQ(answer_text(signed_in), R"(err {"status":404,"error":"no_account","message":"This device has no account.","retryIn":null,"attemptsLeft":null})");
    EXPECT_EQ(setup.standin.log().back()["body"]["gamertag"], "Ann");
}

TEST(TavrineCommands, JoinRoomWritesTheCodeAloneAfterItsChecks) {
    AppSetup setup;
    // No account is created here, so nothing else has made the saves folder yet.
    std::filesystem::create_directories(setup.saves());
    auto join = [&](const std::string& code) { return answer_text(lib::cmd_join_room(*setup.app, args({{"code", code}}))); };
    // No game runs yet, but the code's shape is checked first and decides the error.
    EXPECT_EQ(join("abc"), R"(err {"kind":"startFailed","detail":"not a room code: abc"})");
    EXPECT_EQ(join("aB3-xyz9"), R"(err {"kind":"startFailed","detail":"the game is not running"})");
    setup.app->states.game_process->store(true);
    // Each fails for one reason: 7 characters, 17 characters, an underscore, a space, and a letter
    // outside ASCII.
    for (std::string bad : {"1234567", "12345678901234567", "abc_defgh", "abc defgh", "abcdefg\xc3\xa9"})
        EXPECT_EQ(join(bad), R"(err {"kind":"startFailed","detail":"not a room code: )" + bad + "\"}") << bad;
    EXPECT_EQ(join("aB3-xyz9"), "ok null");
    EXPECT_EQ(testing_support::read_file(setup.saves() / "tavrine-join-request.txt"), "aB3-xyz9");
    // The longest accepted code, 16 characters, replaces the earlier one whole.
    EXPECT_EQ(join("ROOM-0123456789A"), "ok null");
    EXPECT_EQ(testing_support::read_file(setup.saves() / "tavrine-join-request.txt"), "ROOM-0123456789A");
    // The code alone: the lock that orders joins stays in the per-user folder, never travelling with a move.
    for (auto& entry : std::filesystem::directory_iterator(setup.saves()))
        EXPECT_EQ(entry.path().filename().string(), "tavrine-join-request.txt");
}

TEST(TavrineCommands, EventsStartAndStopThroughTheApplication) {
    AppSetup setup;
    setup.create_account();
    lib::cmd_tavrine_events_start(*setup.app, args({}));
    ASSERT_TRUE(setup.host.wait_events(1));
    setup.standin.control("/control/event", {{"gamertag", "Ann"}, {"event", "invitation"}, {"data", {{"id", 4}}}});
    ASSERT_TRUE(setup.host.wait_events(2));
    lib::cmd_tavrine_events_stop(*setup.app, args({}));
    // The channel runs on its own thread and may still add events after the stop, so the list is
    // read under the host's mutex. Later entries do not disturb the first two.
    std::lock_guard lock(setup.host.mutex);
    EXPECT_EQ(setup.host.events[0].first, "tavrine-events-state");
    EXPECT_EQ(setup.host.events[0].second, R"({"connected":true})");
    EXPECT_EQ(setup.host.events[1].first, "tavrine-event");
    EXPECT_EQ(setup.host.events[1].second, R"({"event":"invitation","data":{"id":4}})");
}
