// The launcher's start: the toolkit, the shared states, the dispatcher, the application context built on a
// thread of its own, the windows, the start-up hook and the event loop.
#pragma once

#include "host/context.hpp"
#include "app/dispatcher.hpp"

#include <functional>

namespace lib {

struct RunOptions {
    int argc = 0;
    char** argv = nullptr;
    /// Where each page request goes: the command dispatcher.
    std::function<void(App&, Request)> handler = dispatch;
    /// Whether the start-up hook starts the gamepad thread (the idle-cost benchmark compares without it).
    bool gamepad_thread = true;
};

/// Runs the launcher until its main window closes; answers the process's exit status: 0, or 101 when the
/// start fails (with its message on standard error). The only option read is --automation, which
/// WebKitWebDriver passes when it starts the launcher.
int run(const RunOptions& options);

/// The body of the context thread: builds the application context.
std::expected<host::AppContext, std::string> create_context_on_thread();

} // namespace lib
