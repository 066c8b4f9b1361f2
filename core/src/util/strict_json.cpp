/*
 * Parses JSON text in a strict and a bounded way, and reads typed members with errors that name a
 * place. The strict way sends the library's parse events to Builder, which refuses repeated keys
 * and records under each value's JSON pointer where it ends; the iterator reports the reading
 * position through a shared cursor. The bounded way only puts a depth limit in front of the
 * library's own document builder. ObjectReader then looks values up by pointer, and once a failure
 * is recorded further reads answer empty values and leave the message alone.
 */
#include "util/strict_json.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <iterator>
#include <limits>
#include <unordered_set>

namespace util {

namespace {

using Json = nlohmann::ordered_json;

// An iterator over the text that tells the reader how far the parser has read.
struct TrackingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    // Points to one position outside the iterator. The parser works on copies, and through this
    // pointer each copy reports to the same place.
    const char** cursor = nullptr;

    reference operator*() const { return *at; }
    // The cursor ends up just past the byte last read, which is why recorded offsets mark the end
    // of a value and not its start.
    TrackingIterator& operator++() {
        ++at;
        *cursor = at;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    // Compares only the place in the text, which is all the parser needs to find the end.
    bool operator==(const TrackingIterator& other) const { return at == other.at; }
};

std::string place(const TextPosition& p) { return fmt::format("line {}, column {}", p.line, p.column); }

// Offsets at which lines begin, in rising order as position() needs for its binary search.
// "ab\ncd" gives 0 and 3; an empty text still gives 0.
std::vector<std::size_t> line_starts_of(std::string_view text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
        starts.push_back(i + 1);
    return starts;
}

// Builds the document from the parser's events, refusing repeated keys and nesting beyond the bound. Every
// step costs time in proportion to what it reads: values go straight to the end of their container, and
// repeated keys are found through a set per open object.
class Builder : public nlohmann::json_sax<Json> {
public:
    Builder(std::string_view text, const char** cursor, StrictJson& doc) : text_(text), cursor_(cursor), doc_(doc) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    // The parser has read one byte past a number to find its end.
    bool number_integer(number_integer_t v) override { return put(Json(v), 1); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v), 1); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v), 1); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        // The set receives a copy, because `k` is still needed for the message and for key_. Keys
        // arrive only while an object is the innermost container, so the last set is the right one
        // even with arrays open around it.
        if (!keys_.back().insert(k).second) {
            error_ = fmt::format("duplicate key `{}` at {}", k, place(now()));
            return false;
        }
        // Kept until the member's value arrives. One string is enough for all levels, since a
        // nested container uses up its own key before its first inner key is read.
        key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string message = ex.what();
        // Drop the library's "[json.exception.parse_error.N] " tag; the rest names the problem and its place.
        if (auto end = message.find("] "); message.starts_with("[json.exception.") && end != std::string::npos)
            message.erase(0, end + 2);
        error_ = std::move(message);
        // Answering false ends the parse; the same holds for the refusals in key() and open().
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // In `[12,` the cursor stands at 4 when the number is reported; taking off the one byte read
    // ahead gives 3, the offset just past the 2.
    std::size_t offset(std::size_t read_ahead = 0) const {
        return static_cast<std::size_t>(*cursor_ - text_.data()) - read_ahead;
    }
    TextPosition now() const { return doc_.position(offset()); }

    // Places a value at the end of the open container and returns it with its pointer.
    std::pair<Json*, std::string> place_value(Json value) {
        // No open container means this is the top-level value, whose JSON pointer is the empty
        // string.
        if (containers_.empty()) {
            doc_.value = std::move(value);
            return {&doc_.value, ""};
        }
        Json& parent = *containers_.back();
        if (parent.is_array()) {
            // The size before the push is the index of the new element, so the pointer has to be
            // built first.
            std::string pointer = child_pointer(pointers_.back(), std::to_string(parent.size()));
            parent.push_back(std::move(value));
            return {&parent.back(), pointer};
        }
        // The key is known to be new, so the member is appended without the ordered map's search.
        std::string pointer = child_pointer(pointers_.back(), key_);
        auto& members = parent.get_ref<Json::object_t&>();
        // key_ is moved away here, so the pointer above had to be made from it beforehand.
        members.Container::emplace_back(std::move(key_), std::move(value));
        return {&members.back().second, pointer};
    }

    bool put(Json value, std::size_t read_ahead = 0) {
        auto [slot, pointer] = place_value(std::move(value));
        doc_.end_offsets[std::move(pointer)] = offset(read_ahead);
        return true;
    }
    bool open(Json container) {
        // Tested before anything is placed: with max_json_depth containers already open, one more
        // is refused.
        if (containers_.size() >= max_json_depth) {
            error_ = too_deep_text() + " at " + place(now());
            return false;
        }
        // Asked before the move, after which `container` no longer tells its kind.
        bool object = container.is_object();
        auto [slot, pointer] = place_value(std::move(container));
        containers_.push_back(slot);
        pointers_.push_back(std::move(pointer));
        if (object) keys_.emplace_back();
        return true;
    }
    // Undoes open(). The container's type is looked at before it leaves the stack, so that only an
    // object gives up a key set, and its end offset can be recorded only now that the closing
    // bracket has been read.
    bool close() {
        if (containers_.back()->is_object()) keys_.pop_back();
        doc_.end_offsets[pointers_.back()] = offset();
        containers_.pop_back();
        pointers_.pop_back();
        return true;
    }

    std::string_view text_;
    const char** cursor_;
    StrictJson& doc_;
    // The open containers, outermost first, as addresses inside doc_.value. They stay valid
    // because only the innermost one grows: a parent gets its next element after the child has
    // been closed and popped, so no reallocation moves an open container.
    std::vector<Json*> containers_;
    // Runs parallel to containers_: the JSON pointer of each open container.
    std::vector<std::string> pointers_;
    // One set per open object, none for arrays, so it can be shorter than containers_.
    std::vector<std::unordered_set<std::string>> keys_;
    std::string key_;
    std::string error_;
};

// nlohmann's own document builder with a bound on nesting.
class BoundedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // With `false` the library's builder reports errors by its return value and does not throw.
    explicit BoundedBuilder(Json& result) : dom_(result, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
    bool string(string_t& v) { return dom_.string(v); }
    bool binary(binary_t& v) { return dom_.binary(v); }
    // The depth test comes first, so a refused container never reaches the library's builder.
    bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
    // Repeated keys are not refused here, unlike in Builder::key().
    bool key(string_t& v) { return dom_.key(v); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) {
        std::string message = ex.what();
        if (auto end = message.find("] "); message.starts_with("[json.exception.") && end != std::string::npos)
            message.erase(0, end + 2);
        // Saved before the call below, since the caller of the parse learns the reason only from
        // error().
        error_ = std::move(message);
        return dom_.parse_error(position, token, ex);
    }

    const std::string& error() const { return error_; }

private:
    bool deeper() {
        // Counts the new container first, so one at exactly max_json_depth still passes. After a
        // refusal the count is not taken back, because the parse stops there.
        if (++depth_ <= max_json_depth) return true;
        error_ = too_deep_text();
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::size_t depth_ = 0;
    std::string error_;
};

// The wording for ObjectReader's messages. found_text() further down serves invalid_type() with
// other words, such as "map" where this says "object", so the two cannot replace each other.
std::string kind_of(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating-point number `{}`", v.dump());
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
    }
}

} // namespace

// Escapes the two characters with a meaning in JSON pointers: key `a/b~c` under `/x` gives
// `/x/a~1b~0c`. Builder and ObjectReader both build pointers here, so a lookup in end_offsets
// matches what was recorded.
std::string child_pointer(const std::string& parent, std::string_view key) {
    std::string pointer = parent + "/";
    for (char c : key) {
        if (c == '~') pointer += "~0";
        else if (c == '/') pointer += "~1";
        else pointer += c;
    }
    return pointer;
}

std::string too_deep_text() { return fmt::format("nesting deeper than {} levels", max_json_depth); }

TextPosition StrictJson::position(std::size_t offset) const {
    // Without recorded line starts the whole text counts as one line.
    if (line_starts.empty()) return {1, offset};
    auto after = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
    std::size_t line = static_cast<std::size_t>(after - line_starts.begin()); // at least 1: the first start is 0
    return {line, offset - line_starts[line - 1]};
}

std::string StrictJson::where(const std::string& pointer) const {
    // A value is placed by its end. A pointer that was never recorded, as for something missing,
    // falls back to the end of the whole document.
    if (auto it = end_offsets.find(pointer); it != end_offsets.end()) return place(position(it->second));
    if (auto it = end_offsets.find(""); it != end_offsets.end()) return place(position(it->second));
    return place({});
}

namespace {

constexpr std::string_view ZERO_BYTE_TEXT = "invalid JSON: a zero byte";

// The JSON library takes a zero byte for the end of the text and would accept what comes before it; no JSON
// text holds one (a string must escape it).
bool holds_zero_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

} // namespace

std::expected<StrictJson, std::string> parse_strict_json(std::string_view text) {
    if (holds_zero_byte(text)) return std::unexpected(std::string(ZERO_BYTE_TEXT));
    StrictJson doc;
    doc.line_starts = line_starts_of(text);
    // Shared by both iterators and the builder, and must outlive the parse, since they hold its
    // address.
    const char* cursor = text.data();
    Builder builder(text, &cursor, doc);
    TrackingIterator first{text.data(), &cursor};
    TrackingIterator last{text.data() + text.size(), &cursor};
    bool ok = false;
    try {
        // The last two arguments make the parser refuse anything but white space after the value,
        // and refuse comments.
        ok = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    // The error is empty only if the parse stopped without one of the builder's own messages,
    // hence the general text. The partly filled document is dropped.
    if (!ok) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return doc;
}

std::expected<Json, std::string> parse_bounded_json(std::string_view text) {
    if (holds_zero_byte(text)) return std::unexpected(std::string(ZERO_BYTE_TEXT));
    Json result;
    BoundedBuilder builder(result);
    bool ok = false;
    try {
        // Plain iterators are enough, as no offsets are recorded on this route.
        ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!ok) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return result;
}

// A scalar is never too deep, whatever the limit. With limit 1, `[1]` passes, but `[[1]]` does
// not: its inner array is taken up with depth 1, and 2 exceeds 1. The explicit stack keeps a
// deeply nested value from using up the call stack.
bool nested_deeper_than(const Json& value, std::size_t limit) {
    // Depth-first over the containers, each with the depth of its own members.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [item, depth] = pending.back();
        pending.pop_back();
        // Only the top value can be a scalar here, because members are filtered before they are
        // queued.
        if (!item->is_structured()) continue;
        if (depth + 1 > limit) return true;
        for (const auto& member : *item)
            if (member.is_structured()) pending.emplace_back(&member, depth + 1);
    }
    return false;
}

ObjectReader::ObjectReader(const StrictJson& doc, std::string pointer, std::string* failure)
    : doc_(doc), pointer_(std::move(pointer)), failure_(failure) {
    // After an earlier failure the reader is still constructed, but without an object, so a caller
    // may chain reads and test for failure once at the end. The document is held by reference and
    // must outlive the reader.
    if (!ok()) return;
    const Json* value = nullptr;
    try {
        // at() throws when the pointer leads nowhere; the catch turns that into the failure
        // message.
        value = &doc.value.at(nlohmann::ordered_json::json_pointer(pointer_));
    } catch (const std::exception&) {
        *failure_ = fmt::format("missing value at {}", doc.where(pointer_));
        return;
    }
    if (!value->is_object()) {
        fail_type(pointer_, *value, "an object");
        return;
    }
    object_ = value;
}

// Null means that a failure is recorded, now or earlier. Otherwise the result points into the
// document and lives as long as it does.
const Json* ObjectReader::member(std::string_view key) {
    if (!ok() || !object_) return nullptr;
    auto it = object_->find(std::string(key));
    if (it == object_->end()) {
        *failure_ = fmt::format("missing key `{}` at {}", key, doc_.where(pointer_));
        return nullptr;
    }
    return &*it;
}

void ObjectReader::fail_type(const std::string& pointer, const Json& value, std::string_view expected) {
    // Keeps the first failure, which later mismatches must not overwrite.
    if (!ok()) return;
    *failure_ = fmt::format("invalid type: {}, expected {} at {}", kind_of(value), expected, doc_.where(pointer));
}

// An empty result may be a real empty string or a failure; only the failure text tells them apart.
std::string ObjectReader::text(std::string_view key) {
    const Json* v = member(key);
    if (!v) return {};
    if (!v->is_string()) {
        fail_type(child_pointer(pointer_, key), *v, "a string");
        return {};
    }
    return v->get<std::string>();
}

std::uint32_t ObjectReader::u32(std::string_view key) {
    const Json* v = member(key);
    if (!v) return 0;
    // The type is tested before the value is read as 64-bit, so -1 and 1.0 are refused as the
    // wrong kind and 4294967296 as too large, before the narrowing cast could cut it.
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        fail_type(child_pointer(pointer_, key), *v, "an integer from 0 to 4294967295");
        return 0;
    }
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

std::vector<std::string> ObjectReader::texts(std::string_view key) {
    std::vector<std::string> out;
    const Json* v = member(key);
    if (!v) return out;
    std::string pointer = child_pointer(pointer_, key);
    if (!v->is_array()) {
        fail_type(pointer, *v, "an array of strings");
        return out;
    }
    for (std::size_t i = 0; i < v->size(); ++i) {
        const Json& item = (*v)[i];
        if (!item.is_string()) {
            fail_type(child_pointer(pointer, std::to_string(i)), item, "a string");
            // One wrong element discards those already collected, so the caller never gets a
            // shortened list.
            return {};
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

ObjectReader ObjectReader::object(std::string_view key) {
    // Called only for its failure message: a missing key is then reported by name, and the
    // constructor below sees the failure and does nothing.
    member(key);
    return ObjectReader(doc_, child_pointer(pointer_, key), failure_);
}

// Gives the JSON pointers of the elements, not their values, for example `/items/0` and
// `/items/1`; an ObjectReader can be made from each. What the elements are is not tested here.
std::vector<std::string> ObjectReader::array_elements(std::string_view key) {
    std::vector<std::string> out;
    const Json* v = member(key);
    if (!v) return out;
    std::string pointer = child_pointer(pointer_, key);
    if (!v->is_array()) {
        fail_type(pointer, *v, "an array");
        return out;
    }
    for (std::size_t i = 0; i < v->size(); ++i) out.push_back(child_pointer(pointer, std::to_string(i)));
    return out;
}

namespace {

// The wording of a type mismatch: "invalid type: FOUND, expected WHAT".
std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    // fmt writes 2.0 as `2`, which would read like an integer, so `.0` is added. Text with a point
    // or an exponent stays as it is, and so do infinities and NaN.
    if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

std::string found_text(const nlohmann::ordered_json& value) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::null: return "null";
    case nlohmann::ordered_json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case nlohmann::ordered_json::value_t::string: return "string " + quoted_debug(value.get<std::string>());
    case nlohmann::ordered_json::value_t::array:
    case nlohmann::ordered_json::value_t::binary: return "sequence";
    case nlohmann::ordered_json::value_t::object: return "map";
    case nlohmann::ordered_json::value_t::discarded: return "null";
    }
    // Reached only if type() held none of the listed values; the switch has no default.
    return "null";
}

} // namespace

// Names no place, unlike ObjectReader::fail_type(), because it is given a value without its
// document.
std::string invalid_type(const nlohmann::ordered_json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found_text(value), expected);
}

} // namespace util
