#include "online/tavrine_events.hpp"

#include "util/text.hpp"

#include "standin.hpp"
#include "online/tavrine_account.hpp"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

using namespace tavrine;
using namespace std::chrono_literals;
using testing_support::Standin;

namespace {

// One buffer takes the pieces in order, so a block begun in one piece can be completed by a later
// one. Text still waiting after the last piece is dropped with the buffer.
std::vector<TavrineEvent> push_pieces(const std::vector<std::string>& pieces) {
    EventBuffer buffer;
    std::vector<TavrineEvent> events;
    for (const auto& piece : pieces) {
        auto got = buffer.push(piece);
        events.insert(events.end(), got.begin(), got.end());
    }
    return events;
}

// Gives one JSON line per event, so a whole list compares as one string and an empty string means
// that no event came out.
std::string describe(const std::vector<TavrineEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        out += e.serialize().dump() + "\n";
        // The text form is built separately from the JSON value, so both are compared here for
        // every event that passes through.
        EXPECT_EQ(nlohmann::ordered_json::parse(e.serialize_text()), e.serialize());
    }
    return out;
}

} // namespace

TEST(EventBuffer, BlocksCutTheSameWholeByteByByteAndAtEverySplit) {
    struct Case {
        std::string name;
        std::string stream;
        std::string expected;
    };
    // Data that is not JSON becomes null, so "1\r2" gives null. With CR CR LF only one CR belongs
    // to the line end; the other stays in the data as JSON white space, and "1\r" still reads as
    // 1. The zero-byte case passes its length, 11, because the literal would otherwise end at the
    // zero byte.
    std::vector<Case> cases = {
        {"named event with an object", "event: friend_request\ndata: {\"id\":3,\"b\":[1]}\n\n",
         "{\"event\":\"friend_request\",\"data\":{\"id\":3,\"b\":[1]}}\n"},
        {"plain words", "data: hello there\n\n", "{\"event\":\"message\",\"data\":null}\n"},
        {"array over two data lines", "data: [1,\ndata: 2]\n\n", "{\"event\":\"message\",\"data\":[1,2]}\n"},
        {"one space dropped, a second kept", "data:  \"a\"\n\ndata:\"b\"\n\n",
         "{\"event\":\"message\",\"data\":\"a\"}\n{\"event\":\"message\",\"data\":\"b\"}\n"},
        {"comments and names only send nothing", ": ping\n\nevent: x\n\nevent\ndata\n\n", ""},
        {"later event line wins, trimmed", "event: a\nevent:  b \nid: 7\ndata: 1\n\n", "{\"event\":\"b\",\"data\":1}\n"},
        {"empty name", "event:\ndata: 2\n\n", "{\"event\":\"\",\"data\":2}\n"},
        {"CR LF line ends", "event: p\r\ndata: {\"a\":\"\xc3\xa9\"}\r\n\r\n", "{\"event\":\"p\",\"data\":{\"a\":\"\xc3\xa9\"}}\n"},
        {"lone CR is no line end", "data: 1\r2\n\n", "{\"event\":\"message\",\"data\":null}\n"},
        {"CR CR LF loses one CR however it is split", "data: 1\r\r\n\ndata: 2\n\n",
         "{\"event\":\"message\",\"data\":1}\n{\"event\":\"message\",\"data\":2}\n"},
        {"three blocks, the rest waits", "data: 1\n\ndata: 2\n\ndata: 3\n\ndata: 4\n",
         "{\"event\":\"message\",\"data\":1}\n{\"event\":\"message\",\"data\":2}\n{\"event\":\"message\",\"data\":3}\n"},
        {"multi-byte characters", "event: \xe2\x98\x83\ndata: \"\xf0\x9f\x8e\xae\"\n\n",
         "{\"event\":\"\xe2\x98\x83\",\"data\":\"\xf0\x9f\x8e\xae\"}\n"},
        {"a zero byte ends no JSON", std::string("data: 0\0`\n\n", 11), "{\"event\":\"message\",\"data\":null}\n"},
        {"invalid bytes become U+FFFD", "data: \"a\xff\"\n\n", "{\"event\":\"message\",\"data\":\"a\xef\xbf\xbd\"}\n"},
    };
    // The way the text is divided must not matter: a cut may fall inside a line end, a field name
    // or a multi-byte character.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(push_pieces({c.stream})), c.expected) << c.name << " whole";
        std::vector<std::string> bytes;
        for (char ch : c.stream) bytes.emplace_back(1, ch);
        EXPECT_EQ(describe(push_pieces(bytes)), c.expected) << c.name << " byte by byte";
        // Starts at 1 and stops before the size, so neither piece is empty: the 9 bytes of "data:
        // 1\n\n" would be split at 1 to 8.
        for (std::size_t split = 1; split < c.stream.size(); ++split)
            EXPECT_EQ(describe(push_pieces({c.stream.substr(0, split), c.stream.substr(split)})), c.expected)
                << c.name << " split at " << split;
    }
}

// Of the 16 bytes pushed, the first 9 form a finished block and leave the buffer; the 7 of "data:
// 2" stay. Had clear() kept them, the blank line pushed next would complete a second event.
TEST(EventBuffer, HoldsOnlyTextNotYetCut) {
    EventBuffer buffer;
    EXPECT_TRUE(buffer.push("data: 1\n\ndata: 2").size() == 1);
    EXPECT_EQ(buffer.size(), 7u);
    buffer.clear();
    EXPECT_TRUE(buffer.push("\n\n").empty());
    EXPECT_EQ(buffer.size(), 0u);
}

// Returning false ends the cutting after the block just handed over. That block is gone from the
// buffer, while the rest stays and is not lost.
TEST(EventBuffer, AHandlerThatStopsLeavesTheLaterBlocksForTheNextPiece) {
    EventBuffer buffer;
    std::vector<std::string> seen;
    auto first_only = [&](std::string_view event, std::string_view data) {
        seen.push_back(std::string(event) + "=" + std::string(data));
        return false;
    };
    buffer.push_each("event: a\ndata: 1\n\n: note\n\ndata: [2,\ndata: 3]\n\ndata: 4", first_only);
    EXPECT_EQ(seen, std::vector<std::string>{"a=1"});
    // The blank line completes "data: 4", and the same push also cuts the blocks left behind. The
    // note yields no event, and the two data lines are joined by a line feed.
    auto events = buffer.push("\n\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (TavrineEvent{"message", "[2,\n3]"}));
    EXPECT_EQ(events[1], (TavrineEvent{"message", "4"}));
    EXPECT_EQ(buffer.size(), 0u);
}

// The name is escaped like any JSON string, but the data goes in as text that is already JSON,
// with only the space around it trimmed.
TEST(EventBuffer, EventTextIsWhatTheJsonWriterWouldMake) {
    const std::pair<std::string, std::string> cases[] = {
        {"presence", R"({"id":1})"},
        {"", "null"},
        {"say \"hi\"", " [1] "},
        {"back\\slash", "2"},
        {"tab\there\x01\x7f", "\"s\""},
        {"caf\xc3\xa9", "{}"},
        {"bad \xff byte", "true"},
    };
    for (const auto& [event, data] : cases) {
        // The false keeps UTF-8 characters unescaped, and the replace handler turns the invalid
        // byte into U+FFFD where the writer would otherwise throw.
        std::string expected = R"({"event":)" +
                               nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                               R"(,"data":)" + std::string(util::trim_unicode_space(data)) + "}";
        // Starts with text in it to show that the function appends and does not overwrite.
        std::string out = "kept:";
        append_event_json(out, event, data);
        EXPECT_EQ(out, "kept:" + expected) << event;
    }
}

namespace {

// The events loop against the stand-in, with the pages' events recorded and the waits recorded instead of slept.
class EventsFixture : public ::testing::Test {
protected:
    Standin standin;
    Tavrine client;
    Identity identity;
    // Atomic because the loop threads read it while a test changes it.
    std::atomic<std::uint64_t> generation{1};
    // Held by the callbacks while they record and by wait_for while it checks.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> emitted;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::thread> threads;
    // Runs on the loop's thread with the number of waits so far, so a test can change the
    // generation at a chosen wait.
    std::function<void(std::size_t wait_count)> on_wait = [](std::size_t) {};

    void SetUp() override {
        identity.key_seed.fill(9);
        identity.xuid = 0xE000000000000001ull;
        identity.machine_id = {2, 0, 0, 0, 0, 1};
        http::Limits requests;
        requests.total = 15s;
        http::Limits events;
        events.idle_read = 60s;
        init_tavrine_with(client, http::make_curl_client(requests), http::make_curl_client(events), standin.url());
        // With e-mail codes off, the account can be created below without passing one.
        standin.control("/control/settings", {{"email_codes", false}});
        ASSERT_TRUE(verify(client, identity, "create", "e@example.test", std::nullopt, std::string("Eve"), std::nullopt));
        // Drops the requests of the set-up, so the logged paths begin with the loop's own.
        standin.clear_log();
    }

    void TearDown() override {
        // Moves the generation past the numbers the tests use, so that a loop still running sees a
        // mismatch and returns. Without this the joins below could wait forever.
        generation += 100;
        for (auto& t : threads) t.join();
    }

    EventsEnvironment environment() {
        return EventsEnvironment{
            .client = client,
            .generation_now = [this] { return generation.load(); },
            .load_credentials = [this]() -> std::expected<Credentials, TavrineError> { return Credentials{identity, "Eve"}; },
            .emit =
                [this](std::string_view event, std::string_view payload) {
                    std::lock_guard lock(mutex);
                    emitted.push_back(std::string(event) + " " + std::string(payload));
                    changed.notify_all();
                },
            .sleep =
                [this](std::chrono::milliseconds wait) {
                    std::size_t count;
                    {
                        std::lock_guard lock(mutex);
                        waits.push_back(wait);
                        count = waits.size();
                        changed.notify_all();
                    }
                    // Called after the lock is released, so a hook could take the mutex itself.
                    on_wait(count);
                    // A short real pause in place of the requested one: a recorded wait of 60 s
                    // costs about 5 ms.
                    std::this_thread::sleep_for(5ms);
                },
        };
    }

    void start(std::uint64_t gen) {
        threads.emplace_back([this, gen] {
            auto env = environment();
            run_events_loop(env, gen);
        });
    }

    // Waits (up to 20 s) until `ready` holds for what was emitted and waited.
    bool wait_for(const std::function<bool()>& ready) {
        // The condition is checked with the mutex held, so it can read emitted and waits but must
        // not lock again. The result is false when the time runs out.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, ready);
    }

    // Takes no lock, because conditions given to wait_for call it while the mutex is already held.
    std::size_t count(const std::string& line) {
        return static_cast<std::size_t>(std::ranges::count(emitted, line));
    }
};

const std::string CONNECTED = R"(tavrine-events-state {"connected":true})";
const std::string DISCONNECTED = R"(tavrine-events-state {"connected":false})";

} // namespace

TEST_F(EventsFixture, RelaysEventsAndReconnectsTwoSecondsAfterAClose) {
    start(1);
    ASSERT_TRUE(wait_for([&] { return count(CONNECTED) == 1; }));
    standin.control("/control/event", {{"gamertag", "Eve"}, {"event", "presence"}, {"data", {{"id", 2}, {"availability", "away"}}}});
    ASSERT_TRUE(wait_for([&] { return emitted.size() == 2; }));
    // The data's keys come out sorted, availability before id, although they are listed the other
    // way round above.
    EXPECT_EQ(emitted[1], R"(tavrine-event {"event":"presence","data":{"availability":"away","id":2}})");
    standin.control("/control/close-streams");
    ASSERT_TRUE(wait_for([&] { return count(CONNECTED) == 2; }));
    EXPECT_EQ(emitted[2], DISCONNECTED);
    // A stream that had been connected and then closes costs one wait of 2 s, not the 4 s of a
    // failed attempt.
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{2s});
    // The held token was used: no new session.
    EXPECT_EQ(standin.logged_paths(), (std::vector<std::string>{"/v1/events", "/v1/events"}));
}

TEST_F(EventsFixture, RefusedTokenOpensOneNewSessionAndASecond401IsAFailedAttempt) {
    standin.control("/control/revoke-tokens");
    start(1);
    ASSERT_TRUE(wait_for([&] { return count(CONNECTED) == 1; }));
    EXPECT_EQ(standin.logged_paths(),
              (std::vector<std::string>{"/v1/events", "/v1/auth/challenge", "/v1/auth/session", "/v1/events"}));
    generation = 2;
    ASSERT_TRUE(wait_for([&] { return true; }));

    standin.clear_log();
    // The first 401 makes the loop open a new session, and the second meets the request with the
    // new token. That ends the attempt as failed, with the 4 s wait and no further session.
    standin.control("/control/fault", {{"path", "/v1/events"}, {"status", 401}, {"body", "no"}, {"times", 2}});
    on_wait = [this](std::size_t) { generation = 4; };
    start(2);
    ASSERT_TRUE(wait_for([&] { return waits.size() == 1; }));
    EXPECT_EQ(waits[0], 4s);
    EXPECT_EQ(standin.logged_paths(),
              (std::vector<std::string>{"/v1/events", "/v1/auth/challenge", "/v1/auth/session", "/v1/events"}));
}

TEST_F(EventsFixture, FailedAttemptsWaitLongerUpToSixtySeconds) {
    standin.control("/control/fault", {{"path", "/v1/events"}, {"status", 503}, {"body", "busy"}, {"times", 100}});
    // The wait doubles from 4 s: 8, 16, 32, and then 64 is held at 60. The generation changes
    // during the sixth wait, well before the 100 faults run out.
    on_wait = [this](std::size_t n) {
        if (n == 6) generation = 2;
    };
    start(1);
    ASSERT_TRUE(wait_for([&] { return waits.size() == 6; }));
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{4s, 8s, 16s, 32s, 60s, 60s}));
    EXPECT_TRUE(emitted.empty()); // failed attempts are not reported to the pages
}

TEST_F(EventsFixture, NothingIsSentAfterAStopAndTheStreamEnds) {
    start(1);
    ASSERT_TRUE(wait_for([&] { return count(CONNECTED) == 1; }));
    // Changed before the event is sent, so the loop must drop that event. It does not report a
    // disconnect either: the first connected line stays the only one.
    generation = 2;
    standin.control("/control/event", {{"gamertag", "Eve"}, {"event", "friend_request"}, {"data", {{"id", 5}}}});
    for (auto& t : threads) t.join(); // the loop ends without waiting for the stream to close
    // The threads are already joined, and joining them again in TearDown would throw.
    threads.clear();
    EXPECT_EQ(emitted, std::vector<std::string>{CONNECTED});
    EXPECT_TRUE(waits.empty());
}

TEST_F(EventsFixture, StartingTwiceLeavesOneStream) {
    start(1);
    ASSERT_TRUE(wait_for([&] { return count(CONNECTED) == 1; }));
    generation = 2;
    start(2);
    ASSERT_TRUE(wait_for([&] { return count(CONNECTED) == 2; }));
    // Returns only when the first loop has ended, which the higher generation brings about.
    threads.front().join();
    threads.erase(threads.begin());
    // The server may notice the closed stream a little later, so it is asked up to 100 times, 50
    // ms apart, about 5 s in all.
    for (int i = 0; i < 100 && standin.get("/control/streams") != 1; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(standin.get("/control/streams"), 1);
    standin.control("/control/event", {{"gamertag", "Eve"}, {"event", "invitation"}, {"data", {{"id", 1}}}});
    ASSERT_TRUE(wait_for([&] { return emitted.size() == 3; }));
    EXPECT_EQ(count(R"(tavrine-event {"event":"invitation","data":{"id":1}})"), 1u);
}

// The body is 1,100,006 bytes of one data line with no blank line, so no block can be cut and the
// text piles up. The loop has reported a connection by then, yet it waits 4 s as after a failure.
TEST_F(EventsFixture, AnOverfullBufferFailsTheStream) {
    standin.control("/control/fault",
                    {{"path", "/v1/events"}, {"status", 200}, {"body", "data: " + std::string(1100000, 'x')}});
    on_wait = [this](std::size_t) { generation = 2; };
    start(1);
    ASSERT_TRUE(wait_for([&] { return waits.size() == 1; }));
    EXPECT_EQ(waits[0], 4s);
    EXPECT_EQ(emitted, (std::vector<std::string>{CONNECTED, DISCONNECTED}));
}
