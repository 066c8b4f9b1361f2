/*
 * Checks a game start from its plain building blocks up to the whole launch command. The first
 * tests compare exact option lists and JSON; those on the Launch fixture work in a fake world of
 * folders with a fake runtime and host, whose recorded runs and events show what happened. Steps
 * inside a fixture test build on each other: files, flags and recorded events carry over from one
 * to the next, so their order matters.
 */
#include "fake_runtime.hpp"
#include "app/app.hpp"
#include "app/commands.hpp"
#include "runtime/runtime_launch.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using testing_support::events_named;
using testing_support::write_file;
namespace fs = std::filesystem;

TEST(LaunchExtraArgs, RoomCodesAndTheOfflineOption) {
    using Options = std::vector<std::string>;
    struct Case {
        std::optional<std::string> code;
        bool offline;
        std::optional<Options> options; // nothing: refused
    };
    // The limits are tried from both sides: 8 and 16 bytes pass, 7 and 17 do not. "ABCDÉ123" has 8
    // characters but 9 bytes in UTF-8, so it is refused for its characters, not its length. The
    // last case shows that a bad code fails the whole request even when offline is set.
    const Case cases[] = {
        {std::nullopt, false, Options{}},
        {std::nullopt, true, Options{"--network_mode=system_link"}},
        {"abc-1234X", false, Options{"--tavrine_join_code=abc-1234X"}},
        {"ABCDEFGH", true, Options{"--tavrine_join_code=ABCDEFGH", "--network_mode=system_link"}},
        {"0123456789abcdef", false, Options{"--tavrine_join_code=0123456789abcdef"}},
        {"--------", false, Options{"--tavrine_join_code=--------"}},
        {"ABCDEFG", false, std::nullopt},
        {"0123456789abcdefg", false, std::nullopt},
        {"", false, std::nullopt},
        {"ABCD 1234", false, std::nullopt},
        {"ABCD_1234", false, std::nullopt},
        {"ABCDÉ123", false, std::nullopt},
        {"ABCD=1234", true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto extra = runtime::launch_extra_args(c.code, c.offline);
        // Every refused case carries a code, which is why c.code can be dereferenced in this
        // branch; the accepted cases include some without one.
        if (!c.options) {
            ASSERT_FALSE(extra) << *c.code;
            EXPECT_EQ(
                runtime::serialize_launch_error(extra.error()),
                (nlohmann::ordered_json{{"kind", "startFailed"}, {"detail", "not a room code: " + *c.code}}));
            continue;
        }
        ASSERT_TRUE(extra) << c.code.value_or("(none)");
        EXPECT_EQ(*extra, *c.options);
    }
}

TEST(LaunchError, JsonForms) {
    using Kind = runtime::LaunchError::Kind;
    // Comparing the dumped text also fixes the order of the keys, and shows that the kinds without
    // a detail leave that key out instead of sending it empty.
    EXPECT_EQ(runtime::serialize_launch_error({Kind::RuntimeMissing, ""}).dump(),
              R"({"kind":"runtimeMissing"})");
    EXPECT_EQ(runtime::serialize_launch_error({Kind::AlreadyRunning, ""}).dump(),
              R"({"kind":"alreadyRunning"})");
    EXPECT_EQ(runtime::serialize_launch_error({Kind::SavesUnavailable, "x"}).dump(),
              R"({"kind":"savesUnavailable","detail":"x"})");
}

TEST(GameArguments, InTheirOrder) {
    runtime::LaunchFolders folders{"/rt", "/saves dir", "/cache", std::nullopt};
    // A default choice has no uuid and no game folder is set, so only the two roots that are
    // always given remain.
    EXPECT_EQ(runtime::game_arguments(folders, {}),
              (std::vector<std::string>{"--user_data_root=/saves dir", "--cache_root=/cache"}));
    // The game root goes in front and the card at the end, with the spaces in the paths kept as
    // they are.
    folders.game = "/games/Stone Reach.iso";
    EXPECT_EQ(
        runtime::game_arguments(folders, {"GPU-1", false}),
        (std::vector<std::string>{"--game_data_root=/games/Stone Reach.iso", "--user_data_root=/saves dir",
                                  "--cache_root=/cache", "--vulkan_device_uuid=GPU-1"}));
}

class Launch : public ::testing::Test {
  protected:
    // Goes through the command's own argument reading with an empty object, so it asks for neither
    // a join code nor offline play.
    lib::Answer launch() {
        auto read = lib::read_args(*lib::find_command("launch_game"), lib::Json::object());
        return lib::cmd_launch_game(app, *read);
    }
    settings::SettingsPaths settings_paths() const {
        return {world.runtime_folder() / "orvan.toml", world.data() / "launcher.toml"};
    }
    testing_support::FakeRuntimeWorld world;
    testing_support::FakeHost& host = testing_support::kept_for_the_process<testing_support::FakeHost>();
    // Built from host, which must therefore be declared before it: members are initialised in the
    // order of their declaration.
    lib::App& app = testing_support::kept_for_the_process<lib::App>(host); // outlives any thread a test leaves behind
};

TEST_F(Launch, LegacyResolutionKeyCheck) {
    // A missing settings file counts as nothing to migrate, not as a failure.
    EXPECT_TRUE(settings::migrate_legacy_resolution(settings_paths())); // no file yet
    for (auto text :
         {"draw_resolution_scale_x = 2\n", "render_resolution = \"auto\"\ndraw_resolution_scale_x = 2\n",
          "[graphics]\nrender_resolution = 1\n"}) {
        write_file(settings_paths().runtime_file, text);
        EXPECT_TRUE(settings::migrate_legacy_resolution(settings_paths())) << text;
    }

    // The doubled equals sign makes the file invalid TOML, so the migration has to fail.
    write_file(settings_paths().runtime_file, "render_resolution = = 3\n");
    auto broken = settings::migrate_legacy_resolution(settings_paths());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with(settings_paths().runtime_file.string() + " is not valid TOML: "))
        << broken.error();

    // With the runtime installed, the empty list of runs at the end comes from the refusal and not
    // from a missing executable.
    world.install();
    auto refused = launch();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["kind"], "startFailed");
    // The migration's text must reach the player unchanged, as the detail of startFailed.
    EXPECT_EQ(refused.error()["detail"], broken.error());
    EXPECT_TRUE(world.runs().empty());
}

TEST_F(Launch, RefusalsBeforeTheGameStarts) {
    // Not installed: the saves folder is ready, but nothing starts and the flag stays clear. Null and absent
    // optional arguments read alike, and extra keys change nothing.
    for (auto args : {R"({})", R"({"joinCode":null,"offline":null,"extra":1})"}) {
        auto read = lib::read_args(*lib::find_command("launch_game"), lib::Json::parse(args));
        ASSERT_TRUE(read) << read.error();
        auto missing = lib::cmd_launch_game(app, *read);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().dump(), R"({"kind":"runtimeMissing"})");
    }
    // The saves are readied before launch_runtime looks for the executable, so the folder exists
    // although the start failed. The flag is clear because that look comes before the swap.
    EXPECT_TRUE(fs::is_directory(world.home() / "Documents/Games Saves/Stonereach3-Orvan"));
    EXPECT_FALSE(app.states.game_process->load());

    // A running game refuses at once, before the saves are touched.
    world.install();
    // Removed so that its absence after the refused launch proves that the saves step was not
    // reached.
    fs::remove_all(world.home() / "Documents");
    app.states.game_process->store(true);
    EXPECT_EQ(launch().error().dump(), R"({"kind":"alreadyRunning"})");
    EXPECT_EQ(lib::cmd_prepare_shaders(app, lib::Args{}).error().dump(), R"({"kind":"alreadyRunning"})");
    EXPECT_FALSE(fs::exists(world.home() / "Documents"));
    // Cleared by hand, as no supervisor runs here; left set, the next launch would answer
    // alreadyRunning before it got to the saves.
    app.states.game_process->store(false);

    // A saves folder that cannot be made.
    write_file(world.home() / "Documents", "a file in the way");
    auto saves = launch();
    ASSERT_FALSE(saves);
    EXPECT_EQ(saves.error()["kind"], "savesUnavailable");
    // Only the beginning is compared, since the rest of the text is the error's own message.
    EXPECT_TRUE(saves.error()["detail"].get<std::string>().starts_with(
        "Io(\"" + (world.home() / "Documents/Games Saves/Stonereach3-Orvan").string() + ": "))
        << saves.error().dump();
    EXPECT_TRUE(world.runs().empty());
}

TEST_F(Launch, TheConfiguredCardIsCheckedAgainstTheRuntimesList) {
    world.install();
    world.scenario(
        R"({"list_gpus":[{"out":"{\"devices\":[{\"name\":\"A\",\"uuid\":\"u-1\",\"type\":\"discrete\",\"vendorId\":1}],\"automatic\":\"u-1\"}"}]})");
    // "u-1" is in the fake list, so it is kept and nothing is sent.
    auto kept = runtime::choose_gpu(app, world.runtime_folder(), "u-1");
    EXPECT_EQ(kept.uuid, "u-1");
    EXPECT_TRUE(events_named(host, "gpu-missing").empty());

    // "u-2" is not in the list: the uuid is dropped and one event with a null payload goes out.
    auto gone = runtime::choose_gpu(app, world.runtime_folder(), "u-2");
    EXPECT_FALSE(gone.uuid);
    EXPECT_EQ(events_named(host, "gpu-missing"), std::vector<std::string>{"null"});

    auto none = runtime::choose_gpu(app, world.runtime_folder(), std::nullopt);
    EXPECT_FALSE(none.uuid);
    // The two runs are the listings for "u-1" and "u-2".
    EXPECT_EQ(world.tool_runs().size(), 2u); // no listing without a configured card

    // A listing that fails leaves the configured card in place unchecked, so the event count stays
    // at the one sent for "u-2".
    world.scenario(R"({"list_gpus":[{"exit":1}]})");
    auto unchecked = runtime::choose_gpu(app, world.runtime_folder(), "u-9");
    EXPECT_EQ(unchecked.uuid, "u-9");
    EXPECT_EQ(events_named(host, "gpu-missing").size(), 1u);
}

} // namespace
