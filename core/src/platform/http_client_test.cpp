/*
 * Runs the libcurl client against a real HTTP server on a loopback port, so that limits, tokens,
 * redirects and size caps are tried over an actual connection. Each test registers its handlers,
 * starts the server, makes a client and then sends. Requests run on the test's thread and handlers
 * on the server's side, so what a handler captures by reference is shared between threads and must
 * outlive the server. An answer whose head arrived comes back as a value even when its body was
 * cut; an error means that no head came.
 */
#include "platform/http_client.hpp"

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
    httplib::Server server;

    void start() {
        // The port is bound before the thread starts, so url() has its number as soon as start()
        // returns. Listening blocks, hence the thread.
        port_ = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(10ms);
    }
    ~LocalServer() {
        server.stop();
        // When binding fails, ASSERT_GT leaves start() before the thread exists, and joining it
        // then would throw.
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int port_ = 0;
    std::thread thread_;
};

http::Request get(std::string url) {
    http::Request request;
    // A request is a POST unless told otherwise.
    request.method = "GET";
    request.url = std::move(url);
    return request;
}

constexpr std::chrono::milliseconds LIMIT{2000};
constexpr int KEEP_ALIVES = 6; // one every 0.6 limits: 3.6 limits in all

} // namespace

// The events stream's read limit: a stream that sends a byte now and then, however little, stays open for as
// long as it goes on; one that sends nothing ends about one limit after its last byte.
TEST(HttpClient, TheIdleLimitCountsFromTheLastByteNotFromAnAverageSpeed) {
    // Declared before the server: the silent stream's handler reads it on the server's thread until the
    // server stops, which its destructor waits for.
    std::atomic<bool> ending{false};
    LocalServer local;
    local.server.Get("/keep-alive", [](const httplib::Request&, httplib::Response& res) {
        auto sent = std::make_shared<int>(0);
        // The provider is called again and again after the handler has returned, so its counter is
        // held through a shared pointer and not on the handler's stack.
        res.set_chunked_content_provider("text/event-stream", [sent](size_t, httplib::DataSink& sink) {
            if (*sent == KEEP_ALIVES) {
                sink.done();
                return true;
            }
            // Each pause is 2000 * 6 / 10 = 1200 ms, under the limit, while the six together take
            // 7200 ms, well over it. Only a clock that restarts at each byte lets this stream
            // through.
            std::this_thread::sleep_for(LIMIT * 6 / 10);
            ++*sent;
            return sink.write(":", 1);
        });
    });
    local.server.Get("/silent", [&ending](const httplib::Request&, httplib::Response& res) {
        // The head, then nothing for 40 s (or until the test ends).
        auto until = std::make_shared<Clock::time_point>(Clock::now() + 40s);
        // Returning true without writing keeps the answer open with no body bytes. The short sleep
        // avoids a busy loop and lets the provider notice the end of the test soon.
        res.set_chunked_content_provider("text/event-stream", [until, &ending](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(50ms);
            if (ending || Clock::now() > *until) sink.done();
            return true;
        });
    });
    local.start();
    http::Limits limits;
    limits.idle_read = LIMIT;
    auto client = http::make_curl_client(limits);
    ASSERT_TRUE(client);

    std::string received;
    http::StreamHandlers handlers;
    // This one must be set: the client calls it for a 200 body without testing for an empty
    // function, as it does for the other two.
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

    auto start = Clock::now();
    auto silent = client->stream(get(local.url("/silent")), handlers);
    auto took = Clock::now() - start;
    ending = true;
    ASSERT_TRUE(silent) << silent.error();
    EXPECT_EQ(silent->status, 200);
    // The client builds this text from the limit in force, so a change of LIMIT must be made here
    // too.
    EXPECT_EQ(silent->read_failure, "nothing was received for 2000 ms");
    EXPECT_GE(took, LIMIT);
    // The client checks the limit about once a second while nothing comes, so the end may be a
    // little late. The bound of 12 s is still far below the server's 40 s, so an end brought about
    // by the server would fail here.
    EXPECT_LT(took, LIMIT + 10s) << "a silent stream stayed open for "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// The rate rule: a body that comes a byte at a time fails once a window has passed with less than the minimum
// in it, although no pause reaches the idle limit; a body that comes fast enough is read whole, however long
// the transfer takes.
TEST(HttpClient, TheRateRuleCountsTheBytesOfAWindowNotTheLastByte) {
    std::atomic<bool> ending{false};
    LocalServer local;
    local.server.Get("/drip", [&ending](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&ending](size_t offset, httplib::DataSink& sink) {
            // The offset is the number of body bytes sent so far. At one byte every 50 ms a window
            // of 1000 ms gets about 20 of them, against a minimum of 1024, and the whole body
            // would take 40 s.
            if (ending || offset >= 800) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(50ms);
            return sink.write("d", 1);
        });
    });
    local.server.Get("/steady", [](const httplib::Request&, httplib::Response& res) {
        // 4 KiB every 100 ms for 2.5 windows: 40 KiB a second against a minimum of 1 KiB.
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            // 100 << 10 is 102400 bytes, exactly 25 pieces of 4096.
            if (offset >= 100u << 10) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(100ms);
            return sink.write(std::string(4096, 's').data(), 4096);
        });
    });
    local.start();
    auto client = http::make_curl_client(http::Limits{});
    ASSERT_TRUE(client);
    auto slow_rule = [](std::string url) {
        auto request = get(std::move(url));
        // The idle limit of 2000 ms is far longer than the pauses of 50 and 100 ms, so only the
        // rate rule can end these transfers.
        request.limits = http::Limits{.idle_read = LIMIT, .min_bytes = 1024, .rate_window = 1000ms};
        return request;
    };

    auto dripped = client->send(slow_rule(local.url("/drip")));
    ending = true;
    ASSERT_TRUE(dripped) << dripped.error();
    EXPECT_EQ(dripped->cut, http::Cut::Failed);
    EXPECT_EQ(dripped->failure, "fewer than 1024 bytes arrived in 1000 ms");
    // The bytes that did arrive are dropped: send() hands over a body only when it was read whole.
    EXPECT_TRUE(dripped->body.empty());

    auto steady = client->send(slow_rule(local.url("/steady")));
    ASSERT_TRUE(steady) << steady.error();
    EXPECT_EQ(steady->cut, http::Cut::None) << steady->failure;
    EXPECT_EQ(steady->body, std::string(100u << 10, 's'));
}

TEST(HttpClient, OnlyBearerTokensLeaveAndNothingElseBecomesAHeader) {
    std::mutex mutex;
    std::vector<std::string> seen; // the Authorization header of each request, and any injected header
    LocalServer local;
    local.server.Post("/v1/account", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back(req.get_header_value("Authorization"));
        // A line break let through in a token would end the Authorization line, and the rest would
        // arrive as this header.
        if (req.has_header("X-Injected")) seen.push_back("X-Injected: " + req.get_header_value("X-Injected"));
        res.set_content("{}", "application/json");
    });
    local.start();
    auto client = http::make_curl_client(http::Limits{});
    ASSERT_TRUE(client);
    // Padding counts only at the end: of "dG9rZW4==" the first seven characters are checked, while
    // "a=b" keeps its "=" among them and "==" leaves nothing to check. The text with a zero byte
    // gives its length, since it would otherwise stop at "a", which may be sent.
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
        // Taken only after send() has returned: the handler needs the same mutex before it can
        // answer.
        std::lock_guard lock(mutex);
        if (sendable) {
            ASSERT_TRUE(answer) << token << ": " << answer.error();
            EXPECT_EQ(seen, std::vector<std::string>{"Bearer " + token}) << token;
        } else {
            ASSERT_FALSE(answer) << token;
            // The address is checked before the token, so this text also shows that the loopback
            // address was accepted.
            EXPECT_EQ(answer.error(), "the session token is not a bearer token");
            EXPECT_TRUE(seen.empty()) << token << " reached the service";
        }
    }
}

// What a request may do travels with it: the update download follows https redirects only, refuses a body
// over its cap before reading it, and counts its progress; the service's requests follow nothing.
TEST(HttpClient, EachRequestCarriesItsOwnRedirectsSizeCapAndProgress) {
    LocalServer local;
    local.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        // The relative target resolves to plain http on this server, which a followed redirect may
        // not use. The 302 head has arrived by then, so the answer keeps that status.
        res.set_redirect("/file", 302);
    });
    local.server.Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(3000, 'f'), "application/octet-stream");
    });
    local.server.Get("/growing", [](const httplib::Request&, httplib::Response& res) {
        // A chunked answer announces no size, so the cap of 2500 can be noticed only while the
        // body is read.
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 4000) sink.done();
            else sink.write(std::string(1000, 'g').data(), 1000);
            return true;
        });
    });
    local.start();
    auto client = http::make_curl_client(http::Limits{});
    ASSERT_TRUE(client);

    struct Case {
        const char* name;
        std::string path;
        long max_redirects;
        std::size_t max_body;
        int status;
        http::Cut cut;
        std::size_t body_size;
    };
    // The cap itself is still allowed: 3000 bytes pass a cap of 3000, and a cap of 2999 refuses
    // them at the head.
    const std::vector<Case> cases = {
        {"a redirect not followed is the answer", "/moved", 0, 8u << 20, 302, http::Cut::None, 0},
        {"a followed redirect must lead to https", "/moved", 5, 8u << 20, 302, http::Cut::RedirectRefused, 0},
        {"a body within the cap", "/file", 0, 3000, 200, http::Cut::None, 3000},
        {"an announced body over the cap", "/file", 0, 2999, 200, http::Cut::TooLarge, 0},
        {"a body that grows past the cap", "/growing", 0, 2500, 200, http::Cut::TooLarge, 0},
    };
    for (const auto& c : cases) {
        std::size_t reported = 0;
        std::optional<std::uint64_t> announced;
        auto request = get(local.url(c.path));
        request.max_redirects = c.max_redirects;
        // These limits replace the client's as a whole; fields not named take the defaults of the
        // struct.
        request.limits = http::Limits{.max_body = c.max_body};
        request.progress = [&](std::size_t length, std::optional<std::uint64_t> total) {
            reported += length;
            announced = total;
        };
        auto answer = client->send(request);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(answer->status, c.status) << c.name;
        EXPECT_EQ(answer->cut, c.cut) << c.name << ": " << answer->failure;
        EXPECT_EQ(answer->body_complete, c.cut == http::Cut::None) << c.name;
        EXPECT_EQ(answer->body.size(), c.body_size) << c.name;
        // A body cut while growing may have reported pieces before the one that passed the cap, so
        // the sum is compared only for whole answers.
        if (c.cut == http::Cut::None) {
            EXPECT_EQ(reported, c.body_size) << c.name;
        }
        if (c.path == "/file") {
            EXPECT_EQ(answer->announced_size, 3000u) << c.name;
            if (c.cut == http::Cut::TooLarge) {
                EXPECT_EQ(reported, 0u) << c.name << ": the body was read";
            } else {
                EXPECT_EQ(announced, 3000u) << c.name;
            }
        }
    }

    auto https_only = get(local.url("/file"));
    // This switches off the exception for loopback hosts, and the request fails before a
    // connection is made.
    https_only.https_only = true;
    auto refused = client->send(https_only);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "only https addresses are allowed: " + https_only.url);
}
