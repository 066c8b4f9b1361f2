/*
 * Turns build progress and failures into ordered JSON and makes the failure records themselves.
 * The helpers for a failed step, an I/O error and a wrong kit start from BuildError::of and fill
 * just the fields their kind uses; serialize_build_error later picks its fields by kind alone. A
 * field set for one kind is therefore lost if the kind is changed afterwards.
 */
#include "build/build_records.hpp"

#include "app/host.hpp"
#include "platform/folders.hpp"

namespace builder {

std::string_view phase_name(BuildPhase phase) {
    switch (phase) {
    case BuildPhase::Preparing: return "preparing";
    case BuildPhase::Translating: return "translating";
    case BuildPhase::Compiling: return "compiling";
    case BuildPhase::Linking: return "linking";
    case BuildPhase::Installing: return "installing";
    }
    // Reached only by a value outside the enumerators. With no default label in the switch,
    // compilers can warn when a new phase is left out.
    return "preparing";
}

nlohmann::ordered_json to_json(const BuildProgress& progress) {
    return {{"phase", phase_name(progress.phase)}, {"done", progress.done}, {"total", progress.total}};
}

nlohmann::ordered_json serialize_build_error(const BuildError& e) {
    using Kind = BuildError::Kind;
    using nlohmann::ordered_json;
    switch (e.kind) {
    case Kind::NoCompiler: return {{"kind", "noCompiler"}};
    case Kind::NoKit: return {{"kind", "noKit"}};
    case Kind::WrongKit: return {{"kind", "wrongKit"}, {"detail", {{"reason", e.reason}}}};
    case Kind::UnsupportedGame: return {{"kind", "unsupportedGame"}};
    case Kind::NotEnoughSpace:
        return {{"kind", "notEnoughSpace"}, {"detail", {{"neededMb", e.needed_mb}, {"freeMb", e.free_mb}}}};
    case Kind::StepFailed:
        return {{"kind", "stepFailed"},
                {"detail", {{"phase", phase_name(e.phase)}, {"summary", e.summary}, {"log", e.log}}}};
    case Kind::AlreadyRunning: return {{"kind", "alreadyRunning"}};
    // Here detail is the bare message text, whereas the other kinds that carry a detail nest an
    // object.
    case Kind::Io: return {{"kind", "io"}, {"detail", e.message}};
    }
    return {{"kind", "io"}, {"detail", e.message}};
}

BuildError step_failed(BuildPhase phase, std::string summary, const std::filesystem::path& log) {
    auto e = BuildError::of(BuildError::Kind::StepFailed);
    e.phase = phase;
    e.summary = std::move(summary);
    e.log = platform::path_text(log);
    return e;
}

// message() returns a std::string, so this picks the string overload below and does not call
// itself.
BuildError io_error(const std::error_code& error) { return io_error(error.message()); }

BuildError io_error(std::string message) {
    auto e = BuildError::of(BuildError::Kind::Io);
    e.message = std::move(message);
    return e;
}

BuildError wrong_kit(std::string reason) {
    auto e = BuildError::of(BuildError::Kind::WrongKit);
    e.reason = std::move(reason);
    return e;
}

void emit_build_progress(lib::Host& host, const BuildProgress& progress) {
    lib::emit_json(host, "runtime-build-progress", to_json(progress));
}

} // namespace builder
