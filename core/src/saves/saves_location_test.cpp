/*
 * Checks the choice of home folder row by row: a filled HOME wins, then USERPROFILE, then the
 * root, and both saves paths are built from the winner.
 */
#include "saves/saves_location.hpp"

#include "temp_env.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::ScopedEnv;

TEST(SavesLocation, FollowsHomeThenUserProfileThenRoot) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> profile;
        std::string saves;
        std::string legacy;
    };
    // The second row ends HOME with a slash and still expects a single one, since joining paths
    // adds no second separator.
    const Case cases[] = {
        {"/home/p", "/profile", "/home/p/Documents/Games Saves/Stonereach3-Orvan", "/home/p/.local/share/orvan"},
        {"/home/p/", std::nullopt, "/home/p/Documents/Games Saves/Stonereach3-Orvan", "/home/p/.local/share/orvan"},
        {std::nullopt, "/profile", "/profile/Documents/Games Saves/Stonereach3-Orvan", "/profile/.local/share/orvan"},
        {"", "/profile", "/profile/Documents/Games Saves/Stonereach3-Orvan", "/profile/.local/share/orvan"},
        {std::nullopt, std::nullopt, "/Documents/Games Saves/Stonereach3-Orvan", "/.local/share/orvan"},
        {"", "", "/Documents/Games Saves/Stonereach3-Orvan", "/.local/share/orvan"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        // Both variables are set or unset for every row, so neither the machine's own values nor
        // the previous row decide the result.
        c.home ? env.set("HOME", *c.home) : env.unset("HOME");
        c.profile ? env.set("USERPROFILE", *c.profile) : env.unset("USERPROFILE");
        EXPECT_EQ(saves::default_saves_folder().native(), c.saves) << c.home.value_or("(unset)");
        EXPECT_EQ(saves::legacy_saves_folder().native(), c.legacy) << c.home.value_or("(unset)");
    }
}

} // namespace
