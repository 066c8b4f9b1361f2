/*
 * Checks the libcurl client against a real HTTP server on the loopback address, once for its idle
 * limit on streams and once for its check of bearer tokens. Each test registers its handlers on a
 * LocalServer, starts it, and calls the client from the test's own thread. The handlers run on the
 * server's threads, so what both sides touch is an atomic or stands under a mutex.
 */
#include "online/http_client.hpp"

#include <httplib.h>

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain HTTP server of the test's own on 127.0.0.1, serving on a thread until the test ends.
class LocalServer {
public:
    // Open to the tests, which add their handlers before calling start().
    httplib::Server server;

    // Binds first, so that the port is known to url(), then listens on a thread because listening
    // blocks. It returns only once the server runs; a request or a stop before that could come too
    // early.
    void start() {
        port_ = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(10ms);
    }
    // Stopping makes the listening call return, and only then can the thread be joined. If start()
    // failed before making the thread, there is nothing to join.
    ~LocalServer() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int port_ = 0;
    std::thread thread_;
};

http::Request get(std::string url) {
    http::Request request;
    request.method = "GET";
    request.url = std::move(url);
    return request;
}

constexpr std::chrono::milliseconds LIMIT{2000};
// With a limit of 2000 ms the bytes come 1200 ms apart, so the stream lasts about 7200 ms, well
// past one limit.
constexpr int KEEP_ALIVES = 6; // one every 0.6 limits: 3.6 limits in all

} // namespace

// The events stream's read limit: a stream that sends a byte now and then, however little, stays open for as
// long as it goes on; one that sends nothing ends about one limit after its last byte.
TEST(HttpClient, TheIdleLimitCountsFromTheLastByteNotFromAnAverageSpeed) {
    LocalServer local;
    local.server.Get("/keep-alive", [](const httplib::Request&, httplib::Response& res) {
        // The provider is called again for each piece, after this handler has returned, so the
        // count is shared and not a local.
        auto sent = std::make_shared<int>(0);
        res.set_chunked_content_provider("text/event-stream", [sent](size_t, httplib::DataSink& sink) {
            // After six bytes the body is ended properly, which the client must report as an empty
            // read_failure.
            if (*sent == KEEP_ALIVES) {
                sink.done();
                return true;
            }
            // 2000 * 6 / 10 is 1200 ms. Each gap stays under the limit, yet the rate is below one
            // byte a second, so a limit built on average speed would drop the stream.
            std::this_thread::sleep_for(LIMIT * 6 / 10);
            ++*sent;
            return sink.write(":", 1);
        });
    });
    std::atomic<bool> ending{false};
    local.server.Get("/silent", [&ending](const httplib::Request&, httplib::Response& res) {
        // The head, then nothing for 40 s (or until the test ends).
        auto until = std::make_shared<Clock::time_point>(Clock::now() + 40s);
        res.set_chunked_content_provider("text/event-stream", [until, &ending](size_t, httplib::DataSink& sink) {
            // Returning true without writing keeps the connection open and silent. The short sleep
            // lets the handler notice within about 50 ms that the test is ending.
            std::this_thread::sleep_for(50ms);
            if (ending || Clock::now() > *until) sink.done();
            return true;
        });
    });
    local.start();
    http::Limits limits;
    // Only the idle limit is set. The total limit stays at zero, or it could end the long stream
    // by itself.
    limits.idle_read = LIMIT;
    auto client = http::make_curl_client(limits);
    ASSERT_TRUE(client);

    std::string received;
    http::StreamHandlers handlers;
    handlers.on_data = [&](std::string_view piece) {
        received += piece;
        return true;
    };
    handlers.keep_going = [] { return true; };
    auto kept = client->stream(get(local.url("/keep-alive")), handlers);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->status, 200);
    EXPECT_EQ(kept->read_failure, "") << "a stream with a byte every 0.6 limits was dropped";
    EXPECT_EQ(received, std::string(KEEP_ALIVES, ':'));

    // Taken before the request, so the time includes connecting. The silence starts later still,
    // which is why the lower bound of one limit holds.
    auto start = Clock::now();
    auto silent = client->stream(get(local.url("/silent")), handlers);
    auto took = Clock::now() - start;
    // Set before the checks, since a failing ASSERT leaves the test at once and the server would
    // then have to wait for a handler that goes on for up to 40 s.
    ending = true;
    ASSERT_TRUE(silent) << silent.error();
    // The head had arrived, so the timeout is reported as the end of a stream with status 200 and
    // not as a failed call.
    EXPECT_EQ(silent->status, 200);
    EXPECT_EQ(silent->read_failure, "nothing was received for 2000 ms");
    EXPECT_GE(took, LIMIT);
    // Ten seconds of slack for a busy machine, still far below the 40 s after which the server
    // would end the stream itself.
    EXPECT_LT(took, LIMIT + 10s) << "a silent stream stayed open for "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// Sends each token through the real client, so the test covers both the check itself and the fact
// that send() obeys it.
TEST(HttpClient, OnlyBearerTokensLeaveAndNothingElseBecomesAHeader) {
    std::mutex mutex;
    std::vector<std::string> seen; // the Authorization header of each request, and any injected header
    LocalServer local;
    local.server.Post("/v1/account", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back(req.get_header_value("Authorization"));
        // An injected header gets an entry of its own, which would break the comparison with the
        // single expected one.
        if (req.has_header("X-Injected")) seen.push_back("X-Injected: " + req.get_header_value("X-Injected"));
        res.set_content("{}", "application/json");
    });
    local.start();
    auto client = http::make_curl_client(http::Limits{});
    ASSERT_TRUE(client);
    // The flag says whether the token may be sent. "=" counts only as padding at the end, so
    // "dG9rZW4==" passes while "a=b" and "==" do not. The token with a zero byte needs its length
    // given, or it would shrink to a valid "a".
    const std::pair<std::string, bool> cases[] = {
        {"abc", true},
        {"aZ09-._~+/", true},
        {"dG9rZW4==", true},
        {"abc\r\nX-Injected: yes", false},
        {"abc\nX-Injected: yes", false},
        {"abc\rdef", false},
        {"a b", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"tok\x7f", false},
        {"caf\xc3\xa9", false},
        {"a=b", false},
        {"==", false},
        {"", false},
        {"\"abc\"", false},
        {"abc,def", false},
    };
    for (const auto& [token, sendable] : cases) {
        EXPECT_EQ(http::is_bearer_token(token), sendable) << token;
        seen.clear();
        http::Request request;
        request.url = local.url("/v1/account");
        request.body = "{}";
        request.bearer = token;
        auto answer = client->send(request);
        std::lock_guard lock(mutex);
        if (sendable) {
            ASSERT_TRUE(answer) << token << ": " << answer.error();
            // Equality with a one-element list proves three things: one request arrived, its
            // header was exact, and nothing was injected.
            EXPECT_EQ(seen, std::vector<std::string>{"Bearer " + token}) << token;
        } else {
            ASSERT_FALSE(answer) << token;
            EXPECT_EQ(answer.error(), "the session token is not a bearer token");
            // A refusal alone is not enough: the request must fail before the server sees any of
            // it.
            EXPECT_TRUE(seen.empty()) << token << " reached the service";
        }
    }
}
