// The launcher's one HTTP client, on libcurl (only this module uses it). The online
// service sends every request and reads its events stream through it, the launcher update downloads through
// it; tests use fakes of the interface. Each request carries what it may do: which addresses, redirects, the
// certificates to trust, and its limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Limits {
    std::chrono::milliseconds connect{15000};
    /// From sending until the whole answer is read; zero: no limit.
    std::chrono::milliseconds total{0};
    /// A read that receives nothing for this long fails; zero: no limit.
    std::chrono::milliseconds idle_read{0};
    /// A transfer that receives fewer than `min_bytes` of the answer within `rate_window` fails, checked over a
    /// window that slides along the whole transfer once that long has passed: unlike the idle limit, a byte
    /// now and then does not keep a crawling transfer alive. A zero window: no such rule.
    std::uint64_t min_bytes = 0;
    std::chrono::milliseconds rate_window{0};
    /// An answer body larger than this, or announcing more, is not kept (the answer counts as not read whole).
    std::size_t max_body = 8u << 20;
};

/// Called for each piece of an answer body kept: its length and the size the answer announced, if any.
using Progress = std::function<void(std::size_t length, std::optional<std::uint64_t> announced)>;

struct Request {
    std::string method = "POST"; ///< "POST" (with `body` as application/json) or "GET"
    std::string url;
    std::optional<std::string> body;
    /// Sent as "Authorization: Bearer TOKEN". Never logged or shown. A token that is_bearer_token refuses
    /// is never sent: the request fails before anything leaves.
    std::optional<std::string> bearer;
    /// Only https addresses; otherwise http too, to this machine only.
    bool https_only = false;
    /// Redirects followed, each to an https address, at most this many; zero: a redirect is the answer.
    long max_redirects = 0;
    /// Certificates to trust instead of the system's store (test builds).
    std::optional<std::filesystem::path> ca_file;
    /// This request's limits instead of the client's.
    std::optional<Limits> limits;
    Progress progress;
    /// Sent as the User-Agent header; none when not set.
    std::optional<std::string> user_agent;
};

/// Why an answer's body was not read whole.
enum class Cut {
    None,
    TooLarge,        ///< announced or grew past the size cap
    RedirectRefused, ///< a redirect led to an address the request may not use
    Failed,          ///< the idle, rate or total limit passed, or the connection failed
};

struct Response {
    int status = 0;
    std::string body;
    /// False when the body could not be read whole: the time limit passed while it was read, the size cap
    /// was reached, or the connection failed after the head.
    bool body_complete = true;
    Cut cut = Cut::None;
    /// For a cut body: why, as the client describes it.
    std::string failure{};
    std::optional<std::uint64_t> announced_size{};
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

/// The libcurl client, with these limits for requests that bring none of their own: system trust store with
/// verification on, proxies from the environment, no user-agent header, no redirects followed, only http and
/// https, and plain http only to this machine (127.0.0.0/8, ::1, localhost), unless a request says otherwise.
/// Connections are kept for reuse. libcurl is set up once for the process. Nothing when it cannot be.
std::shared_ptr<Client> make_curl_client(const Limits& limits);

/// Whether a text may travel as a bearer token: one or more letters, digits, "-", ".", "_", "~", "+" or "/",
/// then any number of "=" (the b64token of RFC 6750). Anything else, a line break among it, could change the
/// request's headers.
bool is_bearer_token(std::string_view token);

/// Whether the client may send to this address: http or https (https alone when `https_only`), http only to
/// a loopback host, and never a reserved .invalid name (the placeholder of a build without the service's
/// address); the refusal text otherwise.
std::expected<void, std::string> check_address(std::string_view url, bool https_only = false);

} // namespace http
