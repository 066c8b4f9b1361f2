// The launcher update's download: a GET over HTTPS into memory, through the launcher's HTTP client, with the
// update's own size, time and redirect limits and its refusal texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace update_download {

struct Request {
    std::string url;                   ///< must be https; every redirect must stay https (at most 5)
    std::uint64_t max_bytes = 0;       ///< refused when announced larger, and stopped when the body grows past it
    long connect_seconds = 20;         ///< limit for the connection to be made
    /// The transfer fails when fewer than 1 KiB per second of this window arrived within the last window
    /// (from the start on, a window sliding along the transfer).
    long slow_seconds = 30;
    long total_seconds = 0;            ///< the whole answer must have arrived within this long; zero: no limit
    /// Certificates to trust instead of the system's store; only test builds set it.
    std::optional<std::filesystem::path> ca_file;
};

/// Called for every chunk received: its length and the size the server announced, if any.
using ChunkHook = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

/// Downloads the whole body. Fails with a plain text: not https, a transport failure, an HTTP status of 400
/// or more, a body over the limit, or one shorter than announced. Proxies come from the usual environment
/// variables, trust from the system's store.
std::expected<std::string, std::string> download(const Request& request, const ChunkHook& on_chunk = {});

} // namespace update_download
