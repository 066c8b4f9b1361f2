// The update's readers of outside text on any input: the pending-update record reads back the same after it is
// written, and the manifest, signature and notes readers never crash.
#include "update/minisign.hpp"
#include "update/release_notes.hpp"
#include "update/updater.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto record = updater::read_pending(text)) {
        auto back = updater::read_pending(updater::to_json(*record).dump());
        if (!back || *back != *record) {
            std::fprintf(stderr, "the update record did not read back\n");
            std::abort();
        }
    }
    (void)updater::parse_manifest(text, "linux-x86_64");
    (void)minisign::parse_signature(text);
    (void)minisign::parse_public_key(text);
    (void)updater::note_items(text);
    (void)updater::release_notes_for("0.6.14", text);
    (void)updater::compare_versions(text, "0.6.14");
    return 0;
}
