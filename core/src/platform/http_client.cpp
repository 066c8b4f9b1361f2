#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <vector>

namespace http {

namespace {

constexpr std::size_t REFUSED_BODY_CAP = 64u << 10;
constexpr long STREAM_BUFFER_SIZE = 100L << 10;

// The one global set-up of libcurl in the process.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

std::optional<UrlParts> split_url(std::string_view url) {
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<UrlParts> parts;
    if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK)
            parts = UrlParts{scheme, host};
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(handle);
    return parts;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 written as four decimal numbers.
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

using Clock = std::chrono::steady_clock;

// The bytes a transfer received over a window sliding along it. It keeps a count of what arrived, taken at
// most about 32 times per window, so it stays small however long the transfer runs.
class RateWindow {
public:
    void start(std::uint64_t min_bytes, std::chrono::milliseconds window, Clock::time_point now) {
        min_bytes_ = min_bytes;
        window_ = window;
        received_ = 0;
        counts_.assign(1, Count{now, 0});
    }

    void add(std::size_t bytes) { received_ += bytes; }

    // Whether fewer than the minimum arrived within the last window (never before one window has passed).
    bool too_slow(Clock::time_point now) {
        if (window_.count() <= 0) return false;
        if (now - counts_.back().at >= window_ / 32) counts_.push_back(Count{now, received_});
        // The oldest count kept is the newest one taken at or before the window's start.
        const Clock::time_point from = now - window_;
        while (counts_.size() > 1 && counts_[1].at <= from) counts_.pop_front();
        if (counts_.front().at > from) return false;
        return received_ - counts_.front().received < min_bytes_;
    }

private:
    struct Count {
        Clock::time_point at;
        std::uint64_t received = 0;
    };
    std::uint64_t min_bytes_ = 0;
    std::chrono::milliseconds window_{0};
    std::uint64_t received_ = 0;
    std::deque<Count> counts_;
};

// Everything one transfer collects.
struct Transfer {
    const StreamHandlers* handlers = nullptr; // streaming when set
    const Progress* progress = nullptr;
    std::size_t max_body = 0;
    std::optional<std::uint64_t> announced;
    std::chrono::milliseconds idle_limit{0}; // zero: no limit
    Clock::time_point last_byte;              // when the last byte of the answer (or the start) came
    bool idle_expired = false;
    RateWindow rate;
    bool too_slow = false;
    bool head_done = false;
    long status = 0;
    std::string body;
    bool body_overflow = false;
    bool stopped = false; // a handler asked to stop
    bool follows_redirects = false;
    bool redirect_refused = false;
    CURL* easy = nullptr;
};

// A redirect head that libcurl is about to follow; its body is not the answer.
bool is_redirect(const Transfer* t, long code) {
    return t->follows_redirects && code >= 300 && code < 400;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t length = size * count;
    t->last_byte = Clock::now();
    t->rate.add(length);
    std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            t->head_done = true;
            t->status = code;
            curl_off_t announced = -1;
            t->announced.reset();
            if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
                announced >= 0)
                t->announced = static_cast<std::uint64_t>(announced);
            if (t->handlers) {
                if (code == 200 && t->handlers->on_open) t->handlers->on_open();
            } else if (t->announced && *t->announced > t->max_body && !is_redirect(t, code)) {
                // Refused before any byte of the body comes.
                t->body_overflow = true;
                return 0;
            }
        }
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t length = size * count;
    t->last_byte = Clock::now();
    t->rate.add(length);
    if (t->handlers && t->status == 200) {
        if (!t->handlers->on_data(std::string_view(data, length))) {
            t->stopped = true;
            return 0;
        }
        return length;
    }
    std::size_t cap = t->handlers ? REFUSED_BODY_CAP : t->max_body;
    if (t->body.size() + length > cap) {
        t->body.append(data, cap - t->body.size());
        t->body_overflow = true;
        return 0;
    }
    // The body gets its whole room at once: the announced size, or the cap when none was announced. The
    // system backs only the pages written, and the body never moves: a body grown by doubling would be held
    // twice while it moved, up to twice the cap.
    if (t->body.empty()) t->body.reserve(t->announced && *t->announced <= cap ? *t->announced : cap);
    t->body.append(data, length);
    if (t->progress && *t->progress) (*t->progress)(length, t->announced);
    return length;
}

// libcurl calls this often while data flows and about once a second while nothing comes: the idle limit is
// the time since the last byte, however little each byte carries (a keep-alive comment keeps a stream open).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    if (t->idle_limit.count() > 0 && now - t->last_byte > t->idle_limit) {
        t->idle_expired = true;
        return 1;
    }
    if (t->rate.too_slow(now)) {
        t->too_slow = true;
        return 1;
    }
    if (t->handlers && t->handlers->keep_going && !t->handlers->keep_going()) {
        t->stopped = true;
        return 1;
    }
    return 0;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

class CurlClient final : public Client {
public:
    explicit CurlClient(const Limits& limits) : limits_(limits) {}

    ~CurlClient() override {
        for (CURL* easy : idle_) curl_easy_cleanup(easy);
    }

    std::expected<Response, std::string> send(const Request& request) override {
        Transfer t;
        auto failure = perform(request, t);
        if (!t.head_done) return std::unexpected(failure.empty() ? std::string("no answer") : failure);
        Response response;
        response.status = static_cast<int>(t.status);
        response.announced_size = t.announced;
        if (t.body_overflow) response.cut = Cut::TooLarge;
        else if (t.redirect_refused) response.cut = Cut::RedirectRefused;
        else if (!failure.empty()) response.cut = Cut::Failed;
        response.body_complete = response.cut == Cut::None;
        if (response.body_complete) response.body = std::move(t.body);
        else response.failure = failure.empty() ? std::string("the answer is larger than allowed") : failure;
        return response;
    }

    std::expected<StreamEnd, std::string> stream(const Request& request, const StreamHandlers& handlers) override {
        Transfer t;
        t.handlers = &handlers;
        auto failure = perform(request, t);
        if (!t.head_done) return std::unexpected(failure.empty() ? std::string("no answer") : failure);
        StreamEnd end;
        end.status = static_cast<int>(t.status);
        if (t.status != 200) end.refused_body = std::move(t.body);
        else if (t.stopped) end.read_failure = "stopped";
        else end.read_failure = failure;
        return end;
    }

private:
    CURL* take_handle() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURL* easy = idle_.back();
                idle_.pop_back();
                return easy;
            }
        }
        return curl_easy_init();
    }

    void give_back(CURL* easy) {
        curl_easy_reset(easy); // keeps the handle's open connections for the next request
        std::lock_guard lock(mutex_);
        if (idle_.size() < 16) idle_.push_back(easy);
        else curl_easy_cleanup(easy);
    }

    // Runs one transfer; answers "" on success, else the failure's description.
    std::string perform(const Request& request, Transfer& t) {
        if (auto allowed = check_address(request.url, request.https_only); !allowed) return allowed.error();
        if (request.bearer && !is_bearer_token(*request.bearer)) return "the session token is not a bearer token";
        CURL* easy = take_handle();
        if (!easy) return "the HTTP client could not be set up";
        const Limits& limits = request.limits ? *request.limits : limits_;
        t.easy = easy;
        t.max_body = limits.max_body;
        t.progress = &request.progress;
        t.follows_redirects = request.max_redirects > 0;
        char error_buffer[CURL_ERROR_SIZE] = {};
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        auto add_header = [&](const std::string& line) {
            headers.reset(curl_slist_append(headers.release(), line.c_str()));
        };
        add_header("Expect:");
        if (request.body) add_header("Content-Type: application/json");
        if (request.bearer) add_header("Authorization: Bearer " + *request.bearer);

        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
        if (t.follows_redirects) {
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(easy, CURLOPT_MAXREDIRS, request.max_redirects);
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        } else {
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        }
        if (request.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file->c_str());
        if (request.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent->c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
        // A stream is read in pieces as large as curl's own tool reads, not libcurl's default 16 KiB.
        if (t.handlers) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, STREAM_BUFFER_SIZE);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
        if (limits.total.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
        t.idle_limit = limits.idle_read;
        t.last_byte = Clock::now();
        t.rate.start(limits.min_bytes, limits.rate_window, t.last_byte);
        if (request.method == "POST") {
            const std::string& body = request.body ? *request.body : empty_;
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        CURLcode code = curl_easy_perform(easy);
        std::string failure;
        if (t.idle_expired)
            failure = fmt::format("nothing was received for {} ms", limits.idle_read.count());
        else if (t.too_slow)
            failure = fmt::format("fewer than {} bytes arrived in {} ms", limits.min_bytes, limits.rate_window.count());
        else if (code != CURLE_OK)
            failure = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
        t.redirect_refused = code == CURLE_UNSUPPORTED_PROTOCOL && t.follows_redirects && t.head_done;
        if (code == CURLE_OK) give_back(easy);
        else curl_easy_cleanup(easy); // a failed connection is not worth keeping
        return failure;
    }

    Limits limits_;
    std::mutex mutex_;
    std::vector<CURL*> idle_;
    const std::string empty_;
};

} // namespace

bool is_bearer_token(std::string_view token) {
    std::size_t end = token.find_last_not_of('=');
    if (end == std::string_view::npos) return false; // empty, or only padding
    for (char c : token.substr(0, end + 1)) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
        if (!allowed) return false;
    }
    return true;
}

std::expected<void, std::string> check_address(std::string_view url, bool https_only) {
    auto parts = split_url(url);
    if (!parts) return std::unexpected("not a usable address: " + std::string(url));
    // Reserved names never resolve; asking a name server about them would only leak the question.
    std::string host = parts->host;
    if (host.ends_with(".")) host.pop_back();
    if (host == "invalid" || host.ends_with(".invalid"))
        return std::unexpected("the service's address is not set in this build: " + std::string(url));
    if (parts->scheme == "https") return {};
    if (https_only) return std::unexpected("only https addresses are allowed: " + std::string(url));
    if (parts->scheme == "http" && is_loopback_host(parts->host)) return {};
    if (parts->scheme == "http") return std::unexpected("plain http is allowed only to this machine: " + std::string(url));
    return std::unexpected("only http and https addresses are allowed: " + std::string(url));
}

std::shared_ptr<Client> make_curl_client(const Limits& limits) {
    if (!curl_ready()) return nullptr;
    return std::make_shared<CurlClient>(limits);
}

} // namespace http
