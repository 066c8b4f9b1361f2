// The runtime's answer and the patch manifest on any input: the answer line found in one piece or byte by
// byte is the same, a manifest that reads is written so that it reads back the same, and nothing crashes.
#include "content/dlc_records.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    dlc::AnswerScanner pieces(64);
    for (char c : text)
        pieces.feed({&c, 1});
    dlc::AnswerScanner whole(64);
    whole.feed(text);
    auto line = whole.finish();
    if (line != pieces.finish()) {
        std::fprintf(stderr, "the answer line depends on how the output arrived\n");
        std::abort();
    }
    if (line) (void)dlc::parse_tool_report(*line);

    auto manifest = dlc::parse_patch_manifest(text);
    if (!manifest) return 0;
    auto back = dlc::parse_patch_manifest(dlc::manifest_text(*manifest));
    bool same = back && back->game == manifest->game && back->runtime == manifest->runtime &&
                back->kind == manifest->kind && back->packages.size() == manifest->packages.size();
    if (!same) {
        std::fprintf(stderr, "a manifest did not read back\n");
        std::abort();
    }
    return 0;
}
