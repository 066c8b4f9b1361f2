#include "online/links.hpp"

#include "util/ascii.hpp"
#include "app/app.hpp"
#include "online/tavrine.hpp"
#include "tavrine_addresses.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace lib {

namespace {

constexpr std::array<std::string_view, 13> BLOG_LANGUAGES = {"en", "es", "fr", "de", "it", "pt", "pl",
                                                             "cs", "hu", "ru", "ja", "ko", "zh-Hant"};

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the code point that starts at `i`; sets `len` (1 for a byte that starts no valid sequence).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    len = 1;
    if (c < 0x80) return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (!extra || i + extra >= s.size()) return 0xFFFD;
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    len = extra + 1;
    return cp;
}

// Start of the code point that ends just before `end`.
size_t previous_start(std::string_view s, size_t end) {
    size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

std::expected<void, std::string> open_address(App& app, const std::string& address) {
    return app.host.open(address);
}

} // namespace

std::string_view trim_unicode_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t len;
        if (!is_white_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = previous_start(text, end);
        size_t len;
        char32_t cp = decode_at(text, start, len);
        if (start + len != end || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::expected<void, std::string> open_tavrine_site(App& app) { return open_address(app, tavrine::BUILT_IN_SITE); }

std::expected<void, std::string> open_tavrine_blog(App& app, std::string_view language) {
    bool known = std::ranges::find(BLOG_LANGUAGES, language) != BLOG_LANGUAGES.end();
    std::string code = known ? std::string(language) : "en";
    return open_address(app, std::string(tavrine::BUILT_IN_SITE) + "/" + code + "/blog/");
}

std::expected<void, std::string> open_tavrine_discord(App& app) {
    return open_address(app, std::string(tavrine::BUILT_IN_SITE) + "/discord");
}

std::optional<std::string> accepted_notice_link(std::string_view url) {
    std::string_view trimmed = trim_unicode_space(url);
    std::string lower = ascii::to_lower(trimmed);
    bool https = lower.starts_with("https://") && lower.size() != 8;
    bool mailto = lower.starts_with("mailto:");
    if (lower.size() > 7 && (https || mailto)) return std::string(trimmed);
    return std::nullopt;
}

std::expected<void, std::string> open_notice_link(App& app, std::string_view url) {
    auto address = accepted_notice_link(url);
    if (!address) return std::unexpected("not an https or mailto link: " + std::string(url));
    return open_address(app, *address);
}

nlohmann::ordered_json ServerChoice::serialize() const {
    return {{"dev", dev}, {"choice", choice}, {"url", url}, {"site", site}};
}

ServerChoice tavrine_server(const tavrine::Tavrine& client) {
    return ServerChoice{false, "production", tavrine::base_url(client), tavrine::BUILT_IN_SITE};
}

std::expected<void, std::string> tavrine_server_set(const tavrine::Tavrine&, std::string_view) {
    return std::unexpected(std::string("only the development launcher chooses its Tavrine server"));
}

} // namespace lib
