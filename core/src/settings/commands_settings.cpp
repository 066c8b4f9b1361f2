#include "app/commands.hpp"
#include "settings/settings.hpp"

namespace lib {

Answer cmd_load_settings(App&, const Args&) {
    auto paths = settings::settings_paths();
    if (!paths) return fail(paths.error());
    auto loaded = settings::load_settings(*paths);
    if (!loaded) return fail(loaded.error());
    return settings::to_json(*loaded);
}

Answer cmd_save_settings(App&, const Args& args) {
    // The dispatcher has already refused an argument that does not read as settings.
    auto settings = settings::settings_from_json(args.json("settings"));
    if (!settings) return fail(settings.error());
    auto paths = settings::settings_paths();
    if (!paths) return fail(paths.error());
    if (auto saved = settings::save_settings(*paths, *settings); !saved) return fail(saved.error());
    return Json(nullptr);
}

} // namespace lib
