// The kit build driver: input checks, the choice between a full build and a relink, the code generator,
// compiling, linking, staging, the swap into the runtime folder and the build state.
#pragma once

#include "build/build_records.hpp"
#include "build/compile.hpp"
#include "build/kit.hpp"
#include "build/kit_steps.hpp"
#include "build/toolchain.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lib {
struct App;
}

namespace builder {

/// Set while a kit build runs in this process; a second build is refused with alreadyRunning.
inline std::atomic<bool> BUILD_RUNNING{false};

/// The folders a build works with.
struct BuildPaths {
    std::filesystem::path kit;     ///< the kit folder
    std::filesystem::path game;    ///< the game folder, or the path of its disc image
    std::filesystem::path build;   ///< the recognised build's build folder
    std::filesystem::path runtime; ///< the installed runtime folder
};

/// Builds the runtime from the kit and swaps it into the runtime folder. `manifest` and `xex_sha256` are the
/// recognised build's registry values. Reports its phases through `progress`; one build at a time, in this
/// process (BUILD_RUNNING) and across launcher processes (the runtime lock).
std::expected<void, BuildError> build_runtime(const BuildPaths& paths, const std::string& manifest,
                                              const std::string& xex_sha256, const ProgressSink& progress);

/// The blocking-pool body of the runtime install: build_runtime reporting runtime-build-progress events.
std::expected<void, BuildError> blocking_build_task(lib::App& app, const BuildPaths& paths, const std::string& manifest,
                                                    const std::string& xex_sha256);

/// The full build's first part: work area, default.xex, the code generator, then the compiling. Answers the
/// object paths as text in the sources' order.
std::expected<std::vector<std::string>, BuildError>
generate_and_compile(const BuildPaths& paths, const Kit& kit, const std::filesystem::path& manifest,
                     const toolchain::Compiler& compiler, const Placeholders& common, BuildLog& log,
                     const ProgressSink& progress);

/// The source names of sources.cmake: each white-space separated word that starts with
/// "${CMAKE_CURRENT_LIST_DIR}/" and ends with ".cpp" (at least 30 bytes), without that prefix, in order,
/// each name once.
std::vector<std::string> read_sources_list(std::string_view text);

/// Puts the game's default.xex at `destination`: copied from a game folder (io on failure), or extracted from
/// a disc image (stepFailed in the translating phase, naming `log`, when the image cannot be read).
std::expected<void, BuildError> obtain_default_xex(const std::filesystem::path& game,
                                                   const std::filesystem::path& destination,
                                                   const std::filesystem::path& log);

} // namespace builder
