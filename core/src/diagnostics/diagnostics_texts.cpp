/*
 * Composes the archive's plain texts line by line from facts handed in or read from disk. Settings
 * pass through an allow list, so a key that is not named there stays out. A run's archived text is
 * scanned by summarize_run, which keeps its last error lines through note_error_line;
 * compose_summary then prints that result together with build facts and the member lists. It
 * therefore has to run once the logs are processed and it is known which members could be made.
 */
#include "diagnostics/diagnostics_texts.hpp"

#include "diagnostics/build_log.hpp"
#include "build/build_state.hpp"
#include "build/kit.hpp"
#include "platform/folders.hpp"
#include "util/toml_document.hpp"

#include <fmt/format.h>

namespace diagnostics {

namespace {


// Ends each line with a bare newline on every platform, as the string is built in memory.
void line(std::string& out, std::string_view text) {
    out += text;
    out += '\n';
}

} // namespace

// The order here is the order of the lines in the extract. A new runtime setting stays out of the
// archive until its key is added, so add just keys whose values hold nothing private. The views
// point at string literals and the list is built once, so the returned reference stays valid.
const std::vector<std::string_view>& runtime_settings_allow_list() {
    static const std::vector<std::string_view> keys = {"gpu_plugin",
                                                       "gpu_backend",
                                                       "fullscreen",
                                                       "render_resolution",
                                                       "upscaling_preset",
                                                       "upscaling_sharpness",
                                                       "present_effect",
                                                       "swap_post_effect",
                                                       "anisotropic_override",
                                                       "field_of_view",
                                                       "film_grain",
                                                       "motion_blur",
                                                       "depth_of_field",
                                                       "dynamic_shadows",
                                                       "bloom",
                                                       "lens_flares",
                                                       "ambient_occlusion",
                                                       "anti_aliasing",
                                                       "frame_rate_limit",
                                                       "performance_overlay",
                                                       "performance_overlay_position",
                                                       "latency_overlay",
                                                       "vulkan_allow_present_mode_immediate",
                                                       "vulkan_allow_present_mode_mailbox",
                                                       "vulkan_async_skip_incomplete_frames",
                                                       "execute_unclipped_draw_vs_on_cpu",
                                                       "edram_sample_space",
                                                       "ppc_interpreter_fallback",
                                                       "texture_cache_memory_limit_soft",
                                                       "texture_cache_memory_limit_hard",
                                                       "draw_resolution_scale_x",
                                                       "draw_resolution_scale_y",
                                                       "user_language",
                                                       "network_mode",
                                                       "tavrine_direct",
                                                       "tavrine_client",
                                                       "tavrine_live",
                                                       "startup_party",
                                                       "versus_online_modes",
                                                       "host_migration",
                                                       "online_idle_kick",
                                                       "dlc_campaign",
                                                       "audio_mute",
                                                       "tavrine_menu_volume",
                                                       "tavrine_notice_volume",
                                                       "pad_custom",
                                                       "controller_icons",
                                                       "mnk_mode",
                                                       "mnk_mouse",
                                                       "mnk_sensitivity",
                                                       "mnk_aim_sensitivity",
                                                       "mnk_zoom_sensitivity",
                                                       "mnk_run_sensitivity",
                                                       "mnk_invert_y",
                                                       "mnk_mouse_acceleration",
                                                       "bind_tavrine_overlay"};
    return keys;
}

// Works as the runtime list does, for the keys of launcher.toml.
const std::vector<std::string_view>& launcher_settings_allow_list() {
    static const std::vector<std::string_view> keys = {
        "resolution_auto",   "ui_language",        "game_language",          "game_language_chosen",
        "achievements_view", "seen_release_notes", "minimize_while_playing", "account"};
    return keys;
}

std::string format_utc_minute(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto seconds = duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    // Without this, a time before 1970 would give negative hours and minutes, because division and
    // remainder round toward zero.
    if (when < system_clock::time_point{}) seconds = 0;
    // The seconds are split into whole days and a rest. 1700000000 gives day 19675 and 80000
    // seconds, which prints as 2023-11-14 22:13 UTC.
    const sys_days day{days(seconds / 86400)};
    const auto of_day = seconds % 86400;
    const year_month_day date(day);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), of_day / 3600,
                       of_day % 3600 / 60);
}

// The file clock may count from another epoch than the system clock, so to_sys converts first. The
// cast then gives the exact type the other overload takes, whatever precision file times have.
std::string format_utc_minute(std::filesystem::file_time_type when) {
    return format_utc_minute(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(when)));
}

std::string utc_offset_text(int minutes_east) {
    // The sign is taken from the input and the digits from the magnitude, so -30 gives
    // "UTC-00:30"; dividing the negative number would lose or repeat the sign.
    const int magnitude = minutes_east < 0 ? -minutes_east : minutes_east;
    return fmt::format("UTC{}{:02}:{:02}", minutes_east >= 0 ? '+' : '-', magnitude / 60, magnitude % 60);
}

// Each fact may be missing on its own: with both, they are joined; with the name alone, it stands
// alone; with the kernel alone, "Linux" takes the name's place.
std::string os_version_text(const platform::SystemRoots& roots) {
    auto name = platform::os_pretty_name(roots);
    auto kernel = platform::kernel_release();
    if (name && kernel) return fmt::format("{}, kernel {}", *name, *kernel);
    if (name) return *name;
    if (kernel) return fmt::format("Linux, kernel {}", *kernel);
    return "unknown";
}

std::string compose_system_text(const DiagnosticEnvironment& env) {
    return compose_system_text(env, os_version_text());
}

// Taking the version as an argument keeps this overload free of system queries, so the same input
// gives the same text.
std::string compose_system_text(const DiagnosticEnvironment& env, std::string_view os_version) {
    const auto& machine = env.machine;
    std::string out;
    line(out, fmt::format("Operating system: {} ({})", machine.os, machine.arch));
    line(out, fmt::format("OS version: {}", os_version));
    line(out, fmt::format("Processor: {}", machine.chip.value_or("unknown")));
    line(out,
         fmt::format("Memory: {}", machine.memory_gb ? fmt::format("{} GB", *machine.memory_gb) : "unknown"));
    // The first list that has entries wins and the two are not merged, so a card known to both
    // sources is not printed twice. The runtime's list comes first and also carries a type for
    // each card.
    if (!env.runtime_gpus.empty()) {
        for (const auto& [name, type] : env.runtime_gpus)
            line(out, fmt::format("Graphics: {} ({})", name, type));
    } else if (!machine.gpus.empty()) {
        for (const auto& gpu : machine.gpus)
            line(out, fmt::format("Graphics: {}", gpu));
    } else {
        // Reached when both lists are empty, which is read as graphics built into the processor.
        line(out, "Graphics: the processor's");
    }
    line(out, fmt::format("Compiler: {}", env.compiler.value_or("none found")));
    line(out, "Graphics drivers: see the start of the newest game log.");
    return out;
}

// Walks the allow list, not the settings, so the output order is fixed and unlisted keys are
// passed over without a trace.
std::string allowed_settings_text(std::string_view settings_text,
                                  const std::vector<std::string_view>& allow_list, bool gpu_line) {
    // Text that can't be parsed leaves this empty: the loop is skipped, and the gpu line, if asked
    // for, says "automatic".
    auto values = settings::root_values_as_toml(settings_text);
    std::string out;
    if (values) {
        for (auto key : allow_list)
            if (auto it = values->find(key); it != values->end())
                line(out, fmt::format("{} = {}", key, it->second));
    }
    // "gpu" is not on the runtime allow list, so its value does not reach the text; this line
    // tells just whether the key is present.
    if (gpu_line)
        line(out, fmt::format("gpu = \"{}\"", values && values->contains("gpu") ? "chosen" : "automatic"));
    return out;
}

// Scans the text as it goes into the archive and not the log on disk, so the quoted error lines
// match the archived log.
RunSummary summarize_run(const GameRun& run, std::string_view archived_text, std::uint64_t lines_left_out,
                         std::uint64_t kinds_folded) {
    // The values are matched to RunSummary's fields by position. The last two have the same type,
    // so swapping them would still compile and give wrong counts.
    RunSummary summary{run.name, {}, run.last_written, run.pieces.size(), lines_left_out, kinds_folded};
    for (auto text : text_lines(archived_text))
        note_error_line(summary, text);
    return summary;
}

// Can be fed line by line while a log is being written, so the whole text need not be in memory.
// The parameter hides the helper of the same name inside this function.
void note_error_line(RunSummary& summary, std::string_view line) {
    if (!is_error_line(line)) return;
    // Dropping the oldest before adding keeps the list at 15 or fewer: the sixteenth error line
    // pushes out the first. Erasing from the front moves the rest, which is cheap at this size.
    if (summary.error_lines.size() == summary_error_lines) summary.error_lines.erase(summary.error_lines.begin());
    summary.error_lines.emplace_back(line);
}

// Apart from its arguments it reads the kit, the newest build folder and the time zone when
// called. An optional fact that is missing leaves its line out or prints "unknown"; it does not
// stop the text.
std::string compose_summary(const DiagnosticEnvironment& env, const std::vector<std::string>& members,
                            const std::vector<std::string>& not_found, const std::optional<RunSummary>& run,
                            std::optional<std::uint64_t> cap_mib, std::chrono::system_clock::time_point now) {
    std::string out;
    line(out, "Orvan diagnostic file");
    // The underline is as long as the title above it, 21 characters, and has to change with it.
    line(out, std::string(21, '='));
    line(out, "");
    line(out, fmt::format("Created: {}", format_utc_minute(now)));
    // The offset is asked for at the time of writing, since daylight saving time can change it
    // over the year.
    auto offset = platform::utc_offset_minutes(std::chrono::system_clock::to_time_t(now));
    line(out, fmt::format("Time zone of this computer: {} (the times in the game logs are local times)",
                          offset ? utc_offset_text(*offset) : "unknown"));
    line(out, fmt::format("Launcher: {} ({} {})", env.launcher_version, env.machine.os, env.machine.arch));
    if (env.kit_folder) {
        // A kit folder that can't be loaded gives no line.
        if (auto kit = builder::load_kit(*env.kit_folder))
            line(out, fmt::format("Kit revision: {}", kit->revision));
    }
    // The same lookup as in plan_parts, so the build named here is the one whose log is archived,
    // as long as no newer build appears in between.
    if (auto build = newest_build_folder(env.data_dir)) {
        line(out, fmt::format("Game build: {}", platform::path_text(build->folder.filename())));
        // Without a readable build state the folder name still stands as the build's name.
        if (auto state = builder::load_build_state(build->folder))
            line(out, fmt::format("Built by kit {} with {}", state->kit_revision, state->compiler));
    }
    line(out, "");
    if (!run) {
        line(out, "No game run found.");
    } else {
        line(out, fmt::format("Newest game run: {}, last written {}", run->name,
                              format_utc_minute(run->last_written)));
        // The usual case of one piece needs no remark, so the line appears from two pieces on.
        if (run->piece_count > 1)
            line(out,
                 fmt::format("Its log was written in {} pieces, joined here in order.", run->piece_count));
        if (run->lines_left_out != 0)
            line(out,
                 fmt::format("{} repeated lines of it ({} different ones) were shortened; the end of its log "
                             "lists them.",
                             run->lines_left_out, run->kinds_folded));
        if (run->error_lines.empty()) {
            line(out, "No error lines in it.");
        } else {
            line(out, "Its last error lines:");
            // Quotes the last 15 even if the list was filled without note_error_line: with 20
            // lines it starts at index 5. The comparison comes first because the sizes are
            // unsigned, and 3 - 15 would wrap to a huge number.
            auto first = run->error_lines.size() > summary_error_lines
                             ? run->error_lines.size() - summary_error_lines
                             : 0;
            for (auto i = first; i < run->error_lines.size(); ++i)
                line(out, "  " + run->error_lines[i]);
        }
    }
    // Set for a capped write; without a value, the reader is told nothing about shortened logs.
    if (cap_mib) {
        line(out, "");
        line(out,
             fmt::format(
                 "To keep the file small enough to send by email, each game log keeps at most {} MB (its "
                 "start and its end).",
                 *cap_mib));
    }
    line(out, "");
    line(out, "Files in it:");
    for (const auto& member : members)
        line(out, "  " + member);
    // The heading is printed just when something is missing, so a complete archive shows no empty
    // section.
    if (!not_found.empty()) {
        line(out, "");
        line(out, "Not found or not readable:");
        for (const auto& missing : not_found)
            line(out, "  " + missing);
    }
    line(out, "");
    line(out, "Left out: saves, achievements, the shader cache, the game's files and the generated code.");
    // The tags are fixed text and nothing here derives them from the code that replaces private
    // data, so a new tag has to be added by hand.
    line(out,
         "Private data is replaced by <home>, <user>, <gamertag>, <game>, <saves>, <host>, <ip>, <mac>,");
    line(out, "<email>, <room>, <device> and <secret>.");
    return out;
}

} // namespace diagnostics
