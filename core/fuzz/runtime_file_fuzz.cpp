// The runtime settings editor on any input: a text that parses still parses after a save, every root key the
// save does not touch keeps its value, the touched keys hold what the settings say, and a second save changes
// nothing. The first byte picks the settings; the rest is the file's text.
#include "settings/runtime_file.hpp"
#include "util/toml_depth.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <toml++/toml.h>

namespace {

constexpr std::array<std::string_view, 13> TOUCHED = {
    "gpu_plugin",   "fullscreen",  "game_data_root", "user_name",  "user_language", "user_country",
    "render_resolution", "network_mode", "bind_tavrine_overlay", "draw_resolution_scale_x",
    "draw_resolution_scale_y", "texture_cache_memory_limit_soft", "texture_cache_memory_limit_hard"};

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n--- text ---\n%s\n------------\n", what, text.c_str());
    std::abort();
}

settings::Settings settings_for(std::uint8_t choice) {
    settings::Settings s;
    s.fullscreen = choice & 1;
    if (choice & 2) s.game_folder = "C:\\Games\\\"Stone\"\nreach \xE2\x98\x83";
    if (choice & 4) s.user_name = (choice & 8) ? " \t " : "  Ann  ";
    static constexpr std::array<const char*, 4> LANGUAGES = {"DEU", "INT", "xx", "RUS"};
    if (choice & 16) s.game_language = LANGUAGES[(choice >> 2) & 3];
    if (choice & 32) s.graphics.render_resolution = "2560x1440";
    static constexpr std::array<const char*, 3> ACCOUNTS = {"local", "tavrine", "guest"};
    if (choice & 64) s.account = ACCOUNTS[(choice >> 3) % 3];
    s.overlay_key = (choice & 128) ? "f12" : "F3";
    return s;
}

std::optional<toml::table> parse(const std::string& text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// The table's content without the keys a save touches, in the reader's own canonical form.
std::string untouched(toml::table table) {
    for (auto key : TOUCHED) table.erase(key);
    std::ostringstream out;
    out << table;
    return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (util::find_toml_depth_excess(text)) return 0; // refused before it is parsed, by the editor as here
    auto before = parse(text);
    if (!before) return 0;

    settings::Settings chosen = settings_for(data[0]);
    auto saved = settings::edit_runtime_text(text, chosen, "orvan.toml");
    if (!saved) fail(("a text that parses could not be saved: " + saved.error()).c_str(), text);
    auto after = parse(*saved);
    if (!after) fail("the saved text does not parse", *saved);
    if (untouched(*before) != untouched(*after)) fail("a key the save does not touch changed", *saved);

    if (after->get_as<std::string>("gpu_plugin") == nullptr || **after->get_as<std::string>("gpu_plugin") != "xenos")
        fail("gpu_plugin is not xenos", *saved);
    auto* fullscreen = after->get_as<bool>("fullscreen");
    if (!fullscreen || **fullscreen != chosen.fullscreen) fail("fullscreen is not the chosen value", *saved);
    if (after->contains("draw_resolution_scale_x")) fail("a legacy key survived", *saved);
    auto* game_folder = after->get_as<std::string>("game_data_root");
    if (chosen.game_folder ? !game_folder || **game_folder != *chosen.game_folder : after->contains("game_data_root"))
        fail("game_data_root is not the chosen value", *saved);

    auto again = settings::edit_runtime_text(*saved, chosen, "orvan.toml");
    if (!again || *again != *saved) fail("a second save changed the text", *saved);
    return 0;
}
