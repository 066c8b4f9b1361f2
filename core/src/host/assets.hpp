// The web front end built into the program: every file under src/, brotli-compressed at build time, and
// how a request for one of them is answered.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

/// One embedded file: its key (its path under src/ with a leading slash) and its compressed bytes.
struct EmbeddedFile {
    std::string_view path;
    const char* data;
    std::size_t size;          ///< compressed length
    std::size_t original_size; ///< length after decompression
};

/// Every embedded file, sorted by key (generated at build time).
std::span<const EmbeddedFile> embedded_files();

/// The embedded file with exactly this key, or null.
const EmbeddedFile* find_file(std::string_view key);

/// The file's original bytes; fails when the compressed data is damaged.
std::expected<std::string, std::string> decompress(const EmbeddedFile& file);

/// The text with its %XX escapes decoded; nothing when an escape is broken.
std::optional<std::string> percent_decode(std::string_view text);

/// The content type for a file name, by its extension (any letter case); application/octet-stream for
/// an unknown one.
std::string_view mime_type(std::string_view path);

/// The answer to one request of the pages' own origin.
struct AssetResponse {
    int status = 200;
    std::string reason;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

/// Answers a request path (as the URL carries it, percent-encoded): "/" is "/index.html"; a path with a
/// ".." or an empty segment, a backslash, a NUL or a broken percent escape is refused with 400; a path that
/// names no file gets 404. Every answer, a refusal or a file of any type, carries the security policy `csp`
/// in its Content-Security-Policy header: whatever is opened as a document runs no inline script.
AssetResponse serve_asset(std::string_view request_path, std::string_view csp);

/// A plain-text refusal with this status and reason as its body, carrying the policy `csp` unless it is empty.
AssetResponse refusal(int status, std::string reason, std::string_view csp);

} // namespace host
