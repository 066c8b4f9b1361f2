// Preparing a child process's environment: what the launcher's own image adds is taken away again.
#pragma once

#include "platform/env.hpp"
#include "platform/process.hpp"

namespace platform {

/// The child's environment made from the launcher's: unchanged unless APPDIR (exactly that name) is set and
/// not empty; then OWD, ARGV0, APPIMAGE and GTK_THEME are removed, and every variable whose path list has an
/// entry under APPDIR keeps only its non-empty entries outside APPDIR, or is removed when none remain.
/// APPDIR itself is always removed then.
Environment clean_child_environment(const Environment& launcher_env);

/// Prepares a command for starting: its environment becomes the cleaned launcher environment of this moment.
/// The caller adds its own variables, streams and folder afterwards. Never fails.
Command child_command(Command command);

} // namespace platform
