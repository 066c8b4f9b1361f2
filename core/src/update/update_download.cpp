#include "update/update_download.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <mutex>

namespace update_download {

namespace {

constexpr long MAX_REDIRECTS = 5;
constexpr long STALL_BYTES_PER_SECOND = 1024;

struct Transfer {
    CURL* curl = nullptr;
    const Request* request = nullptr;
    const ChunkHook* on_chunk = nullptr;
    std::string body;
    std::optional<std::uint64_t> total;
    bool total_read = false;
    std::optional<std::string> refusal; ///< why the write callback stopped the transfer
};

std::optional<std::uint64_t> announced_size(CURL* curl) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!transfer->total_read) {
        transfer->total_read = true;
        transfer->total = announced_size(transfer->curl);
        if (transfer->total && *transfer->total > transfer->request->max_bytes) {
            transfer->refusal = fmt::format("the download announces more than the {} bytes allowed",
                                            transfer->request->max_bytes);
            return 0;
        }
        if (transfer->total) transfer->body.reserve(*transfer->total); // one allocation for the whole body
    }
    if (transfer->body.size() + length > transfer->request->max_bytes) {
        transfer->refusal = fmt::format("the download is larger than the {} bytes allowed", transfer->request->max_bytes);
        return 0;
    }
    transfer->body.append(data, length);
    if (*transfer->on_chunk) (*transfer->on_chunk)(length, transfer->total);
    return length;
}

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

bool starts_with_https(const std::string& url) {
    if (url.size() < 8) return false;
    std::string scheme = url.substr(0, 8);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return scheme == "https://";
}

} // namespace

std::expected<std::string, std::string> download(const Request& request, const ChunkHook& on_chunk) {
    if (!starts_with_https(request.url)) return std::unexpected("not an https address: " + request.url);
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CurlHandle handle;
    if (!handle.curl) return std::unexpected(std::string("the download could not be set up"));
    CURL* curl = handle.curl;
    Transfer transfer;
    transfer.curl = curl;
    transfer.request = &request;
    transfer.on_chunk = &on_chunk;
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connect_seconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, STALL_BYTES_PER_SECOND);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.stall_seconds);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "orvan-launcher-updater");
    if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());

    CURLcode code = curl_easy_perform(curl);
    if (transfer.refusal) return std::unexpected(*transfer.refusal);
    if (code == CURLE_FILESIZE_EXCEEDED) // the announced length, before any byte of the body
        return std::unexpected(fmt::format("the download announces more than the {} bytes allowed", request.max_bytes));
    if (code == CURLE_UNSUPPORTED_PROTOCOL)
        return std::unexpected(std::string("the update host redirected to an address that is not https"));
    if (code != CURLE_OK)
        return std::unexpected(fmt::format("the download failed: {}", error[0] ? error : curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) return std::unexpected(fmt::format("the update host answered HTTP {}", status));
    if (status < 200 || status >= 300)
        return std::unexpected(fmt::format("the update host answered HTTP {} without the file", status));
    if (auto total = announced_size(curl); total && *total != transfer.body.size())
        return std::unexpected(fmt::format("the download ended after {} of {} bytes", transfer.body.size(), *total));
    return std::move(transfer.body);
}

} // namespace update_download
