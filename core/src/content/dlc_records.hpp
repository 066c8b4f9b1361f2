// The records of downloadable content: the runtime tool's answer, the content kind, the campaign patch's
// manifest and the content state the pages show.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dlc {

/// What kind of content the runtime found in a package.
enum class ContentKind { DuskWarden, Characters, None };

/// "dusk_warden", "characters" or "none".
std::string_view kind_name(ContentKind kind);

/// Reads a kind from its text, or from an object whose only member is named after it with the value
/// null. Any other value fails with a message that lists the three names.
std::expected<ContentKind, std::string> read_content_kind(const nlohmann::ordered_json& value);

/// A kind as JSON; no kind is null.
nlohmann::ordered_json kind_json(const std::optional<ContentKind>& kind);

/// The one-line answer of a runtime tool run.
struct ToolReport {
    bool ok = false;
    std::string display_name;
    std::string error;
    std::optional<ContentKind> kind;
};

/// Reads an answer line: an object ({"ok", "display_name", "error", "kind"}; only `ok` required, unknown
/// keys ignored, a key twice refused) or an array of those values in that order (trailing ones optional).
/// Only white space may follow the value.
std::expected<ToolReport, std::string> parse_tool_report(std::string_view line);

/// Finds the runtime's answer line in its output as it arrives: the first line (LF-separated, a CR
/// before the LF dropped, the text after the last LF a line too) whose first byte is "{". Lines before it
/// may hold any bytes; everything after it is ignored. Holds at most the answer line and `line_limit` bytes
/// of it; a longer answer line counts as no answer.
class AnswerScanner {
  public:
    explicit AnswerScanner(std::size_t line_limit = 16u << 20) : limit_(line_limit) {}
    void feed(std::string_view bytes);
    /// Ends the output; answers the answer line when there is one that is valid UTF-8.
    std::optional<std::string> finish();
    /// Whether the answer line is complete (later output changes nothing).
    bool done() const { return done_; }

  private:
    void end_line();
    std::size_t limit_;
    std::string line_;
    bool at_line_start_ = true;
    bool candidate_ = false; ///< the current line begins with "{"
    bool too_long_ = false;
    bool done_ = false;
};

/// The answer line of a whole output (AnswerScanner over it).
std::optional<std::string> find_answer_line(std::string_view output);

/// What a campaign patch was made from, kept in its folder as dlc_patch.json.
struct PatchManifest {
    std::string game;    ///< "StoneGame.xxx": the game fingerprint
    std::string runtime; ///< the runtime fingerprint
    std::vector<std::string> packages;
    std::optional<ContentKind> kind;
};

/// Reads a manifest: an object (the two fingerprints required, "packages" defaulting to empty, "kind" to
/// null) or an array of the values in that order (the first two required); a key twice, a wrong type or
/// anything after the value refuses it.
std::expected<PatchManifest, std::string> parse_patch_manifest(std::string_view text);

/// The manifest as written: two-space indentation, one member and one list item per line, no final newline.
std::string manifest_text(const PatchManifest& manifest);

/// The status of one known content.
enum class DlcStatus { Ready, NotInstalled, NeedsRuntime, Unsupported, Installed };
std::string_view status_name(DlcStatus status);

struct DlcEntry {
    std::string id;
    DlcStatus status = DlcStatus::NotInstalled;
};

/// The five content keys in the order of the state's entries; the first is the campaign add-on.
inline constexpr std::array<std::string_view, 5> content_keys{"duskWarden", "ironwatchPack", "emberTide",
                                                              "wildReach", "rivalSurge"};
inline constexpr std::string_view campaign_key = "duskWarden";

/// One entry per content key in order: the campaign add-on takes `campaign`, a pack is installed when
/// `installed_packs` holds its key exactly, else not installed.
std::vector<DlcEntry> dlc_entries(DlcStatus campaign, const std::vector<std::string>& installed_packs);

/// The answer of dlc_state.
struct DlcState {
    std::vector<DlcEntry> entries;
    std::uint64_t other_packages = 0;
    std::vector<std::string> packages;
    bool dusk_warden = false;
    bool dusk_warden_playable = false;
};

/// {"entries","otherPackages","packages","duskWarden","duskWardenPlayable"} in that order.
nlohmann::ordered_json to_json(const DlcState& state);

} // namespace dlc
