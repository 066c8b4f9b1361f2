#include "util/json_check.hpp"

#include "util/strict_json.hpp"

#include <array>
#include <cstddef>
#include <cstring>

namespace json_check {

namespace {

// A number longer than this could be too large for a double, which nlohmann refuses.
constexpr std::size_t MAX_NUMBER_LENGTH = 300;

class Checker {
public:
    explicit Checker(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool run() {
        skip_space();
        for (;;) {
            if (!value()) return false;
            // After a value: close what is complete, then go on with the next member or element.
            for (;;) {
                skip_space();
                if (depth_ == 0) return p_ == end_;
                if (p_ == end_) return false;
                const char open = stack_[depth_ - 1];
                const char c = *p_++;
                if (c == ',') {
                    skip_space();
                    if (open == '{' && !key()) return false;
                    break;
                }
                if ((open == '{' && c == '}') || (open == '[' && c == ']')) {
                    --depth_;
                    continue;
                }
                return false;
            }
        }
    }

private:
    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    // One value; an object or array is only opened here (its members follow in run's loop), unless empty.
    bool value() {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{':
        case '[': {
            // An empty one counts as a level too, as the nesting bound counts brackets.
            if (depth_ == stack_.size()) return false;
            const char open = *p_++;
            skip_space();
            if (p_ != end_ && *p_ == (open == '{' ? '}' : ']')) {
                ++p_;
                return true;
            }
            stack_[depth_++] = open;
            if (open == '{') return key() && value();
            return value();
        }
        case '"': ++p_; return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }

    // `"name"` and the colon of an object member, with the white space around them.
    bool key() {
        if (p_ == end_ || *p_ != '"') return false;
        ++p_;
        if (!string()) return false;
        skip_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skip_space();
        return true;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool number() {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        if (p_ == end_ || !digit(*p_)) return false;
        if (*p_ == '0') ++p_;
        else
            while (p_ != end_ && digit(*p_)) ++p_;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) return false; // may overflow: not certain
        return static_cast<std::size_t>(p_ - start) <= MAX_NUMBER_LENGTH;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The rest of a string after its opening quote.
    bool string() {
        for (;;) {
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_++);
            if (c == '"') return true;
            if (c == '\\') {
                if (!escape()) return false;
            } else if (c < 0x20) {
                return false;
            } else if (c >= 0x80) {
                if (!utf8_rest(c)) return false;
            }
        }
    }

    bool escape() {
        if (p_ == end_) return false;
        switch (*p_++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': return true;
        case 'u': {
            if (end_ - p_ < 4) return false;
            int code = 0;
            for (int i = 0; i < 4; ++i) {
                int h = hex(*p_++);
                if (h < 0) return false;
                code = code * 16 + h;
            }
            return code < 0xD800 || code > 0xDFFF; // surrogates follow their own rules: not certain
        }
        default: return false;
        }
    }

    // The continuation bytes of a character starting with `lead`, as Unicode's table of well-formed UTF-8
    // sequences allows them.
    bool utf8_rest(unsigned char lead) {
        auto next_in = [&](unsigned char low, unsigned char high) {
            if (p_ == end_) return false;
            const auto b = static_cast<unsigned char>(*p_);
            if (b < low || b > high) return false;
            ++p_;
            return true;
        };
        if (lead >= 0xC2 && lead <= 0xDF) return next_in(0x80, 0xBF);
        if (lead == 0xE0) return next_in(0xA0, 0xBF) && next_in(0x80, 0xBF);
        if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return next_in(0x80, 0xBF) && next_in(0x80, 0xBF);
        if (lead == 0xED) return next_in(0x80, 0x9F) && next_in(0x80, 0xBF);
        if (lead == 0xF0) return next_in(0x90, 0xBF) && next_in(0x80, 0xBF) && next_in(0x80, 0xBF);
        if (lead >= 0xF1 && lead <= 0xF3) return next_in(0x80, 0xBF) && next_in(0x80, 0xBF) && next_in(0x80, 0xBF);
        if (lead == 0xF4) return next_in(0x80, 0x8F) && next_in(0x80, 0xBF) && next_in(0x80, 0xBF);
        return false;
    }

    const char* p_;
    const char* end_;
    std::array<char, util::max_json_depth> stack_{};
    std::size_t depth_ = 0;
};

} // namespace

bool certainly_json(std::string_view text) { return Checker(text).run(); }

bool is_json_text(std::string_view text) { return certainly_json(text) || util::parse_bounded_json(text).has_value(); }

} // namespace json_check
