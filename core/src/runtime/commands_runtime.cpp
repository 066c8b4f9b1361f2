/*
 * Answers the user interface's requests about the runtime: its status, installing it, starting the
 * game, preparing shaders, the size of the shader cache and the list of GPUs. Each handler finds
 * the folders or options it needs, hands the work to the runtime, builder or gpus code, and turns
 * the result into JSON or an error. Installing is the longest path: it rules out a running game,
 * picks a source, copies or builds, then reads the status again. Install and both starts share the
 * game flag in the app's states.
 */
#include "build/build_records.hpp"
#include "runtime/gpus.hpp"
#include "app/commands.hpp"
#include "build/paths.hpp"
#include "runtime/runtime.hpp"
#include "runtime/runtime_launch.hpp"
#include "build/build_driver.hpp"
#include "build/versions.hpp"
#include "runtime/game_lock.hpp"
#include "build/runtime_swap.hpp"

#include <future>

namespace lib {

namespace {

// Every failure of an install leaves through here, plain error texts being wrapped by io_error
// first, so the caller meets one error format for the whole command.
Answer build_failure(const builder::BuildError& error) {
    return std::unexpected(builder::serialize_build_error(error));
}

// The answer to a start: null once it has started, whatever the start hands back.
template <class Started> Answer launch_answer(const std::expected<Started, runtime::LaunchError>& started) {
    if (!started) return std::unexpected(runtime::serialize_launch_error(started.error()));
    return Json(nullptr);
}

} // namespace

Answer cmd_get_runtime_status(App&, const Args&) {
    auto status = runtime::current_runtime_status();
    if (!status) return fail(status.error());
    return runtime::to_json(*status);
}

namespace {
// Builds the runtime from the kit for the configured game, on the blocking pool, and waits for it.
std::expected<void, builder::BuildError> install_from_kit(App& app, const std::filesystem::path& kit_folder,
                                                          const std::filesystem::path& runtime_folder) {
    // The recognised game supplies three things: its folder as build input, its version id for the
    // build folder, and the two hashes handed to the task. Without it nothing is queued.
    auto game = versions::recognised_game_build();
    if (!game) return std::unexpected(game.error());
    auto build_folder = paths::build_dir(game->version.id);
    if (!build_folder) return std::unexpected(builder::io_error(build_folder.error()));
    const builder::BuildPaths build_paths{kit_folder, game->folder, *build_folder, runtime_folder};

    // A promise can only be moved, so it is held by a shared pointer: the task can then be copied,
    // and the promise lives as long as either side needs it.
    auto finished = std::make_shared<std::promise<std::expected<void, builder::BuildError>>>();
    auto result = finished->get_future();
    // The paths and the version are copied into the task, while the app is captured by reference
    // and must outlive it.
    spawn_blocking(app, [&app, finished, build_paths, version = game->version] {
        // Each way out of the task sets the promise. An exception becomes an ordinary build error,
        // so the waiting side receives a value and not a broken promise.
        try {
            finished->set_value(builder::blocking_build_task(app, build_paths, version.manifest, version.xex_sha256));
        } catch (const std::exception& e) {
            finished->set_value(std::unexpected(builder::io_error(std::string(e.what()))));
        } catch (...) {
            finished->set_value(std::unexpected(builder::io_error(std::string("the build task ended abnormally"))));
        }
    });
    return result.get();
}

// Copies a developer build in under the runtime lock, as the kit build works: a second install, in this
// process or another, is refused as a build already running instead of copying over this one.
std::expected<void, builder::BuildError> install_from_dev_build(const std::filesystem::path& build_folder,
                                                                const std::filesystem::path& runtime_folder) {
    using builder::BuildError;
    // Held in a local until the function returns, so the lock covers the whole copy.
    auto lock = builder::lock_runtime(runtime_folder);
    if (!lock) {
        if (lock.error().busy) return std::unexpected(BuildError::of(BuildError::Kind::AlreadyRunning));
        return std::unexpected(builder::io_error(lock.error().error));
    }
    if (auto copied = runtime::install_runtime_files(build_folder, runtime_folder); !copied)
        return std::unexpected(builder::io_error(copied.error()));
    return {};
}
} // namespace

Answer cmd_install_runtime(App& app, const Args&) {
    using builder::BuildError;
    // The game may run from another launcher process, which the runtime's files must not change under.
    auto running = runtime::game_runs_anywhere(*app.states.game_process);
    // Two separate answers: a look that failed is reported as an error and stops the install, as
    // it does not show that no game runs.
    if (!running) return build_failure(builder::io_error(running.error()));
    if (*running) return build_failure(BuildError::of(BuildError::Kind::AlreadyRunning));
    auto runtime_folder = paths::runtime_dir();
    if (!runtime_folder) return build_failure(builder::io_error(runtime_folder.error()));

    // The source is one of several alternatives: a finished build is only copied, a kit has to be
    // built first, and anything else ends as NoKit.
    auto source = paths::find_runtime_source();
    if (auto* build = std::get_if<paths::RuntimeSourceBuild>(&source)) {
        if (auto copied = install_from_dev_build(build->folder, *runtime_folder); !copied)
            return build_failure(copied.error());
    } else if (auto* kit = std::get_if<paths::RuntimeSourceKit>(&source)) {
        if (auto built = install_from_kit(app, kit->folder, *runtime_folder); !built)
            return build_failure(built.error());
    } else {
        return build_failure(BuildError::of(BuildError::Kind::NoKit));
    }

    auto status = runtime::current_runtime_status();
    if (!status) return build_failure(builder::io_error(status.error()));
    return runtime::to_json(*status);
}

Answer cmd_launch_game(App& app, const Args& args) {
    // A missing "offline" counts as false. Options that are refused end the command here, before
    // any process is started.
    auto extra = runtime::launch_extra_args(args.optional_text("joinCode"),
                                            args.optional_boolean("offline").value_or(false));
    if (!extra) return std::unexpected(runtime::serialize_launch_error(extra.error()));
    return launch_answer(runtime::launch_and_minimize(app, app.states.game_process, *extra));
}

// Starts the runtime through the same game flag as a normal launch, but without the minimising
// variant. The answer comes once the process has started, not when the shaders are done.
Answer cmd_prepare_shaders(App& app, const Args&) {
    return launch_answer(runtime::start_runtime_process(
        app, app.states.game_process, {"--shader_precompile_only=true", "--fullscreen=false"}));
}

Answer cmd_shader_storage_bytes(App&, const Args&) {
    auto cache_folder = paths::cache_dir();
    if (!cache_folder) return fail(cache_folder.error());
    return Json(runtime::sum_shader_cache_bytes(*cache_folder));
}

Answer cmd_list_gpus(App&, const Args&) {
    auto runtime_folder = paths::runtime_dir();
    if (!runtime_folder) return fail(runtime_folder.error());
    auto list = gpus::list_gpus_for_ui(*runtime_folder);
    if (!list) return fail(list.error());
    return gpus::to_json(*list);
}

} // namespace lib
