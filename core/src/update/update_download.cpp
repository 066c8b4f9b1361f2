/*
 * Fetches one address into memory and turns each way it can go wrong into a text for the user. The
 * download first refuses an address that is not https, then maps the update's limits onto a
 * request for the shared HTTP client and sends it. The answer is judged in a fixed order:
 * transport error, early cut, status, then length. A body is returned only when it passes all
 * four.
 */
#include "update/update_download.hpp"

#include "platform/http_client.hpp"

#include <fmt/format.h>

namespace update_download {

namespace {

constexpr long MAX_REDIRECTS = 5;
constexpr std::uint64_t MIN_BYTES_PER_SECOND = 1024;

bool starts_with_https(const std::string& url) {
    if (url.size() < 8) return false;
    std::string scheme = url.substr(0, 8);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return scheme == "https://";
}

http::Request get_request(const Request& request, const ChunkHook& on_chunk) {
    http::Request get;
    get.method = "GET";
    get.url = request.url;
    get.https_only = true;
    get.max_redirects = MAX_REDIRECTS;
    get.ca_file = request.ca_file;
    get.user_agent = "orvan-launcher-updater";
    // The lowest rate is expressed as bytes per window: with the default 30 slow seconds, 1024 *
    // 30 = 30720 bytes must arrive in each 30-second window. A total of zero seconds stands for no
    // limit.
    get.limits = http::Limits{.connect = std::chrono::seconds(request.connect_seconds),
                              .total = std::chrono::seconds(request.total_seconds),
                              .idle_read = {},
                              .min_bytes = MIN_BYTES_PER_SECOND * static_cast<std::uint64_t>(request.slow_seconds),
                              .rate_window = std::chrono::seconds(request.slow_seconds),
                              .max_body = static_cast<std::size_t>(request.max_bytes)};
    get.progress = on_chunk;
    return get;
}

} // namespace

std::expected<std::string, std::string> download(const Request& request, const ChunkHook& on_chunk) {
    if (!starts_with_https(request.url)) return std::unexpected("not an https address: " + request.url);
    auto client = http::make_curl_client(http::Limits{});
    if (!client) return std::unexpected(std::string("the download could not be set up"));
    auto answer = client->send(get_request(request, on_chunk));
    if (!answer) return std::unexpected(fmt::format("the download failed: {}", answer.error()));
    // The cut is looked at before the status, because an answer stopped midway may still carry a
    // status of 200 with only part of its body.
    switch (answer->cut) {
    case http::Cut::None:
        break;
    case http::Cut::TooLarge:
        // Both cases are too large; the announced size only picks the wording. Without one, or
        // with one within the limit, it was the body itself that grew past max_bytes.
        if (answer->announced_size && *answer->announced_size > request.max_bytes)
            return std::unexpected(fmt::format("the download announces more than the {} bytes allowed", request.max_bytes));
        return std::unexpected(fmt::format("the download is larger than the {} bytes allowed", request.max_bytes));
    case http::Cut::RedirectRefused:
        return std::unexpected(std::string("the update host redirected to an address that is not https"));
    case http::Cut::Failed:
        return std::unexpected(fmt::format("the download failed: {}", answer->failure));
    }
    const int status = answer->status;
    if (status >= 400) return std::unexpected(fmt::format("the update host answered HTTP {}", status));
    // Statuses from 400 on have returned above, so this catches those below 200 and the 3xx ones
    // that reach this point, such as a 304, which bring no file.
    if (status < 200 || status >= 300)
        return std::unexpected(fmt::format("the update host answered HTTP {} without the file", status));
    // An announced size must match exactly: 900 bytes received of 1000 announced is a failure.
    // Without an announced size there is nothing to compare, and the body is taken as it is.
    if (auto total = answer->announced_size; total && *total != answer->body.size())
        return std::unexpected(fmt::format("the download ended after {} of {} bytes", answer->body.size(), *total));
    // The explicit move is needed because a member of a local is not moved implicitly on return;
    // without it a whole package would be copied.
    return std::move(answer->body);
}

} // namespace update_download
