/*
 * Pins the exact JSON text of build failures and of one progress record. Each value is serialized,
 * dumped and compared as a string, so a renamed key, a changed key order or an unexpected detail
 * fails the test.
 */
#include "build/build_records.hpp"

#include <gtest/gtest.h>

namespace {

TEST(BuildRecords, JsonFormsKeepTheirKeysAndOmitAbsentDetails) {
    using builder::BuildError;
    using K = BuildError::Kind;
    auto space = BuildError::of(K::NotEnoughSpace);
    space.needed_mb = 900;
    space.free_mb = 12;
    const std::pair<BuildError, const char*> cases[] = {
        {BuildError::of(K::AlreadyRunning), R"({"kind":"alreadyRunning"})"},
        {BuildError::of(K::NoCompiler), R"({"kind":"noCompiler"})"},
        {builder::wrong_kit("sources is missing"), R"({"kind":"wrongKit","detail":{"reason":"sources is missing"}})"},
        {builder::io_error("No space left on device"), R"({"kind":"io","detail":"No space left on device"})"},
        {space, R"({"kind":"notEnoughSpace","detail":{"neededMb":900,"freeMb":12}})"},
        {builder::step_failed(builder::BuildPhase::Linking, "link failed", "/b/\xff/build.log"),
         "{\"kind\":\"stepFailed\",\"detail\":{\"phase\":\"linking\",\"summary\":\"link failed\",\"log\":\"/b/\xef\xbf\xbd/build.log\"}}"},
    };
    // The stepFailed row has the byte 0xff in its path, which is not valid UTF-8. The record must
    // already hold U+FFFD in its place, because a plain dump() throws on invalid UTF-8.
    for (const auto& [error, json] : cases) EXPECT_EQ(builder::serialize_build_error(error).dump(), json);
    EXPECT_EQ(builder::to_json(builder::BuildProgress{0, 0, builder::BuildPhase::Linking}).dump(),
              R"({"phase":"linking","done":0,"total":0})");
}

} // namespace
