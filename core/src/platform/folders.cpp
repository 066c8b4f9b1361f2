/*
 * Finds the user's data folder and the program's own location on Linux, and turns raw path bytes
 * into valid UTF-8. The lookups report failure through their return value instead of throwing for
 * a missing variable or link. Both text functions rest on valid_sequence, which judges one
 * sequence at a time: lossy_utf8 replaces what it rejects, is_valid_utf8 stops there.
 */
#include "platform/folders.hpp"

#include "platform/env.hpp"

#include <cstdint>
#include <cstring>
#include <system_error>

namespace platform {

std::expected<std::filesystem::path, std::string> user_data_folder() {
    // A relative value is ignored, not resolved: "data" falls through to HOME, where /home/u gives
    // /home/u/.local/share.
    if (auto xdg = get_env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        return std::filesystem::path(*xdg);
    if (auto home = get_env("HOME"); home && !home->empty() && home->front() == '/')
        return std::filesystem::path(*home) / ".local" / "share";
    return std::unexpected(std::string("unknown path"));
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> resource_folder() {
    auto exe = executable_path();
    if (!exe) return std::nullopt;
    return exe->parent_path();
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

namespace {
// Length of the valid UTF-8 sequence starting at s[i], or 0 with `bad` set to how many bytes form the
// maximal invalid prefix (each such prefix becomes one U+FFFD, as the usual lossy decoders do).
size_t valid_sequence(std::string_view s, size_t i, size_t& bad) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    bad = 1;
    if (c < 0x80) return 1;
    size_t need;
    // Only the second byte's range varies with the lead byte. Narrowing it shuts out overlong
    // forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    else return 0;
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char b = byte(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        // Counts the bytes accepted so far. E2 82 41 fails at 41 with bad at 2, so one replacement
        // covers E2 82 and 41 is read afresh.
        bad = k + 1;
    }
    return need + 1;
}
} // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 1;
        size_t len = valid_sequence(bytes, i, bad);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII, eight bytes at a time.
        if (i + 8 <= bytes.size()) {
            std::uint64_t word;
            // Copying avoids a misaligned read. The mask tests every byte's top bit, so byte order
            // does not matter.
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        size_t bad = 1;
        size_t len = valid_sequence(bytes, i, bad);
        if (!len) return false;
        i += len;
    }
    return true;
}

} // namespace platform
