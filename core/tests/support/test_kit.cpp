/*
 * Lays out a complete small build kit on disk: a generator program, a host object, a header,
 * assets, a manifest and the JSON description that ties them together. Writing the whole kit ends
 * by writing the description, which can also be redone alone so that a test changes options or
 * keys while the other kit files stay untouched. The options flow into two places: source counts,
 * faults and salts into the manifest, and revision, keys and link command into the JSON.
 */
#include "test_kit.hpp"

#include "temp_env.hpp"

#include <nlohmann/json.hpp>

namespace testing_support {

namespace fs = std::filesystem;

void rewrite_kit_description(const fs::path& kit, const TestKitOptions& o) {
    // Strings are put between quotes unescaped, so the options must hold no quotes or backslashes.
    std::string manifest = "# toy manifest\nsources = " + std::to_string(o.sources) + "\nheaders = " +
                           std::to_string(o.headers) + "\nfault = \"" + o.fault + "\"\nfault_source = " +
                           std::to_string(o.fault_source) + "\ncommon_salt = \"" + o.common_salt + "\"\n";
    // One line per map entry in ascending key order: {2: "x"} becomes header_salt_2 = "x".
    for (const auto& [k, salt] : o.header_salts) manifest += "header_salt_" + std::to_string(k) + " = \"" + salt + "\"\n";
    // A manifest written earlier under another name stays in the folder.
    write_file(kit / "manifests" / o.manifest_name, manifest);

    // Both commands share these flags because clang rejects a precompiled header built with
    // incompatible options. The names in braces are written out literally here, as placeholders.
    const std::vector<std::string> flags{"-std=c++20", "-O1", "-I{generated}", "-I{kit}/include"};
    std::vector<std::string> precompile{"{cxx}"}, command{"{cxx}"};
    precompile.insert(precompile.end(), flags.begin(), flags.end());
    command.insert(command.end(), flags.begin(), flags.end());
    // Without a time stamp in the header, regenerated headers with the same content stay usable.
    precompile.insert(precompile.end(), {"-Xclang", "-fno-pch-timestamp", "-x", "c++-header", "{header}", "-o", "{pch}"});
    command.insert(command.end(), {"-include-pch", "{pch}", "-c", "{source}", "-o", "{object}"});
    auto link = o.link_command.empty() ? std::vector<std::string>{"{cxx}", "{objects}", "-o", "{output}"} : o.link_command;

    // The ordered type keeps the keys as listed. A braced list becomes an object when each element
    // is a pair starting with a string, so every stage row is an object while the list of rows is
    // an array.
    nlohmann::ordered_json json{
        {"format", 1},
        {"platform", "linux-amd64"},
        {"revision", o.revision},
        {"keys", {{"build", o.build_key}, {"link", o.link_key}}},
        {"codegen", {{"generator", "bin/codegen"}, {"manifests", "manifests"}}},
        {"compile", {{"precompile", precompile}, {"command", command}}},
        {"link", {{"command", link}, {"host_objects", {"host/host.o"}}}},
        {"stage",
         {{{"kind", "directory"}, {"from", "assets"}, {"to", "assets"}},
          {{"kind", "file"}, {"from", "gamecontrollerdb.txt"}, {"to", "gamecontrollerdb.txt"}},
          {{"kind", "Directory"}, {"from", "assets/readme.txt"}, {"to", "docs/readme.txt"}}}},
    };
    write_file(kit / "kit.json", json.dump(2));
}

void write_test_kit(const fs::path& kit, const TestKitOptions& o) {
    // copy_file does not create parent folders, so these two must exist first; `write_file` makes
    // the others itself.
    fs::create_directories(kit / "bin");
    fs::create_directories(kit / "host");
    // Overwriting lets a test write the kit again into the same folder.
    fs::copy_file(fs::path(ORVAN_TEST_PROGRAMS_DIR) / "test-kit_codegen", kit / "bin" / "codegen",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(ORVAN_BUILD_DIR) / "test-kit" / "host.o", kit / "host" / "host.o",
                  fs::copy_options::overwrite_existing);
    write_file(kit / "include" / "kit_support.h", "#pragma once\ninline int kit_support_value() { return 1000; }\n");
    write_file(kit / "assets" / "readme.txt", "test kit assets\n");
    // The explicit length is needed because the first byte is NUL; without it the string would be
    // empty.
    write_file(kit / "assets" / "shaders" / "nested.bin", std::string("\0\1\2", 3));
    write_file(kit / "gamecontrollerdb.txt", "# mappings\n");
    rewrite_kit_description(kit, o);
}

void write_game_folder(const fs::path& folder, const std::string& xex_bytes) {
    write_file(folder / "default.xex", xex_bytes);
}

} // namespace testing_support
