/*
 * Answers pages with the system report, or shows them a build log in the file manager.
 */
#include "build_log.hpp"
#include "lib/child.hpp"
#include "lib/commands.hpp"
#include "paths.hpp"
#include "system_report.hpp"

namespace lib {

Answer cmd_get_system_info(App&, const Args&) {
    return to_json(system_report());
}

Answer cmd_show_build_log(App& app, const Args& args) {
    auto data = paths::data_dir();
    if (!data) return fail(data.error());
    // The page's path is not used directly: only what checked_build_log returns for this data
    // folder is shown.
    auto log = diagnostics::checked_build_log(*data, args.text("path"));
    if (!log) return fail(log.error());
    if (auto shown = reveal_in_explorer(app, *log); !shown) return fail(shown.error());
    return Json(nullptr);
}

} // namespace lib
