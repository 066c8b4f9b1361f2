#include "lib/startup.hpp"

#include "paths.hpp"
#include "runtime_swap.hpp"
#include "saves_move.hpp"

#include <filesystem>
#include <functional>

namespace lib {

namespace {

void guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        // The hook never fails the start.
    }
}

// The gamepad thread, for the life of the process (filled in by the controller-input feature).
void start_gamepad_thread(App&) {}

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

void setup_app(App& app) {
    guarded([&] { start_gamepad_thread(app); });
    guarded([&] {
        if (auto runtime = paths::runtime_dir()) builder::recover_runtime_install(*runtime);
    });
    guarded([] { saves::recover_saves_operations(false); });
    guarded([&] { resume_pending_update(app); });
    guarded([&] { open_update_check(app); });
}

} // namespace lib
