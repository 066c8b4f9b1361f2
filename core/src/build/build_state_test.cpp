/*
 * Exercises the state record from its JSON text up to the kit's runtime status. The first tests
 * cover writing, reading and the two decision functions with literal values; the later ones put
 * real files in temporary folders. Many cases start from sample() and change one thing, so a
 * differing result can be traced to that change.
 */
#include "build/build_state.hpp"

#include "build/paths.hpp"
#include "temp_env.hpp"
#include "test_kit.hpp"
#include "build/toolchain.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using builder::RebuildDecision;
using testing_support::TempDir;
using testing_support::write_file;

// Matches the kit keys "b" and "l", the digest "abc" and the compiler "clang 19.1.7" used by the
// decision tests, so unmodified it stands for an up-to-date build.
builder::BuildState sample() { return {"r1", builder::KitKeys{"b", "l"}, "abc", "clang 19.1.7", {"obj/a.cpp.o"}}; }

TEST(BuildState, WritesTheFixedLayout) {
    auto state = sample();
    // Cleared so that the expected text also shows that an empty list is written as [] and not
    // left out.
    state.objects.clear();
    EXPECT_EQ(builder::serialize_build_state(state), "{\n  \"kitRevision\": \"r1\",\n  \"keys\": {\n    \"build\": \"b\",\n"
                                                     "    \"link\": \"l\"\n  },\n  \"xexSha256\": \"abc\",\n"
                                                     "  \"compiler\": \"clang 19.1.7\",\n  \"objects\": []\n}");
    // The second half reads back a state with one object, which checks that writer and reader
    // agree on names and types.
    auto back = builder::read_build_state(builder::serialize_build_state(sample()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->objects, sample().objects);
    EXPECT_EQ(back->keys, sample().keys);
}

TEST(BuildState, ReadingRules) {
    struct Case {
        const char* text;
        bool valid;
        bool has_keys;
        std::size_t objects;
    };
    // The rows pair each tolerated form with a rejected neighbour: absent or null keys are
    // accepted but keys without link are not, an unknown member is ignored but a repeated one is
    // refused, and objects may be missing but not null.
    const Case cases[] = {
        {R"({"kitRevision":"r","xexSha256":"x","compiler":"c"})", true, false, 0},
        {R"({"kitRevision":"r","keys":null,"xexSha256":"x","compiler":"c","objects":["a","b"],"more":1})", true, false, 2},
        {R"({"kitRevision":"r","keys":{"build":"b","link":"l"},"xexSha256":"x","compiler":"c"})", true, true, 0},
        {R"({"kitRevision":"r","keys":{"build":"b"},"xexSha256":"x","compiler":"c"})", false, false, 0},
        {R"({"kitRevision":"r","xexSha256":"x"})", false, false, 0},
        {R"({"kitRevision":"r","xexSha256":"x","compiler":"c","compiler":"c"})", false, false, 0},
        {R"({"kitRevision":1,"xexSha256":"x","compiler":"c"})", false, false, 0},
        {R"({"kitRevision":"r","xexSha256":"x","compiler":"c","objects":[1]})", false, false, 0},
        {R"({"kitRevision":"r","xexSha256":"x","compiler":"c","objects":null})", false, false, 0},
        {R"({"kitRevision":"r","xexSha256":"x","compiler":"c"} trailing)", false, false, 0},
        {"[]", false, false, 0},
        {"", false, false, 0},
    };
    for (const auto& c : cases) {
        auto state = builder::read_build_state(c.text);
        EXPECT_EQ(state.has_value(), c.valid) << c.text;
        // A rejected text has no state to look into, so has_keys and objects in those rows are
        // mere fillers.
        if (!state) continue;
        EXPECT_EQ(state->keys.has_value(), c.has_keys) << c.text;
        EXPECT_EQ(state->objects.size(), c.objects) << c.text;
    }
    // The folder is empty, so this covers a state.json that does not exist.
    TempDir tmp;
    EXPECT_FALSE(builder::load_build_state(tmp.path()));
}

TEST(BuildState, NestingBeyondTheBoundIsNoState) {
    // The 100000 nested arrays are well-formed JSON, so only a depth limit can reject them, and a
    // parser recursing without one could exhaust the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string text = builder::serialize_build_state(sample());
    // rfind finds the root's closing brace, which makes the deep value the last member of the root
    // object.
    text.insert(text.rfind('}'), ", \"extra\": " + deep);
    EXPECT_FALSE(builder::read_build_state(text));
    // Swapping in a shallow value keeps the unknown member, which proves that the depth alone
    // caused the refusal.
    text.replace(text.find(deep), deep.size(), "[[1]]");
    EXPECT_TRUE(builder::read_build_state(text)) << "the same state without the deep value reads";
}

TEST(BuildState, KeptObjects) {
    TempDir tmp;
    auto state = sample();
    // The state lists obj/a.cpp.o, but the folder is still empty.
    EXPECT_FALSE(builder::kept_objects_exist(tmp.path(), state));
    write_file(tmp.path() / "obj" / "a.cpp.o", "o");
    EXPECT_TRUE(builder::kept_objects_exist(tmp.path(), state));
    // One missing object among several is enough to make the answer false.
    state.objects.push_back("obj/b.cpp.o");
    EXPECT_FALSE(builder::kept_objects_exist(tmp.path(), state));
    // obj/a.cpp.o is still on disk here, so the false answer comes from the empty list.
    state.objects.clear();
    EXPECT_FALSE(builder::kept_objects_exist(tmp.path(), state));
}

TEST(BuildState, RebuildDecisions) {
    const builder::KitKeys kit{"b", "l"};
    // Copies the sample, applies one change and wraps the result as the optional that
    // rebuild_decision takes.
    auto with = [](auto change) {
        auto s = sample();
        change(s);
        return std::optional<builder::BuildState>(s);
    };
    struct Case {
        std::optional<builder::BuildState> state;
        std::string xex;
        bool kept;
        RebuildDecision decision;
    };
    // Just the link key may differ and still give Relink; a difference in any other input gives
    // Full. The "ABC" row shows that digests are compared byte for byte, without folding case.
    const Case cases[] = {
        {std::nullopt, "abc", true, RebuildDecision::Full},
        {sample(), "abc", true, RebuildDecision::Unchanged},
        {sample(), "abc", false, RebuildDecision::Full},
        {sample(), "ABC", true, RebuildDecision::Full},
        {with([](auto& s) { s.keys.reset(); }), "abc", true, RebuildDecision::Full},
        {with([](auto& s) { s.keys->link = "l0"; }), "abc", true, RebuildDecision::Relink},
        {with([](auto& s) { s.keys->build = "b0"; }), "abc", true, RebuildDecision::Full},
        {with([](auto& s) { s.compiler = "clang 19.1.6"; }), "abc", true, RebuildDecision::Full},
    };
    for (const auto& c : cases)
        EXPECT_EQ(builder::rebuild_decision(c.state, kit, c.xex, "clang 19.1.7", c.kept), c.decision);
}

TEST(BuildState, KitStatusDecisions) {
    const builder::KitKeys kit{"b", "l"};
    struct Case {
        const char* what;
        bool installed, read;
        std::optional<builder::BuildState> state;
        const char* xex;
        const char* compiler;
        bool kept;
        bool want_installed;
        std::optional<std::string> kind;
    };
    // Build key "b" still matches and link "l0" does not, which is the relink case.
    auto link_changed = sample();
    link_changed.keys->link = "l0";
    // Being installed and needing an update are separate answers: a deleted object asks for a
    // build while the runtime stays installed, whereas a different digest or a missing state also
    // clears installed.
    const Case cases[] = {
        {"up to date", true, true, sample(), "abc", "clang 19.1.7", true, true, std::nullopt},
        {"no orvan.exe", false, true, sample(), "abc", "clang 19.1.7", true, false, "link"},
        {"link key changed", true, true, link_changed, "abc", "clang 19.1.7", true, true, "link"},
        {"an object deleted", true, true, sample(), "abc", "clang 19.1.7", false, true, "build"},
        {"no compiler", true, true, sample(), "abc", "", true, true, "build"},
        {"upper-case digest", true, true, sample(), "ABC", "clang 19.1.7", true, false, "build"},
        {"no state", true, true, std::nullopt, "abc", "clang 19.1.7", false, false, "build"},
        {"kit or game unreadable", true, false, sample(), "abc", "clang 19.1.7", true, true, "build"},
    };
    for (const auto& c : cases) {
        // The kit keys are passed even in the unreadable row, so that row shows the read flag
        // overriding inputs that would otherwise be up to date.
        auto status = builder::decide_kit_status(c.installed, c.read, kit, c.state, c.xex, c.compiler, c.kept);
        EXPECT_EQ(status.installed, c.want_installed) << c.what;
        EXPECT_EQ(status.update_kind, c.kind) << c.what;
        EXPECT_EQ(status.update_available(), c.kind.has_value()) << c.what;
    }
}

TEST(BuildState, KitRuntimeStatusReadsTheBuildFolder) {
    TempDir tmp;
    testing_support::ScopedEnv env;
    // Must be set before build_dir is called, so that the build folder lands inside the temporary
    // folder and not in the user's own data.
    env.set("XDG_DATA_HOME", (tmp.path() / "data").string());
    testing_support::write_test_kit(tmp.path() / "kit", {});
    versions::RecognisedBuild game{tmp.path() / "game", {"v1", "Game", "4D5307E6", "abc", "game-1.toml"}};
    auto build = paths::build_dir("v1").value();
    auto compiler = toolchain::find_compiler();
    ASSERT_TRUE(compiler);
    // The real compiler's display text goes into the record because kit_runtime_status looks the
    // compiler up again and compares the two.
    builder::BuildState state{"r", builder::KitKeys{"build-1", "link-1"}, "abc", compiler->display, {"obj/a.cpp.o"}};
    write_file(build / "state.json", builder::serialize_build_state(state));
    // Without this file the recorded object would count as missing and the status would be
    // "build".
    write_file(build / "obj" / "a.cpp.o", "o");

    auto status = builder::kit_runtime_status(tmp.path() / "kit", game, true);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->installed);
    EXPECT_FALSE(status->update_kind);

    std::expected<versions::RecognisedBuild, builder::BuildError> unrecognised =
        std::unexpected(builder::BuildError::of(builder::BuildError::Kind::UnsupportedGame));
    // The state on disk is still up to date, so "build" can only come from the game that was not
    // recognised; the next line does the same for a missing kit.
    EXPECT_EQ(builder::kit_runtime_status(tmp.path() / "kit", unrecognised, true)->update_kind, "build");
    EXPECT_EQ(builder::kit_runtime_status(tmp.path() / "no-kit", game, true)->update_kind, "build");

    // With neither variable there is no base for the data folder. Kit and game are valid here,
    // because otherwise the function would answer before resolving the folder.
    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    EXPECT_EQ(builder::kit_runtime_status(tmp.path() / "kit", game, true).error(), "unknown path");
}

} // namespace

// Opening a pipe without a writer can block and /dev/zero never ends, so a reader that opened
// state.json without checking would hang on the first two cases and not merely fail.
TEST(BuildState, WhatIsNotASmallRegularFileCountsAsNoState) {
    TempDir tmp;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"a pipe without a writer", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a link to an endless device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
        {"a folder", [](const fs::path& file) { fs::create_directories(file); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own folder, as the planted entries all bear the name state.json.
        const fs::path build = tmp.path() / std::to_string(n++);
        fs::create_directories(build);
        c.plant(build / "state.json");
        EXPECT_FALSE(builder::load_build_state(build)) << c.what;
    }
}
