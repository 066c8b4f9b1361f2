// The compiler commands.
#include "app/commands.hpp"
#include "build/toolchain.hpp"

namespace lib {

Answer cmd_get_compiler_status(App&, const Args&) { return toolchain::to_json(toolchain::compiler_report()); }

Answer cmd_install_compiler(App&, const Args&) {
    auto installed = toolchain::install_compiler();
    // A failure passes on the installer's own error; success has nothing to report and answers
    // null.
    if (!installed) return fail(installed.error());
    return Json(nullptr);
}

} // namespace lib
