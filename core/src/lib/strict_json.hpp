// The one strict JSON reader: a key given twice in an object, or anything but white space after the
// document, is refused; every value's place in the text is kept for messages about it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lib {

/// A place in a JSON text, 1-based, counted in bytes within the line.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};

/// A document read by parse_strict_json.
struct StrictJson {
    nlohmann::ordered_json value;
    /// Where each value ends in the text, by its JSON pointer ("" for the whole document).
    std::map<std::string, TextPosition> ends;

    /// "line L, column C" of the value at `pointer` (or of the document's end when unknown).
    std::string where(const std::string& pointer) const;
};

/// Parses one JSON document strictly. Fails with a message that names the problem and its line and column.
std::expected<StrictJson, std::string> parse_strict_json(std::string_view text);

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

} // namespace lib
