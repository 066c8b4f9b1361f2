// state.json: what the installed runtime was built from, the choice between a full build and a relink,
// and the kit's share of the runtime status.
#pragma once

#include "build/build_records.hpp"
#include "build/kit.hpp"
#include "build/versions.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace builder {

/// The record of the last successful build in a build folder.
struct BuildState {
    std::string kit_revision;
    std::optional<KitKeys> keys; ///< optional when read; the build always writes them
    std::string xex_sha256;
    std::string compiler; ///< the compiler's display text
    /// The compiled objects linked, relative to the build folder, in link order (no host objects).
    std::vector<std::string> objects;
};

/// Reads <build>/state.json; nothing when it is missing, unreadable or not a valid record (required
/// kitRevision, xexSha256 and compiler; keys absent or null means none; objects absent means empty; no
/// key twice; exact types).
std::optional<BuildState> load_build_state(const std::filesystem::path& build);
std::optional<BuildState> read_build_state(std::string_view text);

/// The bytes of state.json: two-space indented JSON in the fixed key order, no line end at the end.
std::string serialize_build_state(const BuildState& state);

/// True when the state lists at least one object and each, joined to the build folder, is a file.
bool kept_objects_exist(const std::filesystem::path& build, const BuildState& state);

enum class RebuildDecision { Full, Relink, Unchanged };

/// Full unless the state has keys and its build key, xex digest and compiler equal the present ones (byte
/// for byte) and the kept objects exist; then unchanged when the link key is equal too, else relink.
RebuildDecision rebuild_decision(const std::optional<BuildState>& state, const KitKeys& kit_keys,
                                 std::string_view xex_sha256, std::string_view compiler, bool kept_exist);

/// The kit's fields of the runtime status ("source" is "kit" and "buildFound" true besides).
struct KitRuntimeStatus {
    bool installed = false;
    std::optional<std::string> update_kind; ///< nothing, "link" or "build"
    bool update_available() const { return update_kind.has_value(); }
};

/// The kit's status from what was read: `installed` is whether the runtime folder holds orvan.exe; a kit
/// or game that could not be read asks for a build.
KitRuntimeStatus decide_kit_status(bool installed, bool kit_and_game_read, const std::optional<KitKeys>& kit_keys,
                                   const std::optional<BuildState>& state, std::string_view xex_sha256,
                                   std::string_view compiler_display, bool kept_exist);

/// The kit's status for the runtime status query: loads the kit in `kit_folder`, reads the recognised
/// game's build state and finds (without probing) the compiler. Fails only when the build folder cannot
/// be resolved, with the folder helper's text.
std::expected<KitRuntimeStatus, std::string>
kit_runtime_status(const std::filesystem::path& kit_folder,
                   const std::expected<versions::RecognisedBuild, BuildError>& game, bool installed);

} // namespace builder
