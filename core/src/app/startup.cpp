#include "app/startup.hpp"

#include "controller/gamepad.hpp"
#include "build/paths.hpp"
#include "build/runtime_swap.hpp"
#include "saves/saves_move.hpp"
#include "update/updater.hpp"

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

// Resumes an update carried across a restart.
void resume_pending_update(App& app) { updater::resume_pending(app, updater::update_source().version); }

// The start's update check: the update window instead of the main one until the page ends it.
void open_update_check(App& app) { updater::open_check(app, updater::update_source().version); }

} // namespace

void setup_app(App& app, const SetupOptions& options) {
    if (options.gamepad_thread) guarded([&] { start_gamepad_thread(app); });
    guarded([&] {
        if (auto runtime = paths::runtime_dir()) builder::recover_runtime_install(*runtime);
    });
    guarded([] { saves::recover_saves_operations(false); });
    guarded([&] { resume_pending_update(app); });
    guarded([&] { open_update_check(app); });
}

} // namespace lib
