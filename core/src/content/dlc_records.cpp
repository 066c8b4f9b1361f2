/*
 * Turns JSON texts into checked records and records back into JSON; the parsers report a refusal
 * as an error string. Both follow one path: strict parse, then fields_of to bring an object or an
 * array into field order, then a typed reader for the fields, where the first failure ends the
 * parse. Content kinds go through one name table in both directions. Apart from these, a scanner
 * picks the one line worth parsing out of a tool's mixed output; it keeps state between calls, so
 * pieces must be fed in order and finish called last.
 */
#include "content/dlc_records.hpp"

#include "util/strict_json.hpp"
#include "platform/folders.hpp"

#include <algorithm>

namespace dlc {

using Json = nlohmann::ordered_json;

namespace {

// Reading and writing both search this table. The refusal texts in kind_from_name and
// read_content_kind spell the names out again, so a new kind must be added there as well.
constexpr std::array<std::pair<ContentKind, std::string_view>, 3> kind_names{
    {{ContentKind::DuskWarden, "dusk_warden"},
     {ContentKind::Characters, "characters"},
     {ContentKind::None, "none"}}};

std::expected<ContentKind, std::string> kind_from_name(std::string_view name) {
    for (auto [kind, text] : kind_names)
        if (text == name) return kind;
    return std::unexpected("unknown variant `" + std::string(name) +
                           "`, expected one of `dusk_warden`, `characters`, `none`");
}

// Null succeeds with no kind inside, which is not the same as an error. It has to be tested first,
// because read_content_kind refuses null.
std::expected<std::optional<ContentKind>, std::string> read_optional_kind(const Json& value) {
    if (value.is_null()) return std::nullopt;
    auto kind = read_content_kind(value);
    if (!kind) return std::unexpected(kind.error());
    return *kind;
}

std::expected<std::string, std::string> read_text(const Json& value, std::string_view key) {
    if (!value.is_string()) return std::unexpected("`" + std::string(key) + "` must be text");
    return value.get<std::string>();
}

std::expected<std::vector<std::string>, std::string> read_texts(const Json& value, std::string_view key) {
    if (!value.is_array()) return std::unexpected("`" + std::string(key) + "` must be a list of texts");
    std::vector<std::string> texts;
    for (const auto& item : value) {
        if (!item.is_string()) return std::unexpected("`" + std::string(key) + "` must be a list of texts");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

// The members of a record by field order: from an object by key, or from an array by position, with at
// least `required` elements and at most one per field. Absent fields are nullptr.
template <std::size_t N>
std::expected<std::array<const Json*, N>, std::string>
fields_of(const Json& value, const std::array<std::string_view, N>& keys, std::size_t required) {
    // The pointers lead into `value`, so the parsed document must outlive the result; both parsers
    // keep `doc` until they return. A member that is present with the value null gets a real
    // pointer, not nullptr, and is left to its reader to judge.
    std::array<const Json*, N> fields{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            // The search goes from the wanted keys to the object, so other members are never
            // looked at. Required fields must come first in `keys`, since only the index decides
            // whether an absent one is an error.
            auto it = value.find(std::string(keys[i]));
            if (it != value.end())
                fields[i] = &*it;
            else if (i < required)
                return std::unexpected("missing field `" + std::string(keys[i]) + "`");
        }
    } else if (value.is_array()) {
        // With four keys and `required` 1, lengths 1 to 4 pass, while [] and a list of five are
        // refused.
        if (value.size() < required || value.size() > N)
            return std::unexpected("invalid length " + std::to_string(value.size()));
        for (std::size_t i = 0; i < value.size(); ++i)
            fields[i] = &value[i];
    } else {
        return std::unexpected(std::string("expected an object or an array"));
    }
    return fields;
}

} // namespace

std::string_view kind_name(ContentKind kind) {
    for (auto [k, text] : kind_names)
        if (k == kind) return text;
    // Reached only by a value outside the enumeration, as the table covers its three members.
    return "none";
}

std::expected<ContentKind, std::string> read_content_kind(const Json& value) {
    if (value.is_string()) return kind_from_name(value.get_ref<const std::string&>());
    // The size test comes first because begin() may only be read when there is a member.
    // {"dusk_warden":null} passes; {} and an object with two names fall through to the general
    // refusal.
    if (value.is_object() && value.size() == 1) {
        auto kind = kind_from_name(value.begin().key());
        if (!kind) return kind;
        if (!value.begin().value().is_null())
            return std::unexpected(std::string("a content kind carries no value"));
        return kind;
    }
    return std::unexpected(std::string("expected one of `dusk_warden`, `characters`, `none`"));
}

Json kind_json(const std::optional<ContentKind>& kind) {
    return kind ? Json(kind_name(*kind)) : Json(nullptr);
}

std::expected<ToolReport, std::string> parse_tool_report(std::string_view line) {
    auto doc = util::parse_strict_json(line);
    if (!doc) return std::unexpected(doc.error());
    static constexpr std::array<std::string_view, 4> keys{"ok", "display_name", "error", "kind"};
    auto fields = fields_of(doc->value, keys, 1);
    if (!fields) return std::unexpected(fields.error());
    auto [ok, display_name, error, kind] = *fields;
    ToolReport report;
    // fields_of has already refused a missing `ok`, so this pointer is not null. The other three
    // may be, and are tested before use; a field left out keeps the default of ToolReport.
    if (!ok->is_boolean()) return std::unexpected(std::string("`ok` must be a boolean"));
    report.ok = ok->get<bool>();
    if (display_name) {
        auto text = read_text(*display_name, "display_name");
        if (!text) return std::unexpected(text.error());
        report.display_name = std::move(*text);
    }
    if (error) {
        auto text = read_text(*error, "error");
        if (!text) return std::unexpected(text.error());
        report.error = std::move(*text);
    }
    if (kind) {
        auto read = read_optional_kind(*kind);
        if (!read) return std::unexpected(read.error());
        report.kind = *read;
    }
    return report;
}

void AnswerScanner::feed(std::string_view bytes) {
    while (!bytes.empty() && !done_) {
        // The flag outlives the call, so a line that arrives in several pieces is judged once, by
        // its first byte. The loop condition ensures that there is a byte to look at.
        if (at_line_start_) {
            candidate_ = bytes.front() == '{';
            at_line_start_ = false;
        }
        auto end = bytes.find('\n');
        std::string_view part = bytes.substr(0, end);
        if (candidate_ && !too_long_) {
            // Tested before appending, so line_ never grows past limit_. A CR at the end still
            // counts here, because end_line drops it later.
            if (line_.size() + part.size() > limit_) {
                too_long_ = true;
                line_.clear();
            } else {
                line_.append(part);
            }
        }
        // Without a line feed the line stays open, and the next call goes on with the same
        // candidate_ and line_.
        if (end == std::string_view::npos) return;
        end_line();
        bytes.remove_prefix(end + 1);
    }
}

void AnswerScanner::end_line() {
    // An answer line that was too long also ends the scan, so a later line with a brace is not
    // taken in its place. For other lines nothing was stored, and line_ is still empty when the
    // next one starts.
    if (candidate_) {
        done_ = true;
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        return;
    }
    at_line_start_ = true;
}

std::optional<std::string> AnswerScanner::finish() {
    if (!done_ && candidate_) done_ = true; // the text after the last line feed
    // UTF-8 is checked on the whole line, not in feed, because a character may be split between
    // two pieces.
    if (!done_ || too_long_ || !platform::is_valid_utf8(line_)) return std::nullopt;
    return line_;
}

std::optional<std::string> find_answer_line(std::string_view output) {
    AnswerScanner scanner;
    scanner.feed(output);
    return scanner.finish();
}

std::expected<PatchManifest, std::string> parse_patch_manifest(std::string_view text) {
    auto doc = util::parse_strict_json(text);
    if (!doc) return std::unexpected(doc.error());
    static constexpr std::array<std::string_view, 4> keys{"StoneGame.xxx", "runtime", "packages", "kind"};
    auto fields = fields_of(doc->value, keys, 2);
    if (!fields) return std::unexpected(fields.error());
    // Names bind by position: the order of `keys`, of this binding and of the array form must stay
    // the same. The first two are required, so their pointers are used without a test.
    auto [game, runtime, packages, kind] = *fields;
    PatchManifest manifest;
    auto game_text = read_text(*game, keys[0]);
    if (!game_text) return std::unexpected(game_text.error());
    manifest.game = std::move(*game_text);
    auto runtime_text = read_text(*runtime, keys[1]);
    if (!runtime_text) return std::unexpected(runtime_text.error());
    manifest.runtime = std::move(*runtime_text);
    if (packages) {
        auto list = read_texts(*packages, keys[2]);
        if (!list) return std::unexpected(list.error());
        manifest.packages = std::move(*list);
    }
    if (kind) {
        auto read = read_optional_kind(*kind);
        if (!read) return std::unexpected(read.error());
        manifest.kind = *read;
    }
    return manifest;
}

std::string manifest_text(const PatchManifest& manifest) {
    // Made as an array from the start, so an empty list is written as [] and not as null. dump
    // throws on a string that is not UTF-8, which is why the names go through lossy_utf8.
    Json packages = Json::array();
    for (const auto& name : manifest.packages)
        packages.push_back(platform::lossy_utf8(name));
    Json object = {{"StoneGame.xxx", manifest.game},
                   {"runtime", manifest.runtime},
                   {"packages", std::move(packages)},
                   {"kind", kind_json(manifest.kind)}};
    return object.dump(2);
}

std::string_view status_name(DlcStatus status) {
    switch (status) {
    case DlcStatus::Ready:
        return "ready";
    case DlcStatus::NotInstalled:
        return "notInstalled";
    case DlcStatus::NeedsRuntime:
        return "needsRuntime";
    case DlcStatus::Unsupported:
        return "unsupported";
    case DlcStatus::Installed:
        return "installed";
    }
    // The switch has no default label, so a compiler can warn about a status without a name; this
    // line serves values outside the enumeration.
    return "notInstalled";
}

std::vector<DlcEntry> dlc_entries(DlcStatus campaign, const std::vector<std::string>& installed_packs) {
    std::vector<DlcEntry> entries;
    for (auto key : content_keys) {
        // The campaign add-on takes its status from the caller alone; its key in `installed_packs`
        // changes nothing. Unknown or repeated names there have no effect either, as the loop runs
        // over content_keys.
        if (key == campaign_key) {
            entries.push_back({std::string(key), campaign});
            continue;
        }
        bool installed = std::ranges::find(installed_packs, key) != installed_packs.end();
        entries.push_back({std::string(key), installed ? DlcStatus::Installed : DlcStatus::NotInstalled});
    }
    return entries;
}

Json to_json(const DlcState& state) {
    // As this is already an array, push_back appends the two pairs in braces as one object with
    // "id" and "status".
    Json entries = Json::array();
    for (const auto& entry : state.entries)
        entries.push_back({{"id", entry.id}, {"status", status_name(entry.status)}});
    Json packages = Json::array();
    for (const auto& name : state.packages)
        packages.push_back(platform::lossy_utf8(name));
    return {{"entries", std::move(entries)},
            {"otherPackages", state.other_packages},
            {"packages", std::move(packages)},
            {"duskWarden", state.dusk_warden},
            {"duskWardenPlayable", state.dusk_warden_playable}};
}

} // namespace dlc
