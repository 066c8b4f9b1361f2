#define PCRE2_CODE_UNIT_WIDTH 8
#include "diagnostics/pcre_pattern.hpp"

#include <fmt/format.h>
#include <optional>
#include <pcre2.h>

namespace diagnostics {

struct Pattern::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

constexpr std::uint32_t base_options =
    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C;

// The JIT stack grows on demand up to this size; the patterns here need little of it.
constexpr std::size_t jit_stack_max = 8u << 20;

// What matching needs besides the pattern, made once per thread and reused by every search: match data
// with room for the whole match (a pattern with more groups still reports it), a context and a JIT stack.
struct MatchState {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;

    MatchState() {
        data = pcre2_match_data_create(16, nullptr);
        context = pcre2_match_context_create(nullptr);
        stack = pcre2_jit_stack_create(32 * 1024, jit_stack_max, nullptr);
        if (context && stack) pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~MatchState() {
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
    }
    MatchState(const MatchState&) = delete;
    MatchState& operator=(const MatchState&) = delete;
};

MatchState& thread_match_state() {
    thread_local MatchState state;
    return state;
}

// One search from `offset`: the match's bounds, or nothing. A JIT failure (such as an exhausted stack) is
// retried with the interpreter so that a match is never lost to it.
std::optional<std::pair<std::size_t, std::size_t>> search(const pcre2_code* code, bool jit, MatchState& state,
                                                          std::string_view text, std::size_t offset) {
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    int rc = PCRE2_ERROR_NOMATCH;
    if (jit) rc = pcre2_jit_match(code, subject, text.size(), offset, 0, state.data, state.context);
    if (!jit || (rc < 0 && rc != PCRE2_ERROR_NOMATCH))
        rc = pcre2_match(code, subject, text.size(), offset, jit ? PCRE2_NO_JIT : 0u, state.data, state.context);
    if (rc < 0) return std::nullopt; // 0 only says the match data has no room for the groups
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.data);
    std::size_t start = ovector[0];
    std::size_t end = ovector[1];
    if (start > end) start = end; // \K inside a look-ahead can put the start after the end
    return std::pair{start, end};
}

std::size_t utf8_length_at(std::string_view text, std::size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::size_t n = 1;
    while (n < length && at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

} // namespace

std::expected<Pattern, std::string> Pattern::compile(std::string_view pattern, bool caseless) {
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    std::uint32_t options = base_options | (caseless ? PCRE2_CASELESS : 0u);
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                     &error, &error_offset, nullptr);
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        return std::unexpected(
            fmt::format("{} at offset {}", reinterpret_cast<const char*>(message), error_offset));
    }
    Pattern compiled;
    auto owner = std::make_shared<Code>();
    owner->code = code;
    compiled.code_ = std::move(owner);
    if (pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0) {
        std::size_t jit_size = 0;
        compiled.jit_ = pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &jit_size) == 0 && jit_size > 0;
    }
    return compiled;
}

std::string Pattern::replace_all(std::string_view text,
                                 const std::function<std::string(std::string_view)>& replacement,
                                 std::size_t from) const {
    std::string out(text.substr(0, from));
    if (!replace_into(text, from, replacement, out)) return std::string(text);
    return out;
}

bool Pattern::replace_into(std::string_view text, std::size_t from,
                           const std::function<std::string(std::string_view)>& replacement,
                           std::string& out) const {
    MatchState& state = thread_match_state();
    if (!state.data) return false;
    bool replaced = false;
    std::size_t copied = from;
    std::size_t offset = from;
    while (offset <= text.size()) {
        auto found = search(code_->code, jit_, state, text, offset);
        if (!found) break;
        auto [start, end] = *found;
        if (start < copied) start = copied;
        if (end > start) {
            if (!replaced) out.reserve(out.size() + text.size() - from);
            replaced = true;
            out.append(text, copied, start - copied);
            out += replacement(text.substr(start, end - start));
            copied = end;
            offset = end;
        } else {
            if (end >= text.size()) break;
            offset = end + utf8_length_at(text, end);
        }
    }
    if (!replaced) return false;
    out.append(text, copied);
    return true;
}

bool Pattern::found_in(std::string_view text) const {
    MatchState& state = thread_match_state();
    return state.data && search(code_->code, jit_, state, text, 0).has_value();
}

} // namespace diagnostics
