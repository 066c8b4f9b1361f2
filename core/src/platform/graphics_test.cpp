/*
 * Builds a throwaway folder for each case with plain files in place of devices, which is enough
 * because the check looks only at names and access rights.
 */
#include "platform/graphics.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(GpuRenderNode, FoundOnlyAmongRenderNodes) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        bool expected;
    };
    const Case cases[] = {
        {"an empty folder", {}, false},
        {"only a primary card node", {"card0"}, false},
        {"a render node", {"renderD128"}, true},
        {"a card and a render node", {"card1", "renderD129"}, true},
        {"a name that only contains render", {"by-path-renderD128"}, false},
    };
    for (const auto& c : cases) {
        const fs::path dri = fs::path(::testing::TempDir()) / "dri-fixture";
        // A renderD128 left over from an interrupted run would turn the card0 case true.
        fs::remove_all(dri);
        fs::create_directories(dri);
        for (const auto& name : c.entries) std::ofstream(dri / name) << "";
        EXPECT_EQ(platform::has_gpu_render_node(dri), c.expected) << c.what;
        fs::remove_all(dri);
    }
}

TEST(GpuRenderNode, MissingFolderMeansNone) {
    // Failing to open the folder comes back as false, not as an exception.
    EXPECT_FALSE(platform::has_gpu_render_node(fs::path(::testing::TempDir()) / "no-such-dri"));
}

} // namespace
