// The start-up hook: what runs once on the main thread when the windows exist and the loop is about to run.
#pragma once

#include "app/app.hpp"

namespace lib {

/// Runs the start-up steps in order: the gamepad thread, the repair of an interrupted runtime
/// replacement (when the runtime folder resolves), the resumption of a pending launcher update, and the
/// start's update check (which keeps the main window hidden until the check ends). A step that fails or
/// throws never stops the others or the start.
struct SetupOptions {
    /// Start the gamepad thread. It runs for the rest of the process and uses the application handle, so
    /// only a handle that lives as long as the process may start it.
    bool gamepad_thread = true;
};

void setup_app(App& app, const SetupOptions& options = {});

} // namespace lib
