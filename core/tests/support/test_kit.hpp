// A kit for the kit build's tests: the test code generator, the host object, a kit header, assets to stage,
// and kit.json with clang templates for a precompiled header.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct TestKitOptions {
    int sources = 8;
    int headers = 4;
    std::string fault = "none"; ///< see core/tests/programs/kit_codegen.cpp
    int fault_source = 0;
    std::string common_salt;
    std::map<int, std::string> header_salts;
    std::string revision = "test-1";
    std::string build_key = "build-1";
    std::string link_key = "link-1";
    std::string manifest_name = "game-1.toml";
    /// Replaces link.command when not empty.
    std::vector<std::string> link_command;
};

/// Writes the whole kit into `kit` (kit.json, bin/codegen, manifests/<name>, include/, host/host.o, assets).
void write_test_kit(const std::filesystem::path& kit, const TestKitOptions& options);

/// Rewrites only kit.json and the manifest.
void rewrite_kit_description(const std::filesystem::path& kit, const TestKitOptions& options);

/// A game folder holding default.xex with these bytes.
void write_game_folder(const std::filesystem::path& folder, const std::string& xex_bytes);

} // namespace testing_support
