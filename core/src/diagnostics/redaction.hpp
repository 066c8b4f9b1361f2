// Privacy redaction of diagnostic texts: this machine's own private values (folders, user, host and player
// names) as literal words, and fixed rules for private data of any machine (addresses, e-mail, device names,
// room codes, tokens), each replaced by one of twelve placeholders.
#pragma once

#include "diagnostics/pcre_pattern.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diagnostics {

/// The twelve placeholders, as written into texts.
inline constexpr std::array<std::string_view, 12> placeholders = {
    "<home>", "<user>", "<gamertag>", "<game>", "<saves>",  "<host>",
    "<ip>",   "<mac>",  "<email>",    "<room>", "<device>", "<secret>"};

/// This machine's private values, the input of build_redaction_set.
struct PrivateInputs {
    std::vector<std::string> user_names;
    std::vector<std::string> gamertags; ///< the settings' userName exactly as stored, when set
    std::vector<std::string> host_names;
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> game_folder;
    std::optional<std::filesystem::path> saves_folder;
};

/// One private value before it becomes a pattern.
struct PrivateWord {
    std::string word;
    std::string_view placeholder;
    bool bounded = false; ///< names stand between word boundaries; folders do not
};

/// The home folder and the account's user names, from the environment.
struct UserWords {
    std::optional<std::filesystem::path> home;
    std::vector<std::string> user_names; ///< sorted by bytes, without repeats
};

/// HOME (else USERPROFILE) as the home folder; USER, USERNAME and LOGNAME (those set and valid UTF-8,
/// unchanged) and the home folder's last component as user names. Never fails.
UserWords user_words();

/// COMPUTERNAME (when set and valid UTF-8) and the trimmed content of `hostname_file`, each followed by its
/// short form; without names under 2 bytes and "localhost"; sorted by bytes, without repeats. Never fails.
std::vector<std::string> host_names(const std::filesystem::path& hostname_file = "/proc/sys/kernel/hostname");

/// The part of a host name before its first ".".
std::string short_host_name(std::string_view name);

/// Removes, in place and keeping the order, names shorter than 2 bytes and names exactly "localhost".
void retain_real_host_names(std::vector<std::string>& names);

/// Appends a folder's word: its path as text without trailing slashes, only when longer than 2 bytes.
void push_folder_word(std::vector<PrivateWord>& words, const std::optional<std::filesystem::path>& folder,
                      std::string_view placeholder);

/// The private words of the inputs in matching order: game, saves and home folders, gamertags, host names,
/// user names, then stably sorted longest first. The gamertag "user" (any letter case), the game's name for
/// a player without one, is left out.
std::vector<PrivateWord> private_words(const PrivateInputs& inputs);

/// The pattern text of one private word: each "/" or "\" matches either slash, everything else only itself
/// (letters in any case once compiled caselessly). A bounded word stands at the start of the text or a word
/// boundary, and ends at a word boundary or the very end; an unbounded word that ends in a word character
/// must not be followed by one (a home of /home/al never matches inside /home/alice). A bounded word never
/// starts at the word of a placeholder already written: a user named mac leaves "<mac>" whole.
std::string word_pattern_text(std::string_view word, bool bounded);

/// word_pattern_text compiled caselessly.
std::expected<Pattern, std::string> word_pattern(std::string_view word, bool bounded);

/// Compiles a rule pattern, caselessly unless `case_sensitive`.
std::expected<Pattern, std::string> compile_rule(std::string_view pattern, bool case_sensitive = false);

/// The three passes of redact: e-mail, device and join-option rules; the private words; every other rule.
enum class RulePass { First, Last };

/// A fixed rule as text: its pattern, placeholder, letter-case mode and pass.
struct RuleSpec {
    std::string_view pattern;
    std::string_view placeholder;
    bool case_sensitive = false;
    RulePass pass = RulePass::Last;
};

/// The fixed rules in rule order.
const std::vector<RuleSpec>& rule_specs();

struct RedactionRule {
    Pattern pattern;
    std::string_view placeholder;
    RulePass pass = RulePass::Last;
};

struct RedactionWord {
    Pattern pattern;
    std::string_view placeholder;
};

/// Everything redact works with, built once per archive and used for every member.
struct RedactionSet {
    std::vector<RedactionWord> words; ///< longest word first
    std::vector<RedactionRule> rules; ///< in rule order
    /// Whether every pattern runs as JIT machine code (the interpreter is much slower on large logs).
    bool all_jit() const;
};

/// Compiles the private words of `inputs` and the fixed rules. Fails only on a pattern PCRE2 refuses, which
/// the escaping rules out; the caller then writes nothing rather than an unredacted text.
std::expected<RedactionSet, std::string> build_redaction_set(const PrivateInputs& inputs);

/// The text with every private item replaced, in three passes over the whole text: the first-pass rules, the
/// private words longest first, then the remaining rules in order. Never fails.
std::string redact(std::string_view text, const RedactionSet& set);

/// Redacts a text that comes in pieces, with the result redact gives for the whole: no rule or name matches
/// across a line feed, so the text is redacted a block of whole lines at a time, each block seeing the
/// character before it. A line longer than four blocks is cut before a whole character. What is redacted
/// goes to `out` in order; finish() redacts the rest.
class RedactionStream {
  public:
    static constexpr std::size_t block_size = 256u << 10;

    RedactionStream(const RedactionSet& set, std::function<void(std::string_view)> out);
    void add(std::string_view text);
    void finish();

  private:
    void redact_front(std::size_t length);
    const RedactionSet& set_;
    std::function<void(std::string_view)> out_;
    std::string pending_;
    std::string before_; ///< the last character of the text already redacted
    std::string block_;  ///< the block being redacted, after the character before it
    std::string spare_;  ///< the other buffer of a pass that replaces something
};

/// The text with every match of one rule replaced: a "<secret>" only when it holds an ASCII digit and an
/// ASCII letter; a "<device>" keeps the words before the quoted name; an "<ip>" with ":" but no digit stays.
std::string apply_rule(std::string_view text, const RedactionRule& rule);

} // namespace diagnostics
