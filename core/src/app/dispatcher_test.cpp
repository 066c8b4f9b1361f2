/*
 * Drives the command dispatcher against hosts without windows and compares its replies as JSON
 * text. One table of calls is run through both dispatch and answer_here, so the two routes have to
 * give the same answers; the other tests cover the thread a command runs on, the nesting bound,
 * the command table, state held in the App and encode_answer by itself. Calls through dispatch go
 * by way of a helper that turns the callback into a blocking wait, which makes sync and async
 * commands look alike. The fixture builds a new host and App for each test, so state set by one
 * does not reach the next.
 */
#include "app/dispatcher.hpp"

#include "fake_host.hpp"

#include <future>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

namespace {

using lib::Json;

// Waits on a future for the reply. The callback refers to the local promise, so the function must
// stay here until the answer has arrived; a command that never responded would hang the test
// instead of failing it.
lib::Reply call(lib::App& app, const std::string& cmd, std::optional<Json> payload) {
    std::promise<lib::Reply> answered;
    auto reply = answered.get_future();
    lib::dispatch(app, lib::Request{cmd, std::move(payload), [&](lib::Reply r) { answered.set_value(r); }});
    return reply.get();
}

// One call with its expected reply. `answer` is the complete JSON text: a plain string keeps its
// own quotation marks and escapes, and the key order and spacing of an object count too.
struct Case {
    const char* cmd;
    const char* args; // JSON text; nullptr for a raw-bytes payload
    bool ok;
    const char* answer;
};

class DispatcherTest : public ::testing::Test {
protected:
    // Declared before `app`, which is constructed from it: members are built in this order and
    // destroyed in reverse, so the host is there for the App's whole life.
    testing_support::FakeHost host;
    lib::App app{host};
};

// Calls with their exact answers, for dispatch and answer_here alike.
const std::vector<Case>& answer_cases() {
    // Static, so the returned reference stays valid after the call; the list is built on the first
    // call and shared by both tests that walk it.
    static const std::vector<Case> cases = {
        // Names match exactly: case, blanks and prefixes are not forgiven.
        {"Load_settings", "{}", false, R"("Command Load_settings not found")"},
        {"tavrine_server ", "{}", false, R"("Command tavrine_server  not found")"},
        {"tavrine", "{}", false, R"("Command tavrine not found")"},
        {"", "{}", false, R"("Command  not found")"},
        // Missing required keys are refused before the command runs.
        {"check_game_folder", "{}", false,
         R"("invalid args `path` for command `check_game_folder`: command check_game_folder missing required key path")"},
        {"tavrine_friends", R"({"path":"/v1/friends"})", false,
         R"("invalid args `body` for command `tavrine_friends`: command tavrine_friends missing required key body")"},
        // Wrong types name what was found and what was expected.
        {"change_saves_folder", R"({"folder":"/x","replace":null})", false,
         R"("invalid args `replace` for command `change_saves_folder`: invalid type: null, expected a boolean")"},
        {"change_saves_folder", R"({"folder":"/x","replace":"yes"})", false,
         R"("invalid args `replace` for command `change_saves_folder`: invalid type: string \"yes\", expected a boolean")"},
        {"check_game_folder", R"({"path":5})", false,
         R"("invalid args `path` for command `check_game_folder`: invalid type: integer `5`, expected a string")"},
        {"check_game_folder", R"({"path":-1.5})", false,
         R"("invalid args `path` for command `check_game_folder`: invalid type: floating point `-1.5`, expected a string")"},
        {"check_game_folder", R"({"path":2.0})", false,
         R"("invalid args `path` for command `check_game_folder`: invalid type: floating point `2.0`, expected a string")"},
        {"check_game_folder", R"({"path":true})", false,
         R"("invalid args `path` for command `check_game_folder`: invalid type: boolean `true`, expected a string")"},
        {"check_game_folder", R"({"path":["a"]})", false,
         R"("invalid args `path` for command `check_game_folder`: invalid type: sequence, expected a string")"},
        {"check_game_folder", R"({"path":{}})", false,
         R"("invalid args `path` for command `check_game_folder`: invalid type: map, expected a string")"},
        {"create_diagnostic", R"({"leftOut":"x","gameOutput":[]})", false,
         R"("invalid args `leftOut` for command `create_diagnostic`: invalid type: string \"x\", expected a sequence")"},
        {"create_diagnostic", R"({"leftOut":["a",1],"gameOutput":[]})", false,
         R"("invalid args `leftOut` for command `create_diagnostic`: invalid type: integer `1`, expected a string")"},
        // Arguments are read in table order: the first failing one is reported.
        {"tavrine_web_link_answer", R"({"allow":1})", false,
         R"("invalid args `code` for command `tavrine_web_link_answer`: command tavrine_web_link_answer missing required key code")"},
        {"launch_game", R"({"joinCode":7})", false,
         R"("invalid args `joinCode` for command `launch_game`: invalid type: integer `7`, expected a string")"},
        // Arguments that are not an object have no keys.
        {"open_notice_link", "[1]", false,
         R"("invalid args `url` for command `open_notice_link`: command open_notice_link missing required key url")"},
        // A raw-bytes payload has no keys to read.
        {"open_tavrine_blog", nullptr, false,
         R"("invalid args `language` for command `open_tavrine_blog`: command open_tavrine_blog expected a value for key language but the IPC call used a bytes payload")"},
        // Optional arguments accept null and absence; extra keys change nothing.
        // A build without the service's address fails closed, before any name lookup.
        {"tavrine_status", "{}", false,
         R"({"status":0,"error":"network","message":"the service's address is not set in this build: https://api.tavrine.invalid/v1/status","retryIn":null,"attemptsLeft":null})"},
        {"get_achievements", R"({"gameFolder":null,"uiLocale":"en","extra":1})", true, R"({"status":"noGame"})"},
        {"tavrine_friends", R"({"path":"/v1/Friends","body":null})", false,
         R"({"status":0,"error":"bad_request","message":"not a friends request: /v1/Friends","retryIn":null,"attemptsLeft":null})"},
        {"tavrine_server", R"({"anything":[1,2]})", true,
         R"({"dev":false,"choice":"production","url":"https://api.tavrine.invalid","site":"https://tavrine.invalid"})"},
        {"tavrine_server_set", R"({"choice":"dev"})", false,
         R"("only the development launcher chooses its Tavrine server")"},
        {"tavrine_server_set", "{}", false,
         R"("invalid args `choice` for command `tavrine_server_set`: command tavrine_server_set missing required key choice")"},
        {"update_state", "{}", true, "null"},
        {"open_tavrine_site", nullptr, true, "null"},
    };
    return cases;
}

// A null `args` becomes an absent payload, which is not the same as "{}": a missing required key
// is refused with "missing required key" for an empty object, but with the bytes-payload text when
// there is no JSON at all.
std::optional<Json> payload_of(const Case& c) {
    if (!c.args) return std::nullopt;
    return Json::parse(c.args);
}

// Takes the callback route. EXPECT lets the loop go on after a mismatch, so the command and its
// arguments are printed to tell which case failed.
TEST_F(DispatcherTest, AnswersAndRefusalsMatchTheirExactTexts) {
    for (const auto& c : answer_cases()) {
        auto reply = call(app, c.cmd, payload_of(c));
        EXPECT_EQ(reply.ok, c.ok) << c.cmd << " " << (c.args ? c.args : "<bytes>");
        EXPECT_EQ(reply.json, c.answer) << c.cmd << " " << (c.args ? c.args : "<bytes>");
    }
}

// Takes the direct route with the same table, unknown names included: those must come back as a
// rejection with the same "not found" text, not as a missing reply.
TEST_F(DispatcherTest, AnsweringOnTheCallingThreadGivesTheSameAnswers) {
    for (const auto& c : answer_cases()) {
        auto reply = lib::answer_here(app, c.cmd, payload_of(c));
        EXPECT_EQ(reply.ok, c.ok) << c.cmd << " " << (c.args ? c.args : "<bytes>");
        EXPECT_EQ(reply.json, c.answer) << c.cmd << " " << (c.args ? c.args : "<bytes>");
    }
}

// A host that notes on which thread its dialogs were asked for.
class ThreadNotingHost final : public lib::Host {
public:
    // Filled in call order and without a lock. The test waits for each command's reply before it
    // starts the next one or reads the list, so the calls do not overlap.
    std::vector<std::thread::id> dialog_threads;
    void emit(std::string_view, std::string_view) override {}
    std::expected<void, std::string> open(std::string_view) override { return {}; }
    std::expected<void, std::string> reveal(const std::filesystem::path&) override { return {}; }
    // Answers as a cancelled dialog, so the command finishes at once without a chosen folder.
    std::optional<std::filesystem::path> dialog(const lib::DialogRequest&) override {
        dialog_threads.push_back(std::this_thread::get_id());
        return std::nullopt;
    }
    std::expected<void, std::string> window(std::string_view, lib::WindowOp) override { return {}; }
    lib::WindowState window_state(std::string_view) override { return {}; }
};

TEST(AnswerHere, AnAsyncCommandRunsOnTheCallingThreadNotOnAWorker) {
    ThreadNotingHost host;
    lib::App app(host);
    // Only an async command can tell the two routes apart, since a sync one is answered before
    // dispatch returns. The test stops here if the table's mode ever changes.
    ASSERT_EQ(lib::find_command("pick_game_folder")->mode, lib::Mode::Async);
    auto here = lib::answer_here(app, "pick_game_folder", Json::object());
    EXPECT_TRUE(here.ok) << here.json;
    EXPECT_EQ(here.json, "null"); // a cancelled dialog
    call(app, "pick_game_folder", Json::object());
    // Stops the test when a dialog is missing, because the next lines index both entries: 0 comes
    // from answer_here, 1 from dispatch.
    ASSERT_EQ(host.dialog_threads.size(), 2u);
    EXPECT_EQ(host.dialog_threads[0], std::this_thread::get_id());
    EXPECT_NE(host.dialog_threads[1], std::this_thread::get_id()); // dispatch still hands it to the pool
}

TEST_F(DispatcherTest, AnyJsonArgumentsNestedBeyondTheBoundAreRefusedNotCopied) {
    // Makes `depth` arrays inside one another, counting the empty innermost one: a depth of 3
    // gives [[[]]].
    auto body = [](std::size_t depth) {
        return Json::parse(std::string(depth, '[') + std::string(depth, ']')); // parsed without recursion
    };
    // Copying, comparing or printing 50,000 levels overflowed the stack.
    for (std::size_t depth : {std::size_t{257}, std::size_t{50000}}) {
        // 257 is the first depth over the bound and 50,000 one far beyond it; both must be refused
        // with the same text while the arguments are read.
        auto answer = call(app, "tavrine_friends", Json{{"path", "/v1/friends"}, {"body", body(depth)}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json,
                  R"("invalid args `body` for command `tavrine_friends`: nesting deeper than 256 levels")");
    }
    // Exactly 256 levels are still accepted, counted from the argument's own value and not from
    // the payload object around it. Only the nesting refusal is ruled out here, since the command
    // may still fail for another reason.
    auto within = call(app, "tavrine_friends", Json{{"path", "/v1/friends"}, {"body", body(256)}});
    EXPECT_EQ(within.json.find("nesting"), std::string::npos) << within.json;
}

// A change to the command table that adds, removes or renames an entry, or changes its mode, can
// fail here and has to be matched by these numbers.
TEST_F(DispatcherTest, TableHoldsTheSixtyTwoCommandsOnce) {
    const auto& table = lib::command_table();
    EXPECT_EQ(table.size(), 62u);
    std::set<std::string_view> names;
    size_t sync = 0;
    for (const auto& c : table) {
        // insert reports false for a name that is already in the set, so a duplicate entry fails
        // and is named.
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_GE(c.name.size(), 9u) << c.name;
        EXPECT_LE(c.name.size(), 25u) << c.name;
        if (c.mode == lib::Mode::Sync) ++sync;
    }
    // With 62 entries and two modes, this leaves 51 async commands.
    EXPECT_EQ(sync, 11u);
}

// The counter moves forward on a stop as well as on a start and never goes back: two starts and
// one stop give 3, not 1.
TEST_F(DispatcherTest, EventsGenerationCountsEveryStartAndStop) {
    EXPECT_EQ(call(app, "tavrine_events_start", Json::object()).json, "null");
    EXPECT_EQ(call(app, "tavrine_events_start", Json::object()).json, "null");
    // A second start without a stop in between still counts. The value can be read right away
    // because each call has waited for its reply.
    EXPECT_EQ(app.states.tavrine_events.load(), 2u);
    EXPECT_EQ(call(app, "tavrine_events_stop", Json::object()).json, "null");
    EXPECT_EQ(app.states.tavrine_events.load(), 3u);
}

TEST_F(DispatcherTest, UpdateStateAnswersThePendingUpdateInKeyOrder) {
    // Put straight into the App's state, which is where the command finds it; with nothing pending
    // the same command answers null, as the table of cases expects.
    app.states.update_state.replace(updater::PendingUpdate{"0.6.13", "0.6.14", {"fixes"}, updater::UpdatePhase::Install});
    auto reply = call(app, "update_state", Json::object());
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, R"({"from":"0.6.13","to":"0.6.14","notes":["fixes"],"phase":"install"})");
}

// The byte 0xFF occurs nowhere in valid UTF-8, so the writer refuses the string. The message that
// takes its place must itself be valid JSON, which is why it is parsed before its text is
// searched.
TEST(EncodeAnswer, AValueTheWriterCannotWriteBecomesItsMessage) {
    auto reply = lib::encode_answer(std::unexpected(Json(std::string("bad \xff byte"))));
    EXPECT_FALSE(reply.ok);
    Json message = Json::parse(reply.json);
    ASSERT_TRUE(message.is_string());
    EXPECT_NE(message.get<std::string>().find("invalid UTF-8 byte"), std::string::npos) << reply.json;

    // 0xC3 opens a two-byte character whose second byte is missing. This answer would have
    // resolved, so it shows that a writing failure turns success into a rejection as well.
    auto ok_reply = lib::encode_answer(Json(std::string("\xc3")));
    EXPECT_FALSE(ok_reply.ok);
}

// The keys must come out as they were inserted; sorted by name, "detail" would stand before
// "kind".
TEST(EncodeAnswer, ObjectErrorsArePassedThroughWithTheirKeyOrder) {
    Json error = {{"kind", "stepFailed"}, {"detail", {{"step", "link"}, {"lines", Json::array()}}}};
    auto reply = lib::encode_answer(std::unexpected(error));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, R"({"kind":"stepFailed","detail":{"step":"link","lines":[]}})");
}

// The text has a blank after the comma, and "b" before "a", and an escaped character. Parsing and
// writing it again would drop the blank and could replace the escape, so equality shows that it
// was not rewritten.
TEST(EncodeAnswer, RawJsonTextIsPassedOnUnchanged) {
    auto reply = lib::encode_answer(lib::raw_json(R"({"b":1, "a":"\u00e9"})"));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, R"({"b":1, "a":"\u00e9"})");
    // Other binary values are not JSON text.
    auto other = lib::encode_answer(Json::binary({1, 2}, 7));
    EXPECT_NE(other.json, std::string("\x01\x02", 2));
}

} // namespace
