/*
 * Checks the card list from single lines up to whole runs of a fake runtime. The first tests give
 * text directly to the parser, the search and the choice of a card; the later ones install the
 * fake runtime, set a scenario and read back both the result and the way the process was started.
 * Error texts are compared literally, so a change of wording in the code must be made here too.
 */
#include "fake_runtime.hpp"
#include "runtime/gpus.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// The keys stand in the order to_json writes them, so the same text serves as input and as
// expected output.
const char* const CARD = R"({"name":"Card A","uuid":"u-1","type":"discrete","vendorId":4318})";

TEST(GpuList, ReadingTheListLine) {
    struct Case {
        std::string line;
        bool reads;
    };
    // The refused lines stay close to an accepted one, so that each points at one rule. Unknown
    // keys pass both in the list and in a card, while a repeated key is refused in both places.
    // 4294967296 is the first number that no longer fits 32 bits.
    const Case cases[] = {
        {std::string(R"({"devices":[)") + CARD + R"(],"automatic":"u-1"})", true},
        {R"({"devices":[],"automatic":null})", true},
        {std::string(R"({"devices":[)") + CARD + R"(],"automatic":null,"extra":[1,{"x":2}]})", true},
        {R"({"devices":[{"name":"A","uuid":"u","type":"t","vendorId":1,"bus":3}],"automatic":null})", true},
        {R"({"devices":[]})", false},                                  // automatic missing
        {R"({"devices":[],"automatic":null,"automatic":"u"})", false}, // repeated key
        {R"({"devices":[{"name":"A","uuid":"u","type":"t","vendorId":1,"vendorId":2}],"automatic":null})",
         false},
        {R"({"devices":[{"name":"A","uuid":"u","type":"t"}],"automatic":null})", false},
        {R"({"devices":[{"name":"A","uuid":"u","type":"t","vendorId":-1}],"automatic":null})", false},
        {R"({"devices":[{"name":"A","uuid":"u","type":"t","vendorId":4294967296}],"automatic":null})", false},
        {R"({"devices":[{"name":"A","uuid":"u","type":"t","vendorId":1.5}],"automatic":null})", false},
        {R"({"devices":[{"name":7,"uuid":"u","type":"t","vendorId":1}],"automatic":null})", false},
        {R"({"devices":{},"automatic":null})", false},
        {R"({"devices":[],"automatic":3})", false},
        {R"({"devices":[],"automatic":null} trailing)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gpus::read_gpu_list(c.line).has_value(), c.reads) << c.line;

    // The keys are given in another order than to_json uses. Reading does not care, and writing
    // restores the fixed order.
    auto list = gpus::read_gpu_list(
        R"({"automatic":"u-1","devices":[{"vendorId":4318,"type":"discrete","uuid":"u-1","name":"Card A"}]})");
    ASSERT_TRUE(list);
    EXPECT_EQ(gpus::to_json(*list).dump(), std::string(R"({"devices":[)") + CARD + R"(],"automatic":"u-1"})");
    EXPECT_EQ(gpus::to_json(*gpus::read_gpu_list(R"({"devices":[],"automatic":null})")).dump(),
              R"({"devices":[],"automatic":null})");
}

TEST(GpuList, NestingBeyondTheBoundIsRefused) {
    // The depth sits under a key the reader otherwise ignores, so the bound has to hold during
    // parsing itself. Without one, 100,000 levels could exhaust the stack of a recursive parser.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto list = gpus::read_gpu_list(R"({"devices":[],"automatic":null,"x":)" + deep + "}");
    ASSERT_FALSE(list);
    // Just the first 30 characters, exactly the length of this text, are compared; whatever the
    // parser adds after them is left open.
    EXPECT_EQ(list.error().substr(0, 30), "nesting deeper than 256 levels");
}

TEST(GpuList, FindingTheListInTheOutput) {
    const std::string list = R"({"devices":[],"automatic":null})";
    struct Case {
        std::string output;
        bool found;
    };
    // The list may have blanks around it, end in CRLF or lack a newline, but other text before it
    // on the line hides it. Only the first line that begins like a list counts: a broken second
    // one does no harm, a broken first one spoils the good one after it.
    const Case cases[] = {
        {"log line\nanother\n" + list + "\n", true},
        {" \t" + list + "  \r\nafter\n", true},
        {list, true},
        {list + "\n" + R"({"devices":"second, ignored"})", true},
        {"prefix " + list + "\n", false},
        {R"({"devices":[],"automatic":null} tail)"
         "\n" +
             list + "\n",
         false}, // a bad first list line ends the search
        {"{ \"devices\":[],\"automatic\":null}\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gpus::find_gpu_list(c.output).has_value(), c.found) << c.output;
}

TEST(GpuChoice, ResolvingTheConfiguredCard) {
    gpus::RuntimeGpuList list;
    list.devices.push_back({"A", "UUID-a", "discrete", 1});
    // A list without cards, as opposed to no list at all. With "UUID-a" configured, this one makes
    // the card missing, while std::nullopt passes it on unchecked.
    gpus::RuntimeGpuList empty;
    struct Case {
        std::optional<std::string> configured;
        std::optional<gpus::RuntimeGpuList> list;
        std::optional<std::string> uuid;
        bool missing;
    };
    // "uuid-a" against "UUID-a" shows that letter case counts: the two are different cards, and
    // the configured one is reported missing.
    const Case cases[] = {
        {std::nullopt, list, std::nullopt, false}, {"", list, std::nullopt, false},
        {"UUID-a", std::nullopt, "UUID-a", false}, {"UUID-a", list, "UUID-a", false},
        {"uuid-a", list, std::nullopt, true},      {"UUID-a", empty, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto choice = gpus::resolve_configured_gpu(c.configured, c.list);
        EXPECT_EQ(choice.uuid, c.uuid) << c.configured.value_or("(none)");
        EXPECT_EQ(choice.missing, c.missing) << c.configured.value_or("(none)");
    }
}

TEST(GpuListing, RunsTheInstalledRuntime) {
    testing_support::FakeRuntimeWorld world;
    // Asked before install(), while the folder holds no executable yet.
    auto absent = gpus::list_runtime_gpus(world.runtime_folder());
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "the runtime is not installed");

    world.install();
    // The list comes after a log line and with two leading blanks, the text on stderr must not be
    // taken for it, and the exit code of 3 must not discard it.
    world.scenario(
        R"({"list_gpus":[{"out":"vulkan: starting"}, {"err":"{\"devices\":\"on stderr is ignored\"}"},
        {"out":"  {\"devices\":[{\"name\":\"Card A\",\"uuid\":\"u-1\",\"type\":\"discrete\",\"vendorId\":4318}],\"automatic\":\"u-1\"}"},
        {"exit":3}]})");
    auto listed = gpus::list_gpus_for_ui(world.runtime_folder());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->devices.size(), 1u);
    EXPECT_EQ(listed->devices[0].vendor_id, 4318u);
    auto runs = world.tool_runs();
    ASSERT_EQ(runs.size(), 1u);
    // Read from the fake runtime's own record of its start: the listing option is the sole
    // argument, and the working folder is the runtime's.
    EXPECT_EQ(runs[0]["args"], json::array({"--list_gpus=true"}));
    EXPECT_EQ(runs[0]["cwd"], world.runtime_folder().string());
    // A listing is not a game start, which would set this variable to "1".
    EXPECT_FALSE(runs[0]["env"].contains("ORVAN_LAUNCHER"));

    // Here the exit status does matter, but only for the message: Some(4) for a code, and None for
    // the death by signal below.
    world.scenario(R"({"list_gpus":[{"out":"no list here"},{"exit":4}]})");
    EXPECT_EQ(gpus::list_runtime_gpus(world.runtime_folder()).error(),
              "the runtime did not list the graphics cards (exit Some(4))");
    world.scenario(R"({"list_gpus":[{"signal":9}]})");
    EXPECT_EQ(gpus::list_runtime_gpus(world.runtime_folder()).error(),
              "the runtime did not list the graphics cards (exit None)");
}

TEST(GpuListing, ARuntimeThatHangsIsStoppedAtTheLimit) {
    testing_support::FakeRuntimeWorld world;
    world.install();
    // The runtime would sleep for 60 s against a limit of 300 ms. A return within 20 s, checked at
    // the end, shows that it was not waited for; the wide margin allows for a slow machine.
    world.scenario(R"({"list_gpus":[{"sleep_ms":60000}]})");
    auto began = std::chrono::steady_clock::now();
    auto listed = gpus::list_runtime_gpus(world.runtime_folder(), std::chrono::milliseconds(300));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "the runtime did not list the graphics cards within 0.3 s");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
}

} // namespace
