// Release notes: the item rule shared by the changelog and an offered update's notes, and the running
// version's section of the built-in changelog.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

/// Turns a notes text into its items: a line starting with "- " starts an item (the rest, trimmed of Unicode
/// white space, even when empty); a line starting with two blanks continues the last item after one blank
/// when its trimmed text is not empty; lines shorter than two bytes and all other lines are ignored. Lines end
/// at LF, a CR before it dropped.
std::vector<std::string> note_items(std::string_view text);

/// The notes of one version, as get_release_notes answers them.
struct ReleaseNotes {
    std::string version;
    std::vector<std::string> items;
};

/// {"version","items"} in this order.
nlohmann::ordered_json serialize_release_notes(const ReleaseNotes& notes);

/// The items of the section "## VERSION" of `changelog` (the first such heading line, trailing white space
/// ignored, up to the next line starting with "## "); nothing when the section is missing or has no item.
std::optional<ReleaseNotes> release_notes_for(std::string_view version, std::string_view changelog);

/// The same, from the changelog built into the program.
std::optional<ReleaseNotes> release_notes_for(std::string_view version);

/// The changelog built into the program (core/data/CHANGELOG.md, bytes unchanged).
std::string_view changelog_text();

} // namespace updater
