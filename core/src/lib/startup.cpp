#include "lib/startup.hpp"

#include "gamepad.hpp"
#include "paths.hpp"
#include "runtime_swap.hpp"

#include <filesystem>
#include <functional>
#include <thread>

namespace lib {

namespace {

void guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        // The hook never fails the start.
    }
}

// The gamepad thread, for the life of the process: never joined.
void start_gamepad_thread(App& app) { std::thread([&app] { gamepad::gamepad_thread(app); }).detach(); }

// Resumes an update carried across a restart (filled in by the self-update feature).
void resume_pending_update(App&) {}

// The start's update check. Until the self-update feature opens its window here, the main window is
// shown as the end of a check would show it: shown, restored and focused.
void open_update_check(App& app) {
    (void)app.host.window("main", WindowOp::Show);
    (void)app.host.window("main", WindowOp::Restore);
    (void)app.host.window("main", WindowOp::Focus);
}

} // namespace

void setup_app(App& app, const SetupOptions& options) {
    if (options.gamepad_thread) guarded([&] { start_gamepad_thread(app); });
    guarded([&] {
        if (auto runtime = paths::runtime_dir()) builder::recover_runtime_install(*runtime);
    });
    guarded([&] { resume_pending_update(app); });
    guarded([&] { open_update_check(app); });
}

} // namespace lib
