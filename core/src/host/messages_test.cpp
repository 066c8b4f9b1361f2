/*
 * Checks the message layer without a web view: which addresses are accepted, how dropped files are
 * read, how events are queued, trimmed and batched, and what the injected scripts contain. The
 * address tests are tables of input and expected answer. The event tests drive the buffers as a
 * host would, adding encoded events and taking batches until nothing waits, then parse the batches
 * to compare content and order. One test also holds the project's own quick JSON check against
 * nlohmann's parser.
 */
#include "host/messages.hpp"
#include "util/json_check.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

namespace {

// The refused addresses include near misses of the own origin: a longer host name, a port and a
// user part each differ from it at or before the character after "localhost".
TEST(Origin, OnlyOurOwnOriginAndEmptyDocumentsAreNavigable) {
    const std::pair<const char*, bool> cases[] = {
        {"orvan://localhost/index.html", true},
        {"orvan://localhost", true},
        {"ORVAN://LOCALHOST/update.html", true},
        {"orvan://localhost.example.com/", false},
        {"orvan://localhost:8080/", false},
        {"orvan://user@localhost/", false},
        {"orvan://other/index.html", false},
        {"http://localhost/", false},
        {"file:///etc/passwd", false},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"about:config", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& [uri, allowed] : cases) EXPECT_EQ(host::is_allowed_navigation(uri), allowed) << uri;
    // Empty documents may be navigated to but are not the own origin, so the two checks must not
    // be swapped for each other.
    EXPECT_FALSE(host::is_own_origin("about:blank"));
}

// Schemes match in any case. The own origin is refused here too: its links are not for the system.
TEST(Links, OnlyWebMailAndPhoneLinksGoToTheSystem) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/", true}, {"HTTP://example.com", true}, {"mailto:a@b.c", true},
        {"tel:+123", true},              {"file:///etc/passwd", false}, {"javascript:x", false},
        {"orvan://localhost/", false},   {"ftp://x", false},            {"", false},
    };
    for (const auto& [url, external] : cases) EXPECT_EQ(host::is_external_link(url), external) << url;
}

// Covers both line endings, a last line without one, and percent-decoding: "%25" must become a
// single "%", not be decoded twice. A NUL in the path drops that entry, while skipped lines leave
// the later ones intact.
TEST(UriList, GivesTheLocalPathsOfDroppedFiles) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"file:///home/p/game.iso\r\n", {"/home/p/game.iso"}},
        {"file:///home/p/My%20Games/\r\nfile://localhost/tmp/a%25b\r\n", {"/home/p/My Games/", "/tmp/a%b"}},
        {"# a comment\nhttps://example.com/x\nfile://otherhost/x\nfile:///ok", {"/ok"}},
        {"file:///with%00nul", {}},
        {"FILE:///caps", {"/caps"}},
        {"", {}},
    };
    for (const auto& [text, paths] : cases) EXPECT_EQ(host::parse_uri_list(text), paths) << text;
}

TEST(Events, BatchesAreJsonArraysThatKeepPayloadKeyOrder) {
    host::PageEvents page;
    page.add(host::encode_event("game-output", R"({"stream":"stdout","line":"a\"b"})"));
    page.add(host::encode_event("game-restart", "null"));
    // The quote in this name forces the escaping route of the encoder; the other two names are
    // quoted as they are.
    page.add(host::encode_event("odd\"name", R"({"z":1,"a":2})"));
    // The ordered parser is needed here: the plain one sorts keys, and "z" before "a" could not be
    // checked.
    auto batch = nlohmann::ordered_json::parse(page.take_batch());
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0][0], "game-output");
    EXPECT_EQ(batch[0][1].dump(), R"({"stream":"stdout","line":"a\"b"})");
    EXPECT_TRUE(batch[1][1].is_null());
    EXPECT_EQ(batch[2][0], "odd\"name");
    EXPECT_EQ(batch[2][1].dump(), R"({"z":1,"a":2})");
    EXPECT_EQ(page.take_batch(), "[]");
}

// Nothing takes from the queue while the workers push, so of the 8000 pushes just the very first
// finds it empty and asks for a delivery.
TEST(Events, TheQueueKeepsEachThreadsOrderAndAsksForOneDeliveryAtATime) {
    host::EventQueue queue;
    constexpr int threads = 4, each = 2000;
    std::atomic<int> deliveries{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                if (queue.push(std::to_string(t) + ":" + std::to_string(i))) deliveries++;
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(deliveries.load(), 1);
    auto taken = queue.take();
    ASSERT_EQ(taken.size(), size_t(threads * each));
    // The next number expected from each thread. Threads may interleave freely, but within one
    // thread the numbers must rise by one without a gap.
    std::vector<int> next(threads, 0);
    for (const auto& item : taken) {
        int t = std::stoi(item.substr(0, item.find(':')));
        EXPECT_EQ(std::stoi(item.substr(item.find(':') + 1)), next[t]++);
    }
    EXPECT_TRUE(queue.take().empty());
    // After a take the cycle starts anew: the first push asks for a delivery, the second relies on
    // it.
    EXPECT_TRUE(queue.push("again"));
    EXPECT_FALSE(queue.push("again"));
}

// Ten events of equal size make the bound exact to the byte; the numbers in the payloads show
// which ones each batch took.
TEST(Events, APageGetsBatchesBoundedByTheirSizeInOrder) {
    host::PageEvents page;
    EXPECT_EQ(page.take_batch(), "[]");
    for (int i = 0; i < 10; ++i) page.add(host::encode_event("e", std::to_string(i)));
    const std::size_t one = host::encode_event("e", "0").size(); // ["e",0] is 7 bytes
    // Brackets, the events and the commas between them: three events take 2 + 3 * 7 + 2 bytes.
    EXPECT_EQ(page.take_batch(2 + 3 * one + 2), R"([["e",0],["e",1],["e",2]])");
    // With 24 bytes allowed, two events take 17 and a third would need 25, so it stays for the
    // next batch.
    EXPECT_EQ(page.take_batch(2 + 3 * one + 1), R"([["e",3],["e",4]])") << "one byte short leaves the third";
    EXPECT_EQ(page.size(), 5u);
    // An event larger than the bound goes alone rather than never.
    page.add(host::encode_event("big", std::string(100, '1')));
    // The event at the front takes 9 of the 10 bytes and a second would bring it to 17. The large
    // event is last in line and does not overtake the others.
    EXPECT_EQ(page.take_batch(10), R"([["e",5]])");
    EXPECT_EQ(page.take_batch(), R"([["e",6],["e",7],["e",8],["e",9],["big",)" + std::string(100, '1') + "]]");
    EXPECT_TRUE(page.empty());
    EXPECT_EQ(page.take_batch(1), "[]");
}

// The event name matters: these are not game-output lines, so none may be dropped however many
// wait.
TEST(Events, AFloodGoesOutInFewBatchesThatAreValidJsonAndLoseNothing) {
    host::PageEvents page;
    constexpr int lines = 200000;
    std::string payload = R"({"stream":"stdout","line":")" + std::string(80, 'x') + R"("})";
    for (int i = 0; i < lines; ++i) page.add(host::encode_event("test-event", payload));
    // An encoded event is 124 bytes here, 125 with its comma, so 4194 fit in a batch of 512 KiB
    // and the 200000 events need 48 batches.
    int batches = 0, events = 0;
    while (!page.empty()) {
        std::string batch = page.take_batch();
        // Holds strictly because no single event here exceeds the bound; one that did would travel
        // alone and break it.
        EXPECT_LE(batch.size(), host::MAX_BATCH_BYTES);
        auto parsed = nlohmann::json::parse(batch);
        events += static_cast<int>(parsed.size());
        ++batches;
    }
    EXPECT_EQ(events, lines);
    // About 125 bytes an event: a few thousand a batch, where a fixed count of 256 took 782 round trips.
    EXPECT_LT(batches, 60);
}

std::string output_event(std::string_view line) {
    return host::encode_event("game-output", R"({"stream":"stdout","line":")" + std::string(line) + R"("})");
}

TEST(Events, OnlyGameOutputThatCannotBeAShaderLineIsPlain) {
    const std::pair<std::string, bool> cases[] = {
        {output_event("frame 12 presented"), true},
        {output_event("ORVAN_SHADERS 12 300"), false},
        {output_event("  ORVAN_SHADERS_DONE 300"), false},
        {output_event("x ORVAN_SHADERS y"), false},
        {output_event(R"(\u004fRVAN_SHADERS 1 2)"), false},
        {host::encode_event("game-exit", R"({"code":0,"success":true})"), false},
        {host::encode_event("game-outputs", R"({"stream":"stdout","line":"x"})"), false},
        {host::encode_event("tavrine-event", R"({"event":"game-output","data":1})"), false},
    };
    for (const auto& [encoded, plain] : cases) EXPECT_EQ(host::is_plain_output(encoded), plain) << encoded;
}

// Everything a page would be handed, in order, when it asks only after the whole flood waited.
std::vector<std::string> handed_out(host::PageEvents& page) {
    // Each event is dumped again from the ordered parser, so results can be compared as text with
    // expectations dumped the same way.
    std::vector<std::string> events;
    while (!page.empty())
        for (const auto& event : nlohmann::ordered_json::parse(page.take_batch())) events.push_back(event.dump());
    return events;
}

// Builds the expected list alongside the flood, so a lost event, a surplus one or a changed order
// all fail the same comparison.
TEST(Events, APageFarBehindGetsTheNewestOutputLinesAndEveryOtherEventInOrder) {
    host::PageEvents page;
    std::vector<std::string> expected;
    // `reaches` says whether the event should survive; it is added to the page in either case.
    auto add = [&](std::string encoded, bool reaches) {
        if (reaches) expected.push_back(nlohmann::ordered_json::parse(encoded).dump());
        page.add(std::move(encoded));
    };
    constexpr int lines = 10000;
    for (int i = 0; i < lines; ++i) {
        // The newest 2000 plain lines reach the page; of the others only what is not a plain line.
        add(output_event("line " + std::to_string(i)), i >= lines - 2000);
        // Shader lines come at 500, 1500 and so on up to 9500. Most of them sit among output lines
        // that are dropped, and they must outlive those in their place.
        if (i % 1000 == 500) add(output_event("ORVAN_SHADERS " + std::to_string(i) + " 10000"), true);
        if (i == 700) add(host::encode_event("game-restart", "null"), true);
    }
    add(host::encode_event("game-exit", R"({"code":0,"success":true})"), true);
    // Trimming runs as the plain lines reach 4000, 6000, 8000 and 10000 added, each time back to
    // 2000. With ten shader lines and two other events, 2012 remain here.
    EXPECT_LT(page.size(), 4100u) << "the queue stays bounded during the flood";
    EXPECT_EQ(handed_out(page), expected);
}

// Draining every 1000 lines keeps the buffer below the limit, so nothing is dropped although 10000
// lines pass through.
TEST(Events, APageThatKeepsUpGetsEveryLine) {
    host::PageEvents page;
    int received = 0;
    for (int i = 0; i < 10000; ++i) {
        page.add(output_event("line " + std::to_string(i)));
        if (i % 1000 == 999) received += static_cast<int>(handed_out(page).size());
    }
    EXPECT_EQ(received, 10000);
    // A line goes only once 2000 later lines wait behind it.
    for (int i = 0; i < 2000; ++i) page.add(output_event("line " + std::to_string(i)));
    EXPECT_EQ(handed_out(page).size(), 2000u);
    for (int i = 0; i < 2001; ++i) page.add(output_event("line " + std::to_string(i)));
    auto events = handed_out(page);
    ASSERT_EQ(events.size(), 2000u);
    EXPECT_EQ(events.front(), R"(["game-output",{"stream":"stdout","line":"line 1"}])");
}

// The expected answer is whatever nlohmann's parser accepts, so no case states it. The list mixes
// valid texts with broken ones: trailing commas, unclosed strings, unknown escapes, a lone
// surrogate, raw control characters and malformed UTF-8.
TEST(Events, PayloadsAreCheckedAsTheParserWouldCheckThem) {
    const char* cases[] = {
        R"({"stream":"stdout","line":"frame 12"})", R"({"stream":"stdout","line":"a\"b\\c\/\n\t"})",
        R"({"line":"\u00e9"})", R"({"line":"\ud800"})", R"({"a":"b",})", R"({"a":"b"}x)", R"({"a":"b"} )",
        R"({"a" :"b"})", R"({"a":"b)", R"({"a":"b\"})", R"({"a":"b\x"})", R"({"a":1})", R"({"a":"b","c":"d"})",
        R"({})", R"({)", R"(})", R"({"a"})", R"({"a":})", R"({"a":"b""c":"d"})", "{\"a\":\"\x01\"}",
        "{\"a\":\"\xc3\xa9\"}", "{\"a\":\"\xc3\"}", "{\"a\":\"\xed\xa0\x80\"}", "null", "", R"("x")", "[1,2]",
    };
    for (const char* text : cases) EXPECT_EQ(json_check::is_json_text(text), nlohmann::json::accept(text)) << text;
    // Random texts made of the characters that matter to the quick check.
    std::mt19937 random(13);
    const std::string alphabet = "{}\":,\\ abnu0\x7f\xc3\xa9\x01";
    for (int round = 0; round < 200000; ++round) {
        std::string text = "{\"";
        for (int n = random() % 12; n > 0; --n) text += alphabet[random() % alphabet.size()];
        // About half the texts get a proper ending; the rest mostly stay cut off, which exercises
        // both outcomes.
        if (random() % 2) text += "\"}";
        ASSERT_EQ(json_check::is_json_text(text), nlohmann::json::accept(text)) << text;
    }
}

// Coordinates are doubles, so a whole 10 is written as 10.0. With no paths the field is still an
// empty array, so a page can read it without a null check.
TEST(DragDrop, PayloadNamesTheTypePathsAndPosition) {
    EXPECT_EQ(host::drag_drop_payload("drop", {"/a b", "/c"}, 10, 20.5),
              R"({"type":"drop","paths":["/a b","/c"],"position":{"x":10.0,"y":20.5}})");
    EXPECT_EQ(host::drag_drop_payload("leave", {}, 0, 0), R"({"type":"leave","paths":[],"position":{"x":0.0,"y":0.0}})");
}

TEST(BridgeScript, CarriesTheTokenAndVersionAndNothingLeftToFill) {
    std::string token = host::random_token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two draws of 128 bits are not expected to coincide; equality would point to a constant or a
    // reseeded source.
    EXPECT_NE(token, host::random_token());
    std::string script = host::bridge_script("0.6.14");
    EXPECT_EQ(script.find(token), std::string::npos) << "the page's world never holds the token";
    EXPECT_NE(script.find("'0.6.14'"), std::string::npos);
    EXPECT_EQ(script.find("__ORVAN_VERSION__"), std::string::npos);
    // The script text must contain the very name the host uses for this event, so changing the
    // constant alone fails here.
    EXPECT_NE(script.find(host::DRAG_DROP_EVENT), std::string::npos);
    std::string relay = host::relay_script(token);
    // The token stands between single quotes in the relay, which works as it consists of
    // hexadecimal digits alone.
    EXPECT_NE(relay.find("'" + token + "'"), std::string::npos);
    EXPECT_EQ(relay.find("__ORVAN_TOKEN__"), std::string::npos);
}

} // namespace
