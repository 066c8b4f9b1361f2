// A small HTTP client: the online service client sends every request and reads the events stream through
// this interface. The real one is on libcurl (only the HTTP client module uses libcurl); tests use fakes.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Request {
    std::string method = "POST"; ///< "POST" (with `body` as application/json) or "GET"
    std::string url;
    std::optional<std::string> body;
    /// Sent as "Authorization: Bearer TOKEN". Never logged or shown. A token that is_bearer_token refuses
    /// is never sent: the request fails before anything leaves.
    std::optional<std::string> bearer;
};

struct Response {
    int status = 0;
    std::string body;
    /// False when the body could not be read whole: the time limit passed while it was read, the size cap
    /// was reached, or the connection failed after the head.
    bool body_complete = true;
};

struct Limits {
    std::chrono::milliseconds connect{15000};
    /// From sending until the whole answer is read; zero: no limit.
    std::chrono::milliseconds total{0};
    /// A read that receives nothing for this long fails; zero: no limit.
    std::chrono::milliseconds idle_read{0};
    /// An answer body larger than this is not kept (the answer counts as not read whole).
    std::size_t max_body = 8u << 20;
};

/// How a stream ended once its head had arrived.
struct StreamEnd {
    int status = 0;
    /// For a status other than 200: the body, at most 64 KiB of it.
    std::string refused_body;
    /// For 200: why reading stopped ("" when the service ended the body).
    std::string read_failure;
};

/// Callbacks of a stream. `on_data` returning false, or `keep_going` returning false, ends the transfer;
/// `keep_going` is asked at least once a second, also while nothing arrives.
struct StreamHandlers {
    std::function<void()> on_open;                     ///< a 200 head arrived
    std::function<bool(std::string_view piece)> on_data; ///< a piece of a 200 body
    std::function<bool()> keep_going;
};

class Client {
public:
    virtual ~Client() = default;

    /// Sends one request and reads its answer. Fails with the client's description when the request could not
    /// be sent or no answer head arrived (address refused, name resolution, connection, TLS, time limit).
    virtual std::expected<Response, std::string> send(const Request& request) = 0;

    /// Sends a request and hands the body of a 200 answer over piece by piece as it arrives. Fails as `send`
    /// does when no head arrived.
    virtual std::expected<StreamEnd, std::string> stream(const Request& request, const StreamHandlers& handlers) = 0;
};

/// The libcurl client: system trust store with verification on, proxies from the environment, no
/// user-agent header, no redirects followed, only http and https, and plain http only to this machine
/// (127.0.0.0/8, ::1, localhost). Connections are kept for reuse. Nothing when libcurl cannot be set up.
std::shared_ptr<Client> make_curl_client(const Limits& limits);

/// Whether a text may travel as a bearer token: one or more letters, digits, "-", ".", "_", "~", "+" or "/",
/// then any number of "=" (the b64token of RFC 6750). Anything else, a line break among it, could change the
/// request's headers.
bool is_bearer_token(std::string_view token);

/// Whether the client may send to this address: http or https, http only to a loopback host, and never a
/// reserved .invalid name (the placeholder of a build without the service's address); the refusal text
/// otherwise.
std::expected<void, std::string> check_address(std::string_view url);

} // namespace http
