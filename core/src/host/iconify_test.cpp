/*
 * Plays short sequences of launcher requests and window manager reports against the minimise
 * state, with no window or toolkit involved. Each table row starts from a fresh state; its steps
 * are fed in one by one, and two results are compared at the end: what the last step answered and
 * whether the window then counts as minimised. The order of steps inside a row is the thing under
 * test, since the same steps in another order can leave a restore owed or not.
 */
#include "host/iconify.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One step of what happens to a window: a request of the launcher or a report of the window manager.
enum class Step { Minimise, Restore, ReportIconified, ReportNormal };

struct Case {
    const char* name;
    std::vector<Step> steps;
    bool restore_now; // what the last step answered
    bool minimised;   // counts_as_minimised after the steps
};

// The caller keeps `state`, so it can look at it after the last step; answers from earlier steps
// are lost.
bool run(const std::vector<Step>& steps, host::IconifyState& state) {
    bool restore_now = false;
    for (Step step : steps) {
        // Cleared at each step because a minimise answers nothing: a row ending in Restore,
        // Minimise would otherwise report the restore's answer as its own.
        restore_now = false;
        switch (step) {
        case Step::Minimise:
            host::minimise_requested(state);
            break;
        case Step::Restore:
            restore_now = host::restore_requested(state);
            break;
        case Step::ReportIconified:
            restore_now = host::iconified_reported(state, true);
            break;
        case Step::ReportNormal:
            restore_now = host::iconified_reported(state, false);
            break;
        }
    }
    return restore_now;
}

// The central row is Minimise, Restore, ReportIconified: the restore finds the minimise pending,
// answers false and is owed; the report then answers true and clears the debt. The window still
// counts as minimised at that point, because `iconified` stays true until a ReportNormal arrives.
TEST(Iconify, ARestoreAskedForBeforeTheMinimiseLandsUndoesIt) {
    using enum Step;
    const Case cases[] = {
        {"minimise landed", {Minimise, ReportIconified}, false, true},
        {"pending minimise counts as minimised", {Minimise}, false, true},
        {"restore after the landing", {Minimise, ReportIconified, Restore, ReportNormal}, false, false},
        {"restore before the landing", {Minimise, Restore, ReportIconified}, true, true},
        {"and the window comes back", {Minimise, Restore, ReportIconified, ReportNormal}, false, false},
        {"a newer minimise drops the owed restore",
         {Minimise, Restore, Minimise, ReportIconified},
         false,
         true},
        {"a second restore before the landing keeps the first's",
         {Minimise, Restore, Restore, ReportIconified},
         true,
         true},
        {"a restore before the landing waits for it", {Minimise, Restore}, false, true},
        {"a restore of a minimised window is at once", {Minimise, ReportIconified, Restore}, true, true},
        {"a restore with nothing minimised is at once", {Restore}, true, false},
        {"the player minimises by hand", {ReportIconified}, false, true},
        {"a restore with nothing pending owes nothing", {Restore, ReportIconified}, false, true},
        {"a report of another change keeps the request pending", {Minimise, ReportNormal}, false, true},
        {"an owed restore is paid once",
         {Minimise, Restore, ReportIconified, ReportNormal, ReportIconified},
         false,
         true},
        {"a minimise of a minimised window waits for nothing",
         {ReportIconified, Minimise, ReportNormal},
         false,
         false},
    };
    for (const auto& c : cases) {
        host::IconifyState state;
        EXPECT_EQ(run(c.steps, state), c.restore_now) << c.name;
        EXPECT_EQ(host::counts_as_minimised(state), c.minimised) << c.name;
    }
}

} // namespace
