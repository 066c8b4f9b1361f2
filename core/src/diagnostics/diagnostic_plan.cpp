/*
 * Lists the archive's members before anything is written, and turns that list, the written file
 * and its errors into JSON. plan_parts gives each member a name, a source variant and a size
 * estimate; drop_left_out then removes members by that same name, so the names sent out in JSON
 * serve as the keys that come back. Errors run from a std::error_code through error_from_io to
 * to_json, which adds detail text for two of the kinds.
 */
#include "diagnostics/diagnostic_plan.hpp"

#include "util/ascii.hpp"
#include "diagnostics/build_log.hpp"
#include "diagnostics/crash_events.hpp"
#include "diagnostics/game_logs.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <cerrno>

namespace diagnostics {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The error_code overload keeps an unreadable or missing path from throwing; both give false.
// Links are followed, so a link to a file counts as a file.
bool existing_file(const fs::path& path) {
    std::error_code error;
    auto status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

std::string_view kind_name(DiagnosticError::Kind kind) {
    switch (kind) {
    case DiagnosticError::Kind::NothingChosen:
        return "nothingChosen";
    case DiagnosticError::Kind::DiskFull:
        return "diskFull";
    case DiagnosticError::Kind::Unwritable:
        return "unwritable";
    case DiagnosticError::Kind::Io:
        break;
    }
    return "io";
}

} // namespace

Json to_json(const DiagnosticPart& part) {
    return {{"name", part.name}, {"kind", part.kind}, {"bytes", part.bytes}, {"included", part.included}};
}

Json to_json(const std::vector<DiagnosticPart>& parts) {
    // Starting from an array makes an empty plan print as [] and not as null.
    Json list = Json::array();
    for (const auto& part : parts)
        list.push_back(to_json(part));
    return list;
}

std::vector<DiagnosticPart> plan_parts(const DiagnosticEnvironment& env) {
    std::vector<DiagnosticPart> parts;
    parts.push_back({"summary.txt", SummarySource{}, "summary", 2048, true});
    parts.push_back({"system.txt", SystemSource{}, "system", 1024, true});
    if (auto runtime = env.data_dir / "runtime" / "orvan.toml"; existing_file(runtime))
        parts.push_back({"settings/orvan.toml", RuntimeSettingsSource{runtime}, "settings", 2048, true});
    if (auto launcher = env.data_dir / "launcher.toml"; existing_file(launcher))
        parts.push_back({"settings/launcher.toml", LauncherSettingsSource{launcher}, "settings", 512, true});
    // The loop variable is not const so that the pieces can be moved into the part. The estimate
    // is capped: a run of 300 MiB is listed as 268435456 bytes.
    for (auto& run : recent_game_runs(env.data_dir))
        parts.push_back({"logs/" + run.name, GameLogSource{std::move(run.pieces)}, "gameLog",
                         std::min(run.bytes, game_log_estimate_limit), true});
    if (auto build = newest_build_folder(env.data_dir)) {
        auto log = build->folder / "build.log";
        std::error_code error;
        // On failure file_size returns the largest value, which the cap alone would turn into 2
        // MiB; the error check gives 0 instead and the part stays listed.
        auto size = fs::file_size(log, error);
        parts.push_back({"build/build.log", FileSource{log, build_log_limit}, "buildLog",
                         error ? 0 : std::min<std::uint64_t>(size, build_log_limit), true});
    }
    parts.push_back({"launcher/game-output.txt", GameOutputSource{}, "gameOutput", 0, true});
    parts.push_back({"crash/windows-application-errors.txt", EventLogQuerySource{event_log_query_argv()},
                     "crashReport", 0, false});
    return parts;
}

// The plan is taken by value, so a caller that passes a copy keeps its full list. Names that match
// no part have no effect.
std::vector<DiagnosticPart> drop_left_out(std::vector<DiagnosticPart> parts,
                                          const std::vector<std::string>& left_out) {
    std::erase_if(parts, [&](const DiagnosticPart& part) {
        return std::ranges::find(left_out, part.name) != left_out.end();
    });
    return parts;
}

Json to_json(const DiagnosticError& error) {
    Json value = {{"kind", kind_name(error.kind)}};
    if (error.kind == DiagnosticError::Kind::Unwritable || error.kind == DiagnosticError::Kind::Io)
        value["detail"] = error.detail;
    return value;
}

std::string io_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return error.message() + " (os error " + std::to_string(error.value()) + ")";
    return error.message();
}

DiagnosticError error_from_io(const std::error_code& error) {
    // Numbers of other categories are not errno values: std::io_errc::stream is 1, as EPERM is on
    // Linux, and would read as unwritable. They become 0, which matches no case and ends as Io.
    const bool system =
        error.category() == std::system_category() || error.category() == std::generic_category();
    const int number = system ? error.value() : 0;
    if (number == ENOSPC || number == EDQUOT) return {DiagnosticError::Kind::DiskFull, {}};
    if (number == EACCES || number == EPERM || number == EROFS)
        return {DiagnosticError::Kind::Unwritable, io_error_text(error)};
    return {DiagnosticError::Kind::Io, io_error_text(error)};
}

Json to_json(const DiagnosticFile& file) {
    // JSON text must be UTF-8, so the path goes through path_text before it is stored.
    return {{"path", platform::path_text(file.path)}, {"bytes", file.bytes}, {"files", file.files}};
}

std::string proposed_archive_name(std::chrono::system_clock::time_point now) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return "orvan-diagnostic-" + std::to_string(std::max<std::int64_t>(seconds, 0)) + ".zip";
}

fs::path with_zip_extension(const fs::path& chosen) {
    // Only the last extension counts, so "a.tar.gz" becomes "a.tar.zip". A file named just ".zip"
    // has no extension and becomes ".zip.zip".
    auto extension = chosen.extension().string();
    if (ascii::equal_ignoring_case(extension, ".zip")) return chosen;
    auto adjusted = chosen;
    adjusted.replace_extension("zip");
    return adjusted;
}

} // namespace diagnostics
