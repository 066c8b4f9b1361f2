/*
 * Answers requests for front-end files from the compressed copies in the program. A request path
 * is percent-decoded, checked, turned into a key, found by binary search, decompressed and given a
 * content type; the first step to fail ends the request with a plain-text 400, 404 or 500. Those
 * inner answers carry no policy header, and the public entry point adds it once to whichever
 * answer comes back.
 */
#include "host/assets.hpp"

#include "util/ascii.hpp"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <optional>

namespace host {

namespace {

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

// Extensions are in lower case because mime_type lowers the name's extension before comparing. A
// new row needs the array's count raised with it.
constexpr std::array<MimeEntry, 22> MIME_TYPES = {{
    {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
    {"mjs", "text/javascript"},   {"css", "text/css"},           {"json", "application/json"},
    {"map", "application/json"},  {"txt", "text/plain"},         {"md", "text/markdown"},
    {"woff2", "font/woff2"},      {"woff", "font/woff"},         {"ttf", "font/ttf"},
    {"otf", "font/otf"},          {"webp", "image/webp"},        {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
    {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},       {"wasm", "application/wasm"},
    {"xml", "application/xml"},
}};

// A decoded path may not climb out of the front end, use the other separator, or hold an empty segment
// ("//index.html" would otherwise be a second address of a page, or of nothing).
bool safe_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    if (path.find("//") != std::string_view::npos) return false;
    // Compares whole segments, so "/..." passes while "/a/../b" is refused at its second segment.
    // After a trailing slash, start equals the size and the last segment is simply empty.
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

AssetResponse answer_asset(std::string_view request_path) {
    // Decoding comes before the check so that escapes are judged in their final form: "/%2E%2E/x"
    // becomes "/../x" and gets 400.
    auto decoded = percent_decode(request_path);
    // The empty policy keeps refusal from adding the header; serve_asset adds it later, and
    // passing it here would send it twice.
    if (!decoded || !safe_path(*decoded)) return refusal(400, "Bad Request", {});
    std::string key = *decoded == "/" ? std::string("/index.html") : *decoded;
    const EmbeddedFile* file = find_file(key);
    if (!file) return refusal(404, "Not Found", {});
    auto bytes = decompress(*file);
    if (!bytes) return refusal(500, "Internal Server Error", {});
    AssetResponse response;
    response.reason = "OK";
    response.content_type = std::string(mime_type(key));
    response.body = std::move(*bytes);
    return response;
}

} // namespace

AssetResponse refusal(int status, std::string reason, std::string_view csp) {
    AssetResponse response;
    response.status = status;
    // Must be copied before the move into the body below.
    response.reason = reason;
    response.content_type = "text/plain";
    response.body = std::move(reason);
    if (!csp.empty()) response.headers.emplace_back("Content-Security-Policy", csp);
    return response;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: in "/a%4" the escape is at index 2 of 4
        // characters, so 2 + 2 reaches the size.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = ascii::hex_value(text[i + 1]), low = ascii::hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // Steps past both digits, so decoded output is not decoded again: "%2541" gives "%41".
        i += 2;
    }
    return out;
}

const EmbeddedFile* find_file(std::string_view key) {
    auto files = embedded_files();
    auto it = std::lower_bound(files.begin(), files.end(), key,
                               [](const EmbeddedFile& f, std::string_view k) { return f.path < k; });
    // lower_bound may stop at a larger key, so equality is tested too. The result points into the
    // embedded table, not into the local span.
    if (it == files.end() || it->path != key) return nullptr;
    return &*it;
}

std::expected<std::string, std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.original_size, '\0');
    // Holds the room in out before the call and the bytes written after it. Data that decodes to
    // fewer bytes than recorded is refused, or the body would end in NULs.
    size_t size = out.size();
    auto result = BrotliDecoderDecompress(file.size, reinterpret_cast<const uint8_t*>(file.data), &size,
                                          reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.original_size)
        return std::unexpected("the embedded file " + std::string(file.path) + " is damaged");
    return out;
}

std::string_view mime_type(std::string_view path) {
    // Directories are cut off first, so the dot in "/dir.js/file" does not make the file a script.
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension = ascii::to_lower(name.substr(dot + 1));
    for (const auto& entry : MIME_TYPES)
        if (entry.extension == extension) return entry.type;
    return "application/octet-stream";
}

AssetResponse serve_asset(std::string_view request_path, std::string_view csp) {
    AssetResponse response = answer_asset(request_path);
    response.headers.emplace_back("Content-Security-Policy", csp);
    return response;
}

} // namespace host
