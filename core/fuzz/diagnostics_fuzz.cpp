// Game logs and diagnostic texts on any input: folding never loses or invents lines, and redaction leaves no
// private word behind, on text that is not even UTF-8.
#include "diagnostics/game_logs.hpp"
#include "diagnostics/redaction.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const diagnostics::RedactionSet& redaction_set() {
    static const auto set = [] {
        diagnostics::PrivateInputs inputs;
        inputs.home = "/home/bob";
        inputs.user_names = {"bob"};
        inputs.gamertags = {"Ölaf"};
        inputs.host_names = {"pc1.lan", "pc1"};
        inputs.game_folder = "/games/SR3";
        auto built = diagnostics::build_redaction_set(inputs);
        if (!built) std::abort();
        return std::move(*built);
    }();
    return set;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto folded = diagnostics::fold_repeated_lines(text);
    if (folded.kinds_folded == 0 && (folded.text != text || folded.lines_left_out != 0)) std::abort();
    if (folded.kinds_folded != 0) {
        // Every input line is written or counted as left out; one note per folded kind, a blank line, the
        // table's heading and one table line per kind are added.
        auto in = diagnostics::text_lines(text).size();
        auto out = diagnostics::text_lines(folded.text).size();
        if (out != in - folded.lines_left_out + 2 * folded.kinds_folded + 2) std::abort();
    }

    const auto& set = redaction_set();
    auto redacted = diagnostics::redact(text, set);
    for (const auto& word : set.words)
        if (word.pattern.found_in(redacted)) std::abort();
    (void)diagnostics::is_error_line(text);
    return 0;
}
