// launcher.toml on any input: a text that reads as launcher settings is written so that it reads back the same.
#include "settings/launcher_file.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A refused text ends the run; only settings that were read have to survive writing.
    auto read = settings::parse_launcher_file(text);
    if (!read) return 0;
    std::string written = settings::launcher_file_text(*read);
    auto back = settings::parse_launcher_file(written);
    // The settings are compared, not the two texts, as the input may be laid out differently.
    // `resolution_auto` is the exception: it is not held against the first read but has to be true
    // after the second, whatever the first gave.
    bool same = back && back->ui_language == read->ui_language && back->game_language == read->game_language &&
                back->game_language_chosen == read->game_language_chosen &&
                back->achievements_view == read->achievements_view &&
                back->seen_release_notes == read->seen_release_notes && back->gpu == read->gpu &&
                back->saves_folder == read->saves_folder &&
                back->minimize_while_playing == read->minimize_while_playing && back->account == read->account &&
                back->resolution_auto;
    if (!same) {
        std::fprintf(stderr, "launcher settings did not read back\n--- written ---\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
