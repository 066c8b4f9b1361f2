#include "content/dlc.hpp"
#include "runtime/game_lock.hpp"
#include "settings/launcher_file.hpp"
#include "app/commands.hpp"
#include "build/paths.hpp"
#include "platform/folders.hpp"
#include "runtime/runtime.hpp"
#include "settings/settings.hpp"

namespace lib {

namespace {

constexpr std::string_view game_running = "the game is running: close it first";

// The folders of a content command: the settings, the saves folder in effect and the runtime folder.
struct ContentContext {
    settings::Settings settings;
    std::filesystem::path saves;
    std::filesystem::path runtime;
};

// With the saves folder found under the content lock (settings::saves_folder_once_locked).
std::expected<ContentContext, std::string> content_context(std::filesystem::path saves) {
    auto paths = settings::settings_paths();
    if (!paths) return std::unexpected(paths.error());
    auto loaded = settings::load_settings(*paths);
    if (!loaded) return std::unexpected(loaded.error());
    auto runtime_folder = paths::runtime_dir();
    if (!runtime_folder) return std::unexpected(runtime_folder.error());
    return ContentContext{std::move(*loaded), std::move(saves), std::move(*runtime_folder)};
}

// What a command that changes the installed content holds: the content lock, taken with no game running in
// any launcher process, and the folders in effect once it is held (a start or a saves folder move in another
// process may have finished while this one waited), with what a cut-short operation left put right.
struct ContentChange {
    dlc::ContentLock lock;
    ContentContext context;
};

std::expected<ContentChange, std::string> begin_content_change(App& app) {
    if (app.states.game_process->load()) return std::unexpected(std::string(game_running));
    auto lock = dlc::lock_content();
    if (!lock) return std::unexpected(lock.error());
    if (runtime::game_is_running(*app.states.game_process)) return std::unexpected(std::string(game_running));
    auto held = settings::saves_folder_once_locked(std::move(*lock));
    if (!held) return std::unexpected(held.error());
    auto context = content_context(std::move(held->folder));
    if (!context) return std::unexpected(context.error());
    dlc::clear_leftovers(context->saves);
    return ContentChange{std::move(held->lock), std::move(*context)};
}

std::optional<std::filesystem::path> game_path(const settings::Settings& settings) {
    if (!settings.game_folder) return std::nullopt;
    return std::filesystem::path(*settings.game_folder);
}

} // namespace

Answer cmd_pick_dlc_package(App& app, const Args&) {
    DialogRequest request;
    request.kind = DialogKind::OpenFile;
    auto chosen = app.host.dialog(request);
    if (!chosen || chosen->empty()) return Json(nullptr);
    return Json(platform::path_text(*chosen));
}

Answer cmd_install_dlc(App& app, const Args& args) {
    auto paths = settings::settings_paths();
    if (!paths) return fail(paths.error());
    auto loaded = settings::load_settings(*paths);
    if (!loaded) return fail(loaded.error());
    if (!loaded->game_folder) return fail("no game folder");
    if (!runtime::runtime_ready()) return fail("the runtime needs its update first (Play installs it)");

    auto change = begin_content_change(app);
    if (!change) return fail(change.error());
    const auto& context = change->context;
    auto game = game_path(context.settings);
    if (!game) return fail("no game folder");
    auto installed = dlc::install_from_file({context.runtime, *game, context.saves},
                                            std::filesystem::path(args.text("package")));
    if (!installed) return fail(installed.error());
    return Json(platform::lossy_utf8(*installed));
}

Answer cmd_remove_dlc(App& app, const Args& args) {
    auto change = begin_content_change(app);
    if (!change) return fail(change.error());
    if (auto removed = dlc::remove_installed_dlc(change->context.saves, args.text("id")); !removed)
        return fail(removed.error());
    return Json(nullptr);
}

Answer cmd_dlc_state(App&, const Args&) {
    const bool ready = runtime::runtime_ready();
    auto lock = dlc::lock_content();
    if (!lock) return fail(lock.error());
    auto held = settings::saves_folder_once_locked(std::move(*lock));
    if (!held) return fail(held.error());
    auto context = content_context(std::move(held->folder));
    if (!context) return fail(context.error());
    dlc::clear_leftovers(context->saves);
    return dlc::to_json(
        dlc::collect_dlc_state(context->runtime, game_path(context->settings), context->saves, ready));
}

} // namespace lib
