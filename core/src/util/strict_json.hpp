// The one strict JSON reader: a key given twice in an object, or anything but white space after the
// document, is refused; every value's place in the text is kept for messages about it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace util {

/// A place in a JSON text, 1-based, counted in bytes within the line.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};

/// The deepest nesting of arrays and objects any reader of outside JSON accepts. Nothing this program reads
/// comes near it; deeper documents are refused before they cost memory or stack.
inline constexpr std::size_t max_json_depth = 256;

/// A document read by parse_strict_json.
struct StrictJson {
    nlohmann::ordered_json value;
    /// Where each value ends in the text (a byte offset), by its JSON pointer ("" for the whole document).
    std::unordered_map<std::string, std::size_t> end_offsets;
    /// The byte offset at which each line of the text starts; line and column are worked out from it only
    /// when a message needs them.
    std::vector<std::size_t> line_starts;

    /// "line L, column C" of the value at `pointer` (or of the document's end when unknown).
    std::string where(const std::string& pointer) const;
    /// The line and column of a byte offset of the text.
    TextPosition position(std::size_t offset) const;
};

/// Parses one JSON document strictly, in time and memory linear in the text. Fails with a message that
/// names the problem and its line and column; nesting deeper than max_json_depth is such a failure.
std::expected<StrictJson, std::string> parse_strict_json(std::string_view text);

/// Parses one JSON document as nlohmann does (a repeated key keeps its last value) but refuses nesting
/// deeper than max_json_depth, so the value can be copied, compared and printed without exhausting the
/// stack. For messages whose strictness is not needed (requests from the pages and the developer tool).
std::expected<nlohmann::ordered_json, std::string> parse_bounded_json(std::string_view text);

/// Whether arrays and objects in `value` nest deeper than `limit` levels (a scalar is at depth 0). Walks the
/// value without recursion, so it is safe on any value however it was made.
bool nested_deeper_than(const nlohmann::ordered_json& value, std::size_t limit);

/// The message for a document nested deeper than max_json_depth.
std::string too_deep_text();

/// Reads the members of one object of a strict document by their keys, with messages that name the key
/// and where it stands. Each reader remembers the first failure; later reads on a failed reader do nothing.
class ObjectReader {
public:
    /// Reads the value at `pointer` of `doc`; fails unless it is an object.
    ObjectReader(const StrictJson& doc, std::string pointer, std::string* failure);

    /// The member `key`, which must be present.
    std::string text(std::string_view key);
    std::uint32_t u32(std::string_view key);
    std::vector<std::string> texts(std::string_view key);
    /// A nested object; a failed reader when it is missing or not an object.
    ObjectReader object(std::string_view key);
    /// The pointers of the elements of an array member, for nested reading.
    std::vector<std::string> array_elements(std::string_view key);

    bool ok() const { return failure_->empty(); }
    const std::string& pointer() const { return pointer_; }

private:
    const nlohmann::ordered_json* member(std::string_view key);
    void fail_type(const std::string& pointer, const nlohmann::ordered_json& value, std::string_view expected);

    const StrictJson& doc_;
    std::string pointer_;
    const nlohmann::ordered_json* object_ = nullptr;
    std::string* failure_;
};

/// The JSON pointer of `key` inside the value at `parent`.
std::string child_pointer(const std::string& parent, std::string_view key);

/// The JSON reader's wording of a value of the wrong type: "invalid type: FOUND, expected WHAT", FOUND
/// naming the value's type (and a scalar's value).
std::string invalid_type(const nlohmann::ordered_json& value, std::string_view expected);

} // namespace util
