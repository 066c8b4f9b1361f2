/*
 * Builds the addresses behind the link commands and hands them to the host, whose error comes back
 * unchanged. Site, blog and chat addresses start from the built-in site; a notice link comes from
 * outside and must pass accepted_notice_link first. The server query reports the client's base
 * address beside that same site, and setting a server is refused.
 */
#include "online/links.hpp"

#include "util/ascii.hpp"
#include "app/host.hpp"
#include "util/text.hpp"
#include "online/tavrine.hpp"
#include "tavrine_addresses.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace lib {

namespace {

constexpr std::array<std::string_view, 13> BLOG_LANGUAGES = {"en", "es", "fr", "de", "it", "pt", "pl",
                                                             "cs", "hu", "ru", "ja", "ko", "zh-Hant"};

std::expected<void, std::string> open_address(Host& host, const std::string& address) {
    return host.open(address);
}

} // namespace

std::expected<void, std::string> open_tavrine_site(Host& host) { return open_address(host, tavrine::BUILT_IN_SITE); }

std::expected<void, std::string> open_tavrine_blog(Host& host, std::string_view language) {
    // The match is exact: "zh-hant" gives "/en/blog/". Text not in the list never reaches the
    // address.
    bool known = std::ranges::find(BLOG_LANGUAGES, language) != BLOG_LANGUAGES.end();
    std::string code = known ? std::string(language) : "en";
    return open_address(host, std::string(tavrine::BUILT_IN_SITE) + "/" + code + "/blog/");
}

std::expected<void, std::string> open_tavrine_discord(Host& host) {
    return open_address(host, std::string(tavrine::BUILT_IN_SITE) + "/discord");
}

// Schemes are compared in a lower-cased copy, but the trimmed original is returned, because paths
// can be case-sensitive.
std::optional<std::string> accepted_notice_link(std::string_view url) {
    std::string_view trimmed = util::trim_unicode_space(url);
    std::string lower = ascii::to_lower(trimmed);
    bool https = lower.starts_with("https://") && lower.size() != 8;
    bool mailto = lower.starts_with("mailto:");
    if (lower.size() > 7 && (https || mailto)) return std::string(trimmed);
    return std::nullopt;
}

std::expected<void, std::string> open_notice_link(Host& host, std::string_view url) {
    auto address = accepted_notice_link(url);
    if (!address) return std::unexpected("not an https or mailto link: " + std::string(url));
    return open_address(host, *address);
}

// The ordered type keeps the keys in this order.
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
