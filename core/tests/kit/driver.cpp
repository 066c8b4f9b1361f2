// Drives the kit build from the command line with the test kit, for the kit-build benchmark:
//   kit DIR SOURCES LINK_KEY        write the test kit (16 generated headers)
//   link-key DIR SOURCES LINK_KEY   rewrite only its kit.json and manifest
//   game DIR                        write a game folder
//   build KIT GAME BUILD RUNTIME    run one build; prints "MS PHASE DONE/TOTAL" per event, then "ok MS"
//   key-inputs BUILD KIT            run the generator again and list, one a line, every file the keys cover
//   repair RUNTIME                  the start-up repair of a runtime replacement a kill left half done
#include "build/build_driver.hpp"
#include "build/runtime_swap.hpp"
#include "build/compile.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "util/sha256.hpp"
#include "test_kit.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace fs = std::filesystem;

namespace {

testing_support::TestKitOptions bench_kit(int sources, std::string link_key) {
    testing_support::TestKitOptions options;
    options.sources = sources;
    options.headers = 16;
    options.link_key = std::move(link_key);
    return options;
}

int build(const fs::path& kit, const fs::path& game, const fs::path& build_folder, const fs::path& runtime) {
    const auto begin = std::chrono::steady_clock::now();
    auto ms = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    };
    std::mutex lock;
    auto xex = platform::read_file_bytes(game / "default.xex");
    if (!xex) return 1;
    auto result = builder::build_runtime({kit, game, build_folder, runtime}, "bench/game-1.toml", sha256::hex_digest(*xex),
                                         [&](const builder::BuildProgress& p) {
                                             std::lock_guard l(lock);
                                             std::printf("%.1f %s %llu/%llu\n", ms(), builder::phase_name(p.phase).data(),
                                                         static_cast<unsigned long long>(p.done),
                                                         static_cast<unsigned long long>(p.total));
                                         });
    if (!result) {
        std::printf("err %s\n", builder::serialize_build_error(result.error()).dump().c_str());
        return 1;
    }
    std::printf("ok %.1f\n", ms());
    return 0;
}

// The files whose bytes the keys of an up-to-date build read: the precompiled header's source and its
// generated headers, then each source and its generated headers, repeated as the keys repeat them.
int key_inputs(const fs::path& build_folder, const fs::path& kit) {
    platform::Command codegen;
    codegen.program = kit / "bin" / "codegen";
    codegen.args = {"codegen", "orvan_manifest.toml"};
    codegen.cwd = build_folder;
    if (auto run = platform::run_to_end(codegen); !run || !run->status.success()) return 1;
    const fs::path generated = build_folder / "generated" / "default", objects = build_folder / "obj";
    auto list = platform::read_file_bytes(generated / "sources.cmake");
    if (!list) return 1;
    auto print = [&](const fs::path& source, const fs::path& dep_file) {
        std::cout << source.native() << '\n';
        auto deps = platform::read_file_bytes(dep_file);
        if (!deps) return;
        for (const auto& d : builder::generated_dependencies(*deps, generated, source, build_folder)) std::cout << d.native() << '\n';
    };
    print(generated / "orvan_pch.h", objects / "orvan_pch.pch.d");
    for (const auto& name : builder::read_sources_list(*list)) print(generated / name, objects / (name + ".o.d"));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "repair") {
        builder::recover_runtime_install(args[1]);
        return 0;
    }
    if (args.size() == 4 && args[0] == "kit") {
        testing_support::write_test_kit(args[1], bench_kit(std::stoi(args[2]), args[3]));
        return 0;
    }
    if (args.size() == 4 && args[0] == "link-key") {
        testing_support::rewrite_kit_description(args[1], bench_kit(std::stoi(args[2]), args[3]));
        return 0;
    }
    if (args.size() == 2 && args[0] == "game") {
        testing_support::write_game_folder(args[1], "XEX2 benchmark game");
        return 0;
    }
    if (args.size() == 5 && args[0] == "build") return build(args[1], args[2], args[3], args[4]);
    if (args.size() == 3 && args[0] == "key-inputs") return key_inputs(args[1], args[2]);
    std::cerr << "usage: see the top of core/tests/kit/driver.cpp\n";
    return 2;
}
