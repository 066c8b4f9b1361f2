// The link commands (the service's site, blog, community chat, notice links) and the server query.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrine {
struct Tavrine;
}

namespace lib {
class Host;

std::expected<void, std::string> open_tavrine_site(Host& host);
/// Opens the blog in `language` when it is one of the 13 interface codes (exact case), else in "en".
std::expected<void, std::string> open_tavrine_blog(Host& host, std::string_view language);
std::expected<void, std::string> open_tavrine_discord(Host& host);

/// The address a notice link is opened with: the text trimmed of white space at both ends, when its
/// scheme (any letter case) is https with something after "https://", or mailto with something after
/// "mailto:"; nothing otherwise.
std::optional<std::string> accepted_notice_link(std::string_view url);

/// Opens a service notice's link; refuses anything but https and mailto links with
/// "not an https or mailto link: " and the text as sent.
std::expected<void, std::string> open_notice_link(Host& host, std::string_view url);

/// The server in use: `url` is the service client's base address, `site` the service's web site as the
/// launcher opens it (the pages name its host where they send the player there).
struct ServerChoice {
    bool dev = false;
    std::string choice = "production";
    std::string url;
    std::string site;
    nlohmann::ordered_json serialize() const;
};

ServerChoice tavrine_server(const tavrine::Tavrine& client);

/// Always refuses: only a development launcher chooses its server.
std::expected<void, std::string> tavrine_server_set(const tavrine::Tavrine& client, std::string_view choice);

} // namespace lib
