// The kit: where it is found and what its kit.json says.
#pragma once

#include "build/build_records.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace builder {

/// The kit's build and link keys, compared for equality only.
struct KitKeys {
    std::string build; ///< what the compiled objects depend on in the kit
    std::string link;  ///< what the link step depends on
    bool operator==(const KitKeys&) const = default;
};

struct KitCodegen {
    std::string generator; ///< the code generator program, relative to the kit folder
    std::string manifests; ///< the folder of per-build manifests, relative to the kit folder
};

/// Argument templates (see kit_steps.hpp for their markers and placeholders).
struct KitCompile {
    std::vector<std::string> precompile;
    std::vector<std::string> command;
};

struct KitLink {
    std::vector<std::string> command;
    std::vector<std::string> host_objects; ///< relative to the kit folder, added to every link
};

/// One item copied beside the built executable.
struct KitStage {
    std::string kind; ///< "directory" copies a folder tree; anything else one file
    std::string from; ///< relative to the kit folder
    std::string to;   ///< relative to the folder the new runtime is assembled in
};

/// The document kit.json.
struct Kit {
    std::uint32_t format = 0;
    std::string platform;
    std::string revision;
    KitKeys keys;
    KitCodegen codegen;
    KitCompile compile;
    KitLink link;
    std::vector<KitStage> stage;
};

/// The only kit format this launcher reads.
inline constexpr std::uint32_t KIT_FORMAT = 1;

/// The kit folder: ORVAN_KIT alone when it is set (an empty or relative value is taken from the current
/// folder, once, so the build never depends on where its steps run); else "kit" in the resource folder;
/// else, from the launcher's folder up to the root, "runtime/out/kit/<platform>/kit" below each folder that
/// no other user can write to. Never fails.
std::optional<std::filesystem::path> find_kit(const std::optional<std::filesystem::path>& resource_folder);

/// The walk-up part of find_kit, from `start` to the root, nearest first.
std::optional<std::filesystem::path> search_kit_upwards(const std::filesystem::path& start);

/// The folder when it holds a regular file "kit.json" (links followed), else nothing.
std::optional<std::filesystem::path> accept_kit_folder(const std::filesystem::path& folder);

/// Reads <kit>/kit.json: noKit when it cannot be read as UTF-8 text, wrongKit with the reason otherwise.
std::expected<Kit, BuildError> load_kit(const std::filesystem::path& kit_folder);

/// Reads the text of kit.json: every listed key required, none twice, types exact, nothing after the object;
/// format 1, this platform, and every path of the kit relative and without "..". Fails with the reason.
std::expected<Kit, std::string> read_kit(std::string_view text);

/// Whether a path taken from outside is relative and has no ".." component, so that joined to a folder it
/// stays inside that folder.
bool stays_inside(const std::filesystem::path& relative);

/// Whether `path` is `folder` or lies below it, comparing their components as written.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

} // namespace builder
