// Regular expressions on PCRE2 (8-bit, UTF, Unicode properties, JIT): the one wrapper of the library.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace diagnostics {

/// A compiled pattern. ^ and $ mean the start and the very end of the whole text (no line modes, a final
/// line feed does not end the text early); \b, \w and \s follow Unicode; caseless matching uses Unicode
/// simple case folding. Invalid UTF-8 in a subject never fails a match: it simply matches no character
/// class. A Pattern may be used by several threads at once.
class Pattern {
  public:
    /// Compiles `pattern`; fails with PCRE2's message and the offset of the fault.
    static std::expected<Pattern, std::string> compile(std::string_view pattern, bool caseless);

    /// Whether the JIT compiler produced machine code for this pattern (the interpreter is used otherwise).
    bool jit_compiled() const { return jit_; }

    /// The text with every match replaced by what `replacement` answers for the matched text. Matches are
    /// found left to right over the whole text (earlier text stays visible to look-behinds and \b), each
    /// search starting where the previous match ended, so replacements are never searched again. An empty
    /// match replaces nothing and the search moves on by one character.
    /// With `from`, the text before it is only seen, never matched (^ does not match at `from`), and stays.
    std::string replace_all(std::string_view text,
                            const std::function<std::string(std::string_view)>& replacement,
                            std::size_t from = 0) const;

    /// replace_all's work on the text from `from`, appended to `out`, answering true; when nothing matched,
    /// answers false and leaves `out` as it was, so the caller keeps its text without a copy.
    bool replace_into(std::string_view text, std::size_t from,
                      const std::function<std::string(std::string_view)>& replacement, std::string& out) const;

    /// Whether the pattern matches anywhere in the text.
    bool found_in(std::string_view text) const;

  private:
    struct Code;
    std::shared_ptr<const Code> code_;
    bool jit_ = false;
};

} // namespace diagnostics
