// The kit build's progress and failure records, shared by recognition, the build and the runtime install.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace lib {
class Host;
}

namespace builder {

enum class BuildPhase { Preparing, Translating, Compiling, Linking, Installing };

std::string_view phase_name(BuildPhase phase);

/// Payload of runtime-build-progress; done and total are 0 outside the compiling phase.
struct BuildProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    BuildPhase phase = BuildPhase::Preparing;
};

nlohmann::ordered_json to_json(const BuildProgress& progress);

/// The build's failure.
struct BuildError {
    enum class Kind { NoCompiler, NoKit, WrongKit, UnsupportedGame, NotEnoughSpace, StepFailed, AlreadyRunning, Io };
    Kind kind = Kind::Io;
    std::string reason;       ///< WrongKit
    std::uint64_t needed_mb = 0; ///< NotEnoughSpace
    std::uint64_t free_mb = 0;   ///< NotEnoughSpace
    BuildPhase phase = BuildPhase::Preparing; ///< StepFailed
    std::string summary;      ///< StepFailed
    std::string log;          ///< StepFailed: the text of build.log's path
    std::string message;      ///< Io

    static BuildError of(Kind kind) {
        BuildError e;
        e.kind = kind;
        return e;
    }
};

/// {"kind": ...} with "detail" for the kinds that carry one, in the fixed key order.
nlohmann::ordered_json serialize_build_error(const BuildError& error);

BuildError step_failed(BuildPhase phase, std::string summary, const std::filesystem::path& log);
BuildError io_error(const std::error_code& error);
BuildError io_error(std::string message);
BuildError wrong_kit(std::string reason);

/// Sends runtime-build-progress to every window.
void emit_build_progress(lib::Host& host, const BuildProgress& progress);

} // namespace builder
