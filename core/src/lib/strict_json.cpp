/*
 * Parses JSON through nlohmann's SAX interface so that a repeated key can be refused, which the
 * library's ordinary reader accepts. The parser calls the builder for each token; the builder puts
 * each value into the innermost open container and keeps a stack of those still open. A callback
 * that returns false stops the parse, and its message becomes the caller's error.
 */
#include "lib/strict_json.hpp"

#include <set>
#include <vector>

namespace lib {

namespace {

using Json = nlohmann::ordered_json;

// Builds the value as nlohmann's own reader does, remembering the keys of every open object.
class StrictBuilder final : public nlohmann::json_sax<Json> {
  public:
    explicit StrictBuilder(Json& root) : root_(root) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool v) override { return add(v); }
    bool number_integer(number_integer_t v) override { return add(v); }
    bool number_unsigned(number_unsigned_t v) override { return add(v); }
    bool number_float(number_float_t v, const string_t&) override { return add(v); }
    bool string(string_t& v) override { return add(std::move(v)); }
    bool binary(binary_t& v) override { return add(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override {
        Json* object = place(Json::object());
        // The frame starts with no keys, so the same key may appear in two different objects.
        open_.push_back({object, {}, {}});
        return true;
    }
    bool key(string_t& k) override {
        auto& frame = open_.back();
        // insert reports false for a key already seen in this object: the second `a` in {"a": 1,
        // "a": 2} stops the parse before its value is read.
        if (!frame.keys.insert(k).second) {
            error = "duplicate field `" + k + "`";
            return false;
        }
        frame.pending_key = k;
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Json* array = place(Json::array());
        // An array's frame leaves the key set and pending key unused.
        open_.push_back({array, {}, {}});
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

    std::string error;

  private:
    struct Frame {
        Json* value;
        std::set<std::string> keys;
        std::string pending_key;
    };

    // Stores a value and returns its address, which a new frame keeps. That address stays valid
    // while the container is open, because its parent gains no further element until the container
    // closes.
    Json* place(Json value) {
        // No open container means this is the document's top value.
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        auto& frame = open_.back();
        if (frame.value->is_array()) {
            frame.value->push_back(std::move(value));
            return &frame.value->back();
        }
        // For {"a": [1]}, the array is stored under the pending key `a`, then 1 is appended to the
        // array. Repeated keys were refused in key, so nothing is overwritten.
        return &((*frame.value)[frame.pending_key] = std::move(value));
    }
    bool add(Json value) {
        place(std::move(value));
        return true;
    }

    Json& root_;
    std::vector<Frame> open_;
};

} // namespace

std::expected<nlohmann::ordered_json, std::string> parse_strict_json(std::string_view text) {
    Json root;
    StrictBuilder builder(root);
    // The last two arguments refuse text after the document and refuse comments.
    bool ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
    if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    return root;
}

} // namespace lib
