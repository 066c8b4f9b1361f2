#include "lib/startup.hpp"

#include "fake_host.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

namespace {

using lib::WindowOp;
using testing_support::FakeHost;
using testing_support::ScopedEnv;

TEST(SetupApp, ShowsRestoresAndFocusesTheMainWindowWithOrWithoutAPerUserFolder) {
    for (bool resolvable : {true, false}) {
        ScopedEnv env;
        env.unset("XDG_DATA_HOME");
        if (resolvable) env.set("HOME", "/nonexistent-home");
        else env.unset("HOME");
        FakeHost host;
        lib::App app(host);
        lib::setup_app(app);
        std::vector<std::pair<std::string, WindowOp>> expected = {
            {"main", WindowOp::Show}, {"main", WindowOp::Restore}, {"main", WindowOp::Focus}};
        EXPECT_EQ(host.window_ops, expected) << "resolvable per-user folder: " << resolvable;
        EXPECT_TRUE(host.events.empty());
    }
}

} // namespace
