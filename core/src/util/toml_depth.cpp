#include "util/toml_depth.hpp"

#include <string>
#include <string_view>

namespace util {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// A byte a bare key may hold. Bytes past ASCII are taken too: reading more as a key only ever counts more.
bool is_bare_key_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Where a scalar value (a number, a boolean, a date) ends.
bool ends_scalar(char c) { return std::string_view(",]}\n\r#\"'[{=").find(c) != std::string_view::npos; }

// Reads a TOML text as far as it is TOML, counting the depth of every key and value. It stops at the first
// place deeper than the limit (`excess`), or where the text stops reading as TOML. The scan recurses once per
// level, so never deeper than the limit.
class DepthScan {
public:
    DepthScan(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {
        if (text_.starts_with(BYTE_ORDER_MARK)) at_ = BYTE_ORDER_MARK.size();
    }

    std::optional<std::size_t> run() {
        while (!stopped()) {
            skip_blanks();
            char c = peek();
            if (c == '\n' || c == '\r') ++at_;
            else if (c == '#') skip_comment();
            else if (c == '[') header();
            else statement();
        }
        return excess_;
    }

private:
    bool at_end() const { return at_ >= text_.size(); }
    bool stopped() const { return stop_ || at_end(); }
    char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
    void stop() { stop_ = true; }

    void too_deep() {
        if (!excess_) excess_ = at_;
        stop();
    }

    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t') ++at_;
    }

    void skip_comment() {
        if (peek() != '#') return;
        while (!at_end() && text_[at_] != '\n') ++at_;
    }

    // Blanks, comments and line ends, as between the values of an array.
    void skip_space() {
        for (;;) {
            skip_blanks();
            if (peek() == '#') skip_comment();
            else if (peek() == '\n' || peek() == '\r') ++at_;
            else return;
        }
    }

    // The end of a line after a statement or header: blanks and a comment, then a line end or the text's end.
    void end_of_line() {
        skip_blanks();
        skip_comment();
        if (!at_end() && peek() != '\n' && peek() != '\r') stop();
    }

    // A string of any of the four kinds, from its opening quote.
    void string() {
        const char quote = peek();
        const bool basic = quote == '"';
        if (peek(1) == quote && peek(2) == quote) {
            at_ += 3;
            while (!at_end()) {
                if (basic && text_[at_] == '\\') {
                    at_ += 2;
                } else if (peek() == quote && peek(1) == quote && peek(2) == quote) {
                    at_ += 3;
                    for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++at_; // quotes ending the content
                    return;
                } else {
                    ++at_;
                }
            }
            return stop();
        }
        ++at_;
        while (!at_end() && text_[at_] != '\n') {
            char c = text_[at_];
            if (basic && c == '\\') {
                at_ += 2;
                continue;
            }
            ++at_;
            if (c == quote) return;
        }
        stop();
    }

    // A dotted key below `depth`: answers how many segments it has (0 when no key stands here).
    std::size_t key(std::size_t depth) {
        std::size_t segments = 0;
        for (;;) {
            skip_blanks();
            char c = peek();
            if (depth + segments + 1 > limit_ && (c == '"' || c == '\'' || is_bare_key_byte(c))) {
                too_deep();
                return segments;
            }
            if (c == '"' || c == '\'') {
                string();
                if (stop_) return segments;
            } else if (is_bare_key_byte(c)) {
                while (is_bare_key_byte(peek())) ++at_;
            } else {
                return segments;
            }
            ++segments;
            skip_blanks();
            if (peek() != '.') return segments;
            ++at_;
        }
    }

    // "[a.b]" or "[[a.b]]": the table every later statement is under.
    void header() {
        ++at_;
        if (peek() == '[') ++at_;
        table_depth_ = key(0);
        if (stop_) return;
        skip_blanks();
        for (int bracket = 0; bracket < 2 && peek() == ']'; ++bracket) ++at_;
        end_of_line();
    }

    // "a.b = value" under the current table.
    void statement() {
        std::size_t segments = key(table_depth_);
        if (stop_) return;
        skip_blanks();
        if (segments == 0 || peek() != '=') return stop();
        ++at_;
        value(table_depth_ + segments);
        if (!stop_) end_of_line();
    }

    // A value at `depth`.
    void value(std::size_t depth) {
        skip_blanks();
        char c = peek();
        if (c == '"' || c == '\'') return string();
        if (c == '[') return array(depth);
        if (c == '{') return inline_table(depth);
        std::size_t start = at_;
        while (!at_end() && !ends_scalar(peek())) ++at_;
        if (at_ == start) stop(); // no value
    }

    // An array at `depth`: its values are one level deeper.
    void array(std::size_t depth) {
        if (depth + 1 > limit_) return too_deep();
        ++at_;
        for (;;) {
            skip_space();
            if (at_end()) return stop();
            char c = peek();
            if (c == ']') {
                ++at_;
                return;
            }
            if (c == ',') {
                ++at_;
                continue;
            }
            value(depth + 1);
            if (stop_) return;
        }
    }

    // An inline table at `depth`: its keys count from there.
    void inline_table(std::size_t depth) {
        ++at_;
        for (;;) {
            skip_space();
            if (at_end()) return stop();
            char c = peek();
            if (c == '}') {
                ++at_;
                return;
            }
            if (c == ',') {
                ++at_;
                continue;
            }
            std::size_t segments = key(depth);
            if (stop_) return;
            skip_blanks();
            if (segments == 0 || peek() != '=') return stop();
            ++at_;
            value(depth + segments);
            if (stop_) return;
        }
    }

    std::string_view text_;
    std::size_t limit_;
    std::size_t at_ = 0;
    std::size_t table_depth_ = 0;
    bool stop_ = false;
    std::optional<std::size_t> excess_;
};

TomlPlace place_of(std::string_view text, std::size_t offset) {
    TomlPlace place;
    std::size_t line_start = text.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
    for (std::size_t i = line_start; i < offset; ++i)
        if (text[i] == '\n') {
            ++place.line;
            line_start = i + 1;
        }
    for (std::size_t i = line_start; i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++place.column;
    return place;
}

} // namespace

std::optional<TomlPlace> find_toml_depth_excess(std::string_view text, std::size_t limit) {
    auto excess = DepthScan(text, limit).run();
    if (!excess) return std::nullopt;
    return place_of(text, *excess);
}

std::string_view toml_depth_excess_text() {
    static const std::string text = "nesting deeper than " + std::to_string(max_toml_depth) + " levels";
    return text;
}

} // namespace util
