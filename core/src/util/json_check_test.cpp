/*
 * Holds the quick check to one promise from two sides. A fixed table states the exact answer for
 * chosen texts, and a seeded generator makes valid texts, damages them and compares the check with
 * util::parse_bounded_json. The comparison runs one way: a yes must be confirmed by the reader,
 * while a no on a damaged text proves nothing, because the check may leave valid JSON undecided.
 */
#include "util/json_check.hpp"

#include "util/strict_json.hpp"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

using json_check::certainly_json;

// What the check must never contradict: nlohmann's reader within the nesting bound.
bool reader_accepts(std::string_view text) { return util::parse_bounded_json(text).has_value(); }

TEST(CertainlyJson, SaysYesToCommonValuesAndDefersTheRest) {
    struct Case {
        std::string text;
        bool certain;
    };
    // The bracket rows pin the nesting bound from both sides: 256 arrays are certain, 257 are not,
    // and neither is a `[]` placed inside 256, which opens a 257th level. The row with a zero byte
    // passes its length, since a plain literal would end at that byte and test `[1]` instead.
    const Case cases[] = {
        {R"({"id":7,"availability":"online","pad":"xxxx"})", true},
        {" \t\r\n[1, -2.5, 0, -0, true, false, null, \"\", {}, []] \n", true},
        {R"({"a":{"b":[{"c":"d"}]},"e":"\"\\\/\b\f\n\r\t\u0041\u00e9\uFFFF"})", true},
        {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE\x7F\"", true},
        {"\"\\u0000\"", true},
        {std::string(256, '[') + std::string(256, ']'), true},
        {"[" + std::string(300, '9') + "]", true},
        // Valid JSON the check leaves to the reader.
        {"1e5", false},
        {"[2.5E-3]", false},
        {"\"\\ud83c\\udfae\"", false},
        {"\xEF\xBB\xBF{}", false},
        {"[" + std::string(301, '9') + "]", false},
        // Not JSON.
        {"", false},
        {"   ", false},
        {"plain words", false},
        {"{\"a\":1", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"{1:2}", false},
        {"[1 2]", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"-", false},
        {"nul", false},
        {"truex", false},
        {"[1]]", false},
        {"{]", false},
        {"\"a\nb\"", false},
        {"\"\\x\"", false},
        {"\"\\u12G4\"", false},
        {"\"\\ud800\"", false},
        {"\"\xC0\xAF\"", false},
        {"\"\xED\xA0\x80\"", false},
        {"\"\xF4\x90\x80\x80\"", false},
        {"\"\xE2\x82\"", false},
        {"\"abc", false},
        {std::string("[1]\0", 4), false},
        {std::string(257, '[') + std::string(257, ']'), false},
        {std::string(256, '[') + "[]" + std::string(256, ']'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(certainly_json(c.text), c.certain) << c.text.substr(0, 80);
        // A row marked false may still be valid JSON, so the reader is asked only where the check
        // has to be certain.
        if (c.certain) {
            EXPECT_TRUE(reader_accepts(c.text)) << c.text.substr(0, 80);
        }
    }
}

// Random JSON-like texts, valid and damaged: whenever the check says yes, the reader agrees, and it says yes
// to every undamaged text of the forms it covers.
class RandomText {
public:
    explicit RandomText(unsigned seed) : rng_(seed) {}

    std::string value(int depth = 0) {
        // From depth 7 on only the scalar cases 0 to 3 can be drawn, which ends the recursion:
        // containers open at depths 0 to 6, so a text nests at most seven levels.
        switch (pick(depth > 6 ? 4 : 6)) {
        case 0: return pick_of({"true", "false", "null"});
        case 1: return number();
        case 2:
        case 3: return string();
        case 4: {
            std::string out = "[" + space();
            for (int i = 0, n = pick(4); i < n; ++i) out += (i ? "," + space() : "") + value(depth + 1) + space();
            return out + "]";
        }
        // Member names are drawn independently and may repeat, for example two empty strings; the
        // test expects both the check and the bounded reader to accept that.
        default: {
            std::string out = "{" + space();
            for (int i = 0, n = pick(4); i < n; ++i)
                out += (i ? "," + space() : "") + string() + space() + ":" + space() + value(depth + 1) + space();
            return out + "}";
        }
        }
    }

    std::string damaged(std::string text) {
        // The zero byte is built with a count, because the literal "\0" would become an empty
        // string and insert nothing.
        static const std::string pieces[] = {"\"", "\\", ",", ":", "[", "]", "{", "}", "e", "-", ".", "0", "\x80",
                                             "\xC3", "\xED\xA0", "\\u", "\n", std::string(1, '\0')};
        // One to three edits. The loop stops once the text is empty, since pick(0) would ask for
        // the impossible range 0 to -1.
        for (int i = 0, n = 1 + pick(3); i < n && !text.empty(); ++i) {
            std::size_t at = pick(static_cast<int>(text.size()));
            switch (pick(3)) {
            case 0: text.erase(at, 1); break;
            case 1: text.insert(at, pieces[pick(std::size(pieces))]); break;
            default: text[at] = static_cast<char>(pick(256)); break;
            }
        }
        return text;
    }

private:
    // A number from 0 to n - 1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::string pick_of(std::initializer_list<const char*> options) { return *(options.begin() + pick(static_cast<int>(options.size()))); }
    std::string space() { return pick_of({"", "", " ", "\n", "\t ", "\r\n"}); }
    std::string number() {
        std::string out = pick(3) ? "" : "-";
        // std::to_string writes no leading zeros, so the integer part stays valid JSON; `-0` can
        // also come out.
        out += pick(4) ? std::to_string(pick(100000)) : "0";
        if (pick(2)) out += "." + std::to_string(pick(1000));
        return out;
    }
    // Pieces are whole characters or whole escapes, so an undamaged string never holds a cut UTF-8
    // sequence.
    std::string string() {
        std::string out = "\"";
        for (int i = 0, n = pick(8); i < n; ++i)
            out += pick_of({"a", "Z", " ", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\u00e9", "\xC3\xA9", "\xE2\x82\xAC",
                            "\xF0\x9F\x8E\xAE", "~", "\x7F"});
        return out + "\"";
    }

    std::mt19937 rng_;
};

TEST(CertainlyJson, NeverSaysYesWhereTheReaderSaysNo) {
    RandomText random(20261217);
    // Counts how often a damaged text really reached the comparison; with a check that refused
    // them all, the loop would pass without testing anything.
    int certain_damaged = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string valid = random.value();
        // Tests the generator first: if the reader refused an undamaged text, the expectation on
        // the next line would mean nothing.
        ASSERT_TRUE(reader_accepts(valid)) << valid;
        EXPECT_TRUE(certainly_json(valid)) << valid;
        std::string damaged = random.damaged(valid);
        bool certain = certainly_json(damaged);
        if (certain) {
            ++certain_damaged;
            EXPECT_TRUE(reader_accepts(damaged)) << damaged;
        }
    }
    EXPECT_GT(certain_damaged, 0); // some damage leaves valid JSON, and the check still sees it
}

} // namespace
