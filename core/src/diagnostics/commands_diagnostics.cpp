/*
 * Answers the launcher's diagnostic commands: the system report, revealing a build log, planning
 * the parts of a diagnostic, writing its archive and revealing the one written last. Planning and
 * writing both start from collect_diagnostic_environment, which gathers folders, hardware facts
 * and the private words that are later redacted. Work that may take long goes through
 * on_blocking_pool while the command waits. A written archive's path is kept in
 * app.states.last_diagnostic, which is how cmd_show_diagnostic finds it.
 */
#include "app_identity.hpp"
#include "diagnostics/build_log.hpp"
#include "diagnostics/diagnostic_archive.hpp"
#include "diagnostics/diagnostic_plan.hpp"
#include "runtime/gpus.hpp"
#include "build/kit.hpp"
#include "settings/launcher_file.hpp"
#include "app/commands.hpp"
#include "build/paths.hpp"
#include "platform/folders.hpp"
#include "settings/settings.hpp"
#include "diagnostics/system_report.hpp"
#include "build/toolchain.hpp"

#include <exception>
#include <future>

namespace lib {

namespace fs = std::filesystem;
using diagnostics::DiagnosticError;

namespace {

/// Runs `work` on the blocking pool and waits for it; a task that throws gives its message.
template <typename Work>
auto on_blocking_pool(App& app, Work work) -> std::expected<decltype(work()), std::string> {
    using Result = decltype(work());
    // The task holds its own reference to the promise, so the promise lasts until the task has
    // finished setting it. A std::promise can't be copied; behind the pointer it puts no such
    // limit on the closure.
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    spawn_blocking(app, [promise, work = std::move(work)]() mutable {
        // Whatever `work` throws is stored in the promise, and future.get() throws it again on the
        // waiting thread, where it becomes the error text.
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    try {
        return future.get();
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    } catch (...) {
        return std::unexpected(std::string("the background task failed"));
    }
}

// Answers the error as JSON with its kind, where fail takes a message; cmd_create_diagnostic uses
// it for each of its failures.
Answer reject(const DiagnosticError& error) {
    return std::unexpected(Json(diagnostics::to_json(error)));
}

// Follows links, so a link to a file counts and a dangling one does not. A path whose status can't
// be read counts as not existing.
bool existing_file(const fs::path& path) {
    std::error_code error;
    auto status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

} // namespace

// Missing data, settings or runtime folders and a GPU task that throws end the collection with an
// error. Settings that don't load, an unknown saves folder or a missing compiler just leave their
// fields unset.
std::expected<diagnostics::DiagnosticEnvironment, std::string> collect_diagnostic_environment(App& app) {
    diagnostics::DiagnosticEnvironment env;
    auto data = paths::data_dir();
    if (!data) return std::unexpected(data.error());
    env.data_dir = *data;
    auto settings_paths = settings::settings_paths();
    if (!settings_paths) return std::unexpected(settings_paths.error());
    // The result is not checked here but before each use below: without settings the gamertag and
    // game folder stay out of the private inputs.
    auto loaded = settings::load_settings(*settings_paths);
    auto words = diagnostics::user_words();
    env.private_inputs.home = words.home;
    env.private_inputs.user_names = std::move(words.user_names);
    auto runtime_folder = paths::runtime_dir();
    if (!runtime_folder) return std::unexpected(runtime_folder.error());
    auto listing =
        on_blocking_pool(app, [folder = *runtime_folder] { return gpus::list_runtime_gpus(folder); });
    // There are two layers of result: an outer error means the task threw, while an inner failure
    // means there was no listing and leaves runtime_gpus empty.
    if (!listing) return std::unexpected(listing.error());
    if (*listing)
        for (const auto& gpu : (*listing)->devices)
            env.runtime_gpus.emplace_back(gpu.name, gpu.type);
    if (loaded && loaded->user_name) env.private_inputs.gamertags.push_back(*loaded->user_name);
    if (loaded && loaded->game_folder) env.private_inputs.game_folder = fs::path(*loaded->game_folder);
    if (auto saves = settings::effective_saves_folder(*settings_paths))
        env.private_inputs.saves_folder = *saves;
    env.private_inputs.host_names = diagnostics::host_names();
    env.kit_folder = builder::find_kit(platform::resource_folder());
    env.launcher_version = APP_VERSION;
    env.machine = diagnostics::system_report();
    if (auto compiler = toolchain::find_compiler())
        if (auto display = toolchain::probe_compiler(*compiler)) env.compiler = *display;
    return env;
}

Answer cmd_get_system_info(App&, const Args&) {
    return diagnostics::to_json(diagnostics::system_report());
}

// The host is given the path that checked_build_log returned, not the argument as it came. Success
// answers null.
Answer cmd_show_build_log(App& app, const Args& args) {
    auto data = paths::data_dir();
    if (!data) return fail(data.error());
    auto log = diagnostics::checked_build_log(*data, args.text("path"));
    if (!log) return fail(log.error());
    if (auto shown = app.host.reveal(*log); !shown) return fail(shown.error());
    return Json(nullptr);
}

Answer cmd_diagnostic_plan(App& app, const Args&) {
    auto env = collect_diagnostic_environment(app);
    if (!env) return fail(env.error());
    auto parts = on_blocking_pool(app, [env = std::move(*env)] { return diagnostics::plan_parts(env); });
    if (!parts) return fail(parts.error());
    return diagnostics::to_json(*parts);
}

// The environment is collected before the dialog opens, so a failure there is reported before the
// player has picked a name.
Answer cmd_create_diagnostic(App& app, const Args& args) {
    auto env = collect_diagnostic_environment(app);
    if (!env) return reject({DiagnosticError::Kind::Io, env.error()});
    DialogRequest request;
    request.kind = DialogKind::SaveFile;
    request.filter_name = "Zip";
    request.extensions = {"zip"};
    request.proposed_name = diagnostics::proposed_archive_name(std::chrono::system_clock::now());
    auto answer = app.host.choose(request);
    if (!answer) return reject({DiagnosticError::Kind::Unwritable, answer.error().text});
    // No path was picked: this is not an error, and last_diagnostic keeps its earlier value.
    if (!*answer) return Json(nullptr);
    const fs::path& picked = **answer;
    auto chosen = diagnostics::with_zip_extension(picked);
    // The dialog asked about replacing the name the player saw, not the one with ".zip" added or swapped in.
    std::error_code error;
    // symlink_status doesn't follow links, so even a dangling link at the new name counts as
    // existing; the final rename would replace it.
    if (chosen != picked && fs::symlink_status(chosen, error).type() != fs::file_type::not_found && !error)
        return reject({DiagnosticError::Kind::Unwritable, platform::path_text(chosen) + " already exists"});
    auto written = on_blocking_pool(app, [env = std::move(*env), chosen, left_out = args.texts("leftOut"),
                                          output = args.texts("gameOutput")] {
        return diagnostics::write_diagnostic_archive(env, chosen, left_out, output);
    });
    // The outer error is an exception from the task, the inner one a DiagnosticError that already
    // carries its kind.
    if (!written) return reject({DiagnosticError::Kind::Io, written.error()});
    if (!*written) return reject(written->error());
    // Set only after a successful write, so a failed attempt leaves the previous archive available
    // to cmd_show_diagnostic.
    app.states.last_diagnostic.replace(chosen);
    return diagnostics::to_json(**written);
}

Answer cmd_show_diagnostic(App& app, const Args&) {
    auto last = app.states.last_diagnostic.copy();
    // The file is looked up again on each call, since it may have been moved or deleted after it
    // was written.
    if (!last || !existing_file(*last)) return fail("no diagnostic file written");
    if (auto shown = app.host.reveal(*last); !shown) return fail(shown.error());
    return Json(nullptr);
}

} // namespace lib
