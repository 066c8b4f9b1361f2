/*
 * Turns private data in diagnostic text into placeholders. Names and folders taken from the
 * environment, a hostname file and the caller's inputs become escaped literal patterns, longest
 * first, and join a fixed rule table in one compiled set. Text then flows through a stream that
 * buffers it, cuts it into blocks, usually after a line feed, and runs the set's patterns over
 * each block in three passes. Order matters throughout: earlier replacements change what later
 * patterns see, and the stream releases its held tail only when finished.
 */
#include "diagnostics/redaction.hpp"

#include "util/text.hpp"

#include "util/ascii.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace diagnostics {

namespace {

// The gamertag the game gives a player who never chose one; it names nobody.
bool is_default_gamertag(std::string_view word) {
    return ascii::equal_ignoring_case(word, "user");
}

// A user name that is the folder word of every user's home ("home" of /home/NAME, "Users" of C:\Users\NAME):
// replaced as a name it would break that rule's match, and every other user named in such a path would show.
bool is_user_folder_word(std::string_view word) {
    return ascii::equal_ignoring_case(word, "home") || ascii::equal_ignoring_case(word, "users");
}

// Keeps a name from matching the word inside a placeholder already written ("<mac>" for a user named mac):
// at the match's start, not "<" before and a placeholder's word and ">" after.
std::string placeholder_guard() {
    // Collects the placeholder words without their angle brackets, so "<mac>" contributes "mac",
    // joined as alternatives.
    std::string inner;
    for (auto placeholder : placeholders) {
        if (!inner.empty()) inner += '|';
        inner += placeholder.substr(1, placeholder.size() - 2);
    }
    // The look-behind sits inside the negative look-ahead, so a match is refused only when "<"
    // stands before it and a placeholder word plus ">" follows. A plain "mac" elsewhere in the
    // text still matches.
    return "(?!(?<=<)(?:" + inner + ")>)";
}

// Sorting comes first because unique drops only neighbouring repeats.
void sort_and_dedup(std::vector<std::string>& names) {
    std::ranges::sort(names);
    auto [first, last] = std::ranges::unique(names);
    names.erase(first, last);
}

// Names are trimmed before they are measured, and the limit counts bytes: a single "é" is two
// bytes and passes a minimum of 2. The skip test sees the trimmed name too.
void push_names(std::vector<PrivateWord>& words, const std::vector<std::string>& names,
                std::string_view placeholder, std::size_t min_bytes, bool (*skip)(std::string_view) = nullptr) {
    for (const auto& name : names) {
        auto word = util::trim_unicode_space(name);
        if (word.size() < min_bytes || (skip && skip(word))) continue;
        words.push_back({std::string(word), placeholder, true});
    }
}

bool has_ascii_digit(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return c >= '0' && c <= '9'; });
}
bool has_ascii_letter(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

} // namespace

UserWords user_words() {
    UserWords found;
    if (auto home = platform::get_env("HOME"))
        found.home = std::filesystem::path(*home);
    else if (auto profile = platform::get_env("USERPROFILE"))
        found.home = std::filesystem::path(*profile);
    // All three variables are read, since they can differ. Values that are not valid UTF-8 are
    // dropped because PCRE2 refuses such a pattern in UTF mode, and one refused pattern fails the
    // whole set.
    for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
        auto value = platform::get_env(name);
        if (value && platform::is_valid_utf8(*value)) found.user_names.push_back(*value);
    }
    if (found.home) {
        std::string text = found.home->native();
        // A trailing slash would make filename() empty: "/home/ann/" has to become "/home/ann" to
        // yield "ann". A lone "/" is kept and gives no name.
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        auto last = std::filesystem::path(text).filename();
        if (!last.empty() && last != "/" && last != "." && last != "..")
            found.user_names.push_back(platform::path_text(last));
    }
    sort_and_dedup(found.user_names);
    return found;
}

std::string short_host_name(std::string_view name) {
    // Without a dot, find gives npos and substr returns the whole name. A name that starts with a
    // dot gives an empty string, which retain_real_host_names removes.
    return std::string(name.substr(0, name.find('.')));
}

void retain_real_host_names(std::vector<std::string>& names) {
    std::erase_if(names, [](const std::string& name) { return name.size() < 2 || name == "localhost"; });
}

std::vector<std::string> host_names(const std::filesystem::path& hostname_file) {
    std::vector<std::string> names;
    if (auto computer = platform::get_env("COMPUTERNAME"); computer && platform::is_valid_utf8(*computer))
        names.push_back(*computer);
    if (auto text = platform::read_small_file(hostname_file, 64 * 1024);
        text && platform::is_valid_utf8(*text))
        names.emplace_back(util::trim_unicode_space(*text));
    // The count is fixed before the loop because the loop appends to the same vector; testing
    // names.size() instead would never end.
    const auto gathered = names.size();
    for (std::size_t i = 0; i < gathered; ++i)
        names.push_back(short_host_name(names[i]));
    retain_real_host_names(names);
    sort_and_dedup(names);
    return names;
}

void push_folder_word(std::vector<PrivateWord>& words, const std::optional<std::filesystem::path>& folder,
                      std::string_view placeholder) {
    if (!folder) return;
    std::string text = platform::path_text(*folder);
    while (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    // The length limit keeps a bare root from becoming a word: "/" is stripped to nothing and
    // "C:\" to "C:", which would otherwise match in every path on that drive.
    if (text.size() > 2) words.push_back({std::move(text), placeholder, false});
}

std::vector<PrivateWord> private_words(const PrivateInputs& inputs) {
    std::vector<PrivateWord> words;
    push_folder_word(words, inputs.game_folder, "<game>");
    push_folder_word(words, inputs.saves_folder, "<saves>");
    push_folder_word(words, inputs.home, "<home>");
    push_names(words, inputs.gamertags, "<gamertag>", 3, is_default_gamertag);
    push_names(words, inputs.host_names, "<host>", 2);
    push_names(words, inputs.user_names, "<user>", 2, is_user_folder_word);
    // Longest first lets a nested folder win: with home "/home/ann" and saves "/home/ann/saves",
    // replacing home first would leave "<home>/saves", which the saves word no longer matches. The
    // sort is stable, so words of equal length keep the order they were pushed in, and a path that
    // is both game and saves folder becomes "<game>".
    std::ranges::stable_sort(words, std::greater<>{}, [](const PrivateWord& w) { return w.word.size(); });
    return words;
}

// Builds a pattern with no live metacharacters: "C:\Games" becomes C\x{3a}[/\\]Games. Bytes from
// 0x80 up are copied raw because they form UTF-8 sequences; escaped one by one, each would stand
// for a separate code point.
std::string word_pattern_text(std::string_view word, bool bounded) {
    std::string text;
    for (char c : word) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\')
            text += R"([/\\])";
        else if (byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            text += c;
        else
            text += fmt::format("\\x{{{:02x}}}", byte);
    }
    // A name that begins or ends with a non-word character has no \b at the edge of the text, so ^
    // and $ are offered as alternatives. The boundaries keep "ann" from matching inside "joanne".
    if (bounded) {
        static const std::string guard = placeholder_guard();
        return "(?:^|\\b)" + guard + text + "(?:\\b|$)";
    }
    return text; // a folder is replaced wherever it stands, whatever follows it
}

std::expected<Pattern, std::string> word_pattern(std::string_view word, bool bounded) {
    return Pattern::compile(word_pattern_text(word, bounded), true);
}

std::expected<Pattern, std::string> compile_rule(std::string_view pattern, bool case_sensitive) {
    return Pattern::compile(pattern, !case_sensitive);
}

const std::vector<RuleSpec>& rule_specs() {
    using enum RulePass;
    // Order counts within a pass. The tag rule comes first because the general gamertag rule
    // excludes "<" and ">" and could not take up "<gamertag>#1234". The Base64 rule precedes the
    // general token rule, whose character class lacks "/" and would stop at one. \K moves the
    // start of the match, so only the join code is replaced. The four-and-four room rule is
    // case-sensitive so that words like "half-open" stay.
    static const std::vector<RuleSpec> specs = {
        // A tag that followed a gamertag the private words already replaced.
        {R"(<gamertag>#[0-9]{1,4}\b)", "<gamertag>"},
        {R"([a-z0-9._%+-]+@[a-z0-9.-]+\.[a-z]{2,})", "<email>", false, First},
        {R"((?:audio endpoint|audio device|output device|input device) '[^'\n]*')", "<device>", false, First},
        // The code after the game's join option, whatever its shape; the option itself stays.
        {R"(--tavrine_join_code[= ]\K[a-z0-9-]{8,16}(?![a-z0-9-]))", "<room>", false, First},
        {R"((?:/Users/|/home/|/var/home/|[a-z]:[/\\]+Users[/\\]+)[^/\\\s'\x22:]+)", "<home>"},
        {R"([^\s#@'\x22/\\()\[\]{},;:<>]{1,24}#[0-9]{1,4}\b)", "<gamertag>"},
        {R"(\b[0-9a-f]{2}(?:[:-][0-9a-f]{2}){5}\b)", "<mac>"},
        {R"(\b(?:[0-9a-f]{1,4}:){7}[0-9a-f]{1,4}\b|(?:\b[0-9a-f]{1,4})?(?::[0-9a-f]{1,4}){0,6}::(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4}){0,6})?(?:%[a-z0-9]+)?)",
         "<ip>"},
        {R"(\b(?:(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])\.){3}(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])\b)",
         "<ip>"},
        {R"(\b[A-Z0-9]{4}-[A-Z0-9]{4}\b)", "<room>", true},
        // Device ids, public keys and signatures in standard Base64 (32 or 64 bytes), "/" included.
        {R"((?<![a-z0-9+/])(?:[a-z0-9+/]{43}=|[a-z0-9+/]{86}==)(?![a-z0-9+/=]))", "<secret>"},
        {R"([a-z0-9+_-]{32,}={0,2})", "<secret>"},
    };
    return specs;
}

bool RedactionSet::all_jit() const {
    return std::ranges::all_of(words, [](const auto& w) { return w.pattern.jit_compiled(); }) &&
           std::ranges::all_of(rules, [](const auto& r) { return r.pattern.jit_compiled(); });
}

std::expected<RedactionSet, std::string> build_redaction_set(const PrivateInputs& inputs) {
    RedactionSet set;
    // Only the compiled pattern and the placeholder view are kept, not the word. Placeholders
    // point at string literals, so the views outlive the temporary list. The first refused pattern
    // abandons the whole set, so no partial set is returned.
    for (const auto& word : private_words(inputs)) {
        auto pattern = word_pattern(word.word, word.bounded);
        if (!pattern) return std::unexpected("escaped literal: " + pattern.error());
        set.words.push_back({std::move(*pattern), word.placeholder});
    }
    for (const auto& spec : rule_specs()) {
        auto pattern = compile_rule(spec.pattern, spec.case_sensitive);
        if (!pattern) return std::unexpected("valid pattern: " + pattern.error());
        set.rules.push_back({std::move(*pattern), spec.placeholder, spec.pass});
    }
    return set;
}

namespace {

// What replaces a match of one rule (apply_rule).
std::function<std::string(std::string_view)> rule_replacement(const RedactionRule& rule) {
    // The lambda captures a copy of the view, not the rule reference, so it does not depend on the
    // rule staying alive.
    const std::string_view placeholder = rule.placeholder;
    return [placeholder](std::string_view match) -> std::string {
        // Returning the match itself leaves the text unchanged. This spares long runs such as a
        // separator of 40 dashes or an identifier made of letters alone.
        if (placeholder == "<secret>" && !(has_ascii_digit(match) && has_ascii_letter(match)))
            return std::string(match);
        if (placeholder == "<device>") {
            // Keeps everything before the opening quote: "output device 'Headset'" becomes "output
            // device <device>".
            auto quote = match.find('\'');
            if (quote == std::string_view::npos) return std::string(placeholder);
            return std::string(match.substr(0, quote)) + std::string(placeholder);
        }
        // The compressed IPv6 form also matches the bare "::" in "std::string", which has no digit
        // and stays, while "::1" is replaced.
        if (placeholder == "<ip>" && match.find(':') != std::string_view::npos && !has_ascii_digit(match))
            return std::string(match);
        return std::string(placeholder);
    };
}

// Every pass over one block held in `text` after `from` bytes of context; a pass that replaces something
// writes into `spare` and the two trade places, one that replaces nothing copies nothing.
void redact_block(std::string& text, std::string& spare, std::size_t from, const RedactionSet& set) {
    auto pass = [&](const Pattern& pattern, const std::function<std::string(std::string_view)>& replacement) {
        // replace_into appends only what follows the context, so the context is copied in first.
        // That keeps `from` valid after the swap, for the next pass and for the caller.
        spare.assign(text, 0, from);
        if (pattern.replace_into(text, from, replacement, spare)) text.swap(spare);
    };
    // These rules need the original text. If a user name inside an e-mail address were replaced
    // first, the address would no longer match its rule and its domain would remain.
    for (const auto& rule : set.rules)
        if (rule.pass == RulePass::First) pass(rule.pattern, rule_replacement(rule));
    for (const auto& word : set.words) {
        const std::string placeholder(word.placeholder);
        pass(word.pattern, [&](std::string_view) { return placeholder; });
    }
    for (const auto& rule : set.rules)
        if (rule.pass == RulePass::Last) pass(rule.pattern, rule_replacement(rule));
}

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

} // namespace

std::string apply_rule(std::string_view text, const RedactionRule& rule) {
    return rule.pattern.replace_all(text, rule_replacement(rule));
}

// The set is held by reference and must outlive the stream.
RedactionStream::RedactionStream(const RedactionSet& set, std::function<void(std::string_view)> out)
    : set_(set), out_(std::move(out)) {}

void RedactionStream::add(std::string_view text) {
    pending_ += text;
    while (pending_.size() >= block_size) {
        // Cutting after the last line feed keeps lines whole. The remainder then has no line feed,
        // so it waits for more text unless it reaches four blocks (1 MiB).
        auto feed = pending_.rfind('\n');
        if (feed != std::string::npos) {
            redact_front(feed + 1);
            continue;
        }
        if (pending_.size() < 4 * block_size) return;
        // One very long line: cut it before a whole character.
        std::size_t cut = pending_.size();
        // Steps back over at most four trailing continuation bytes, then over the lead byte. A
        // final multi-byte character moves to the next block even when complete: for text ending
        // in C3 A9, the cut falls before C3.
        while (cut > pending_.size() - 4 && continuation_byte(pending_[cut - 1]))
            --cut;
        if (static_cast<unsigned char>(pending_[cut - 1]) >= 0xc0) --cut;
        redact_front(cut);
    }
}

// Must be called after the last add, since text below the block size or without a line feed is
// still held. With nothing pending it does nothing.
void RedactionStream::finish() {
    if (!pending_.empty()) redact_front(pending_.size());
}

void RedactionStream::redact_front(std::size_t length) {
    block_.assign(before_);
    const std::size_t from = block_.size();
    block_.append(pending_, 0, length);
    pending_.erase(0, length);
    std::size_t last = block_.size();
    while (last > from && continuation_byte(block_[last - 1]))
        --last;
    if (last > from) --last;
    // Saved before redaction, so the next block's look-behinds and \b see the original character
    // rather than the end of a placeholder. The steps above find its first byte, as a partial
    // character would be invalid UTF-8.
    before_.assign(block_, last, std::string::npos);
    redact_block(block_, spare_, from, set_);
    // The context character was already sent with the previous block and is left out here. The
    // view points into block_, which the next call overwrites, so the receiver must use or copy it
    // at once.
    out_(std::string_view(block_).substr(from));
}

std::string redact(std::string_view text, const RedactionSet& set) {
    std::string out;
    out.reserve(text.size());
    RedactionStream stream(set, [&](std::string_view block) { out += block; });
    // Feeding in pieces keeps the pending buffer small for large texts. A piece may end inside a
    // character, because add joins it to the next piece before that part is redacted.
    for (std::size_t at = 0; at < text.size(); at += RedactionStream::block_size)
        stream.add(text.substr(at, RedactionStream::block_size));
    stream.finish();
    return out;
}

} // namespace diagnostics
