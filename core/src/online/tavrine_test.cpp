#include "online/tavrine.hpp"

#include "standin.hpp"
#include "online/tavrine_account.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <set>

using namespace tavrine;
using testing_support::Standin;

namespace {

// Answers each request with the next canned outcome and remembers what was sent.
class FakeClient final : public http::Client {
public:
    // Used up from the front, one for each request.
    std::vector<std::expected<http::Response, std::string>> answers;
    std::vector<http::Request> sent;

    std::expected<http::Response, std::string> send(const http::Request& request) override {
        std::lock_guard lock(mutex_);
        sent.push_back(request);
        // A request beyond the prepared ones fails like a transport error, so an extra request
        // shows up in the result.
        if (answers.empty()) return std::unexpected("no canned answer");
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::expected<http::StreamEnd, std::string> stream(const http::Request&, const http::StreamHandlers&) override {
        return std::unexpected("not streamed here");
    }

private:
    std::mutex mutex_;
};

// The same seed byte gives the same identity each time, so a test can sign again with a second
// copy and compare signatures.
Identity test_identity(std::uint8_t seed_byte = 7) {
    Identity identity;
    identity.key_seed.fill(seed_byte);
    identity.xuid = 0xE000000000000042ull;
    identity.machine_id = {0x02, 1, 2, 3, 4, 5};
    return identity;
}

// A success starts with "ok ", so it cannot be mistaken for an error's JSON.
std::string error_json(const std::expected<Value, TavrineError>& result) {
    return result ? std::string("ok ") + result->dump() : result.error().to_json().dump();
}

std::shared_ptr<http::Client> curl_client(std::chrono::milliseconds total = std::chrono::seconds(15)) {
    http::Limits limits;
    limits.total = total;
    return http::make_curl_client(limits);
}

// A signed-in client of the stand-in whose identity already has an account.
struct SignedInSetup {
    Standin standin;
    Tavrine client;
    Identity identity = test_identity();
    // Captures this, so the loader reads the identity of the very object it belongs to.
    CredentialsLoader loader = [this]() -> std::expected<Credentials, TavrineError> { return Credentials{identity, "Alice"}; };

    SignedInSetup() {
        init_tavrine_with(client, curl_client(), curl_client(), standin.url());
        // Allows the account to be created below without an e-mail code.
        standin.control("/control/settings", {{"email_codes", false}});
        auto view = verify(client, identity, "create", "alice@example.test", std::nullopt, std::string("Alice"), std::nullopt);
        // The error is read only when the check fails; on success the result holds none.
        EXPECT_TRUE(view) << view.error().to_json().dump();
        // Leaves only a test's own requests in the log.
        standin.clear_log();
    }
};

} // namespace

TEST(TavrineRequestCore, ErrorShapesFromAnswers) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string expected;
    };
    // Only status 200 is a success, and its body may be unreadable: the value is then null. For a
    // refusal, a missing error key or a body that is no object gives "server", while an error key
    // of the wrong kind gives an empty text. The waits count only as non-negative whole numbers,
    // so 2.5 and -1 both become null. The zero-byte body has its length, 7, written out to keep
    // the bytes after "{}".
    std::vector<Case> cases = {
        {"200 object", 200, R"({"b":1,"a":2})", R"(ok {"a":2,"b":1})"},
        {"200 empty body", 200, "", "ok null"},
        {"200 not JSON", 200, "<html>", "ok null"},
        {"200 JSON then a zero byte", 200, std::string("{}\0junk", 7), "ok null"},
        {"201 is a failure", 201, "{}", R"({"status":201,"error":"server","message":"","retryIn":null,"attemptsLeft":null})"},
        {"204 is a failure", 204, "", R"({"status":204,"error":"server","message":"","retryIn":null,"attemptsLeft":null})"},
        {"refusal not JSON", 500, "oops", R"({"status":500,"error":"server","message":"","retryIn":null,"attemptsLeft":null})"},
        {"numeric error", 400, R"({"error":5,"message":"m"})", R"({"status":400,"error":"","message":"m","retryIn":null,"attemptsLeft":null})"},
        {"service code and waits", 429, R"({"error":"too_many_requests","message":"Wait","retry_in":30,"attempts_left":2})",
         R"({"status":429,"error":"too_many_requests","message":"Wait","retryIn":30,"attemptsLeft":2})"},
        {"float retry_in", 429, R"({"error":"x","retry_in":2.5,"attempts_left":-1})",
         R"({"status":429,"error":"x","message":"","retryIn":null,"attemptsLeft":null})"},
        {"message of another type", 403, R"({"message":7})", R"({"status":403,"error":"server","message":"","retryIn":null,"attemptsLeft":null})"},
        {"body is an array", 403, R"([1])", R"({"status":403,"error":"server","message":"","retryIn":null,"attemptsLeft":null})"},
    };
    for (const auto& c : cases) {
        // A fresh client for each case, so that exactly one request must have been sent.
        auto fake = std::make_shared<FakeClient>();
        fake->answers.push_back(http::Response{c.status, c.body, true});
        Tavrine client;
        init_tavrine_with(client, fake, nullptr, "https://api.example.invalid");
        auto result = post(client, "/v1/status", Value{{"z", 1}, {"a", 2}}, std::string("tok"));
        EXPECT_EQ(error_json(result), c.expected) << c.name;
        ASSERT_EQ(fake->sent.size(), 1u);
        EXPECT_EQ(fake->sent[0].url, "https://api.example.invalid/v1/status");
        // The JSON object sorts its keys, so z before a in the call is sent as a before z.
        EXPECT_EQ(fake->sent[0].body, R"({"a":2,"z":1})");
        EXPECT_EQ(fake->sent[0].bearer, "tok");
    }
}

TEST(TavrineRequestCore, LocalFailuresAreNetworkWithStatusZero) {
    Tavrine without;
    // Without a client the call must still return an error of the usual shape.
    init_tavrine_with(without, nullptr, nullptr, "https://x.invalid");
    EXPECT_EQ(error_json(post(without, "/v1/status", Value::object(), std::nullopt)),
              R"({"status":0,"error":"network","message":"No HTTPS client","retryIn":null,"attemptsLeft":null})");

    auto fake = std::make_shared<FakeClient>();
    fake->answers.push_back(std::unexpected(std::string("Could not resolve host")));
    fake->answers.push_back(http::Response{200, "", false}); // body not read whole: null, status decides
    // The error code "x" is not taken from a body that was cut short, so the refusal falls back to
    // "server".
    fake->answers.push_back(http::Response{503, R"({"error":"x"})", false});
    Tavrine client;
    init_tavrine_with(client, fake, nullptr, "https://x.invalid/");
    EXPECT_EQ(error_json(post(client, "/v1/status", Value::object(), std::nullopt)),
              R"({"status":0,"error":"network","message":"Could not resolve host","retryIn":null,"attemptsLeft":null})");
    EXPECT_EQ(error_json(post(client, "/v1/status", Value::object(), std::nullopt)), "ok null");
    EXPECT_EQ(error_json(post(client, "/v1/status", Value::object(), std::nullopt)),
              R"({"status":503,"error":"server","message":"","retryIn":null,"attemptsLeft":null})");
    // The base address and the path are joined as they stand: a base ending in a slash gives a
    // double one.
    EXPECT_EQ(fake->sent[0].url, "https://x.invalid//v1/status");
    EXPECT_FALSE(fake->sent[0].bearer);
}

// Nesting of 100,000 levels is given up as null, where unbounded recursion could exhaust the
// stack. The 100 levels below the limit come back whole: 100 opening and 100 closing brackets make
// 200 characters.
TEST(TavrineRequestCore, DeepNestingReadsAsNull) {
    EXPECT_TRUE(read_answer_json(std::string(100000, '[') + std::string(100000, ']')).is_null());
    EXPECT_EQ(read_answer_json(std::string(100, '[') + std::string(100, ']')).dump().size(), 200u);
}

TEST(TavrineRequestCore, AddressesThatFailClosedAsNetwork) {
    Standin standin;
    std::string port = std::to_string(standin.port());
    struct Case {
        std::string base;
        bool reaches;
    };
    // Plain http works for the loopback names. An empty base, other schemes and names that do not
    // resolve all end as a network error with status 0, the same shape as a lost connection.
    std::vector<Case> cases = {
        {"http://127.0.0.1:" + port, true},
        {"http://localhost:" + port, true},
        {"", false},
        {"ftp://127.0.0.1:" + port, false},
        {"file:///etc", false},
        {"http://example.invalid:" + port, false},
        {"https://api.tavrine.invalid", false},
    };
    for (const auto& c : cases) {
        Tavrine client;
        init_tavrine_with(client, curl_client(), nullptr, c.base);
        auto result = post(client, "/v1/status", Value::object(), std::nullopt);
        if (c.reaches) {
            EXPECT_TRUE(result) << c.base;
        } else {
            ASSERT_FALSE(result) << c.base;
            EXPECT_EQ(result.error().error, "network") << c.base;
            EXPECT_EQ(result.error().status, 0) << c.base;
        }
    }
}

TEST(TavrineRequestCore, RedirectsAreNotFollowed) {
    Standin standin;
    // The redirect has to come back as a refusal with its own status, which shows that the client
    // took it as the final answer.
    standin.control("/control/fault", {{"path", "/v1/status"}, {"status", 307}, {"body", "{}"}});
    Tavrine client;
    init_tavrine_with(client, curl_client(), nullptr, standin.url());
    auto result = post(client, "/v1/status", Value::object(), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 307);
}

TEST(TavrineRequestCore, TimeLimitSizeCapAndCutBodies) {
    Standin standin;
    Tavrine client;
    // Short enough that the 1500 ms delay below runs past it.
    init_tavrine_with(client, curl_client(std::chrono::milliseconds(700)), nullptr, standin.url());
    struct Case {
        std::string name;
        nlohmann::json fault;
        std::string expected;
    };
    // The text alone is 9 MiB, 9,437,184 characters. It is valid JSON, so only its size can make
    // it read as null.
    std::string big = "{\"a\":\"" + std::string(9u << 20, 'x') + "\"}";
    // What counts is whether the head arrived. Without it there is no status and the result is a
    // network error. With it the status decides and an incomplete body is ignored: a 200 gives
    // null, and the 429 loses its retry_in of 5 and its error code.
    std::vector<Case> cases = {
        {"head later than the limit", {{"status", 200}, {"body", "{}"}, {"delay_ms", 1500}}, "network"},
        {"body trickles past the limit", {{"status", 200}, {"body", R"({"abc":"def"})"}, {"trickle_ms", 150}}, "ok null"},
        {"refusal trickles past the limit", {{"status", 429}, {"body", R"({"error":"slow","retry_in":5})"}, {"trickle_ms", 150}},
         R"({"status":429,"error":"server","message":"","retryIn":null,"attemptsLeft":null})"},
        {"body over the size cap", {{"status", 200}, {"body", big}}, "ok null"},
        {"body cut after the head", {{"status", 200}, {"cut", true}}, "ok null"},
    };
    // Taken by value because the path is added to the fault.
    for (auto c : cases) {
        c.fault["path"] = "/v1/status";
        standin.control("/control/fault", c.fault);
        auto result = post(client, "/v1/status", Value::object(), std::nullopt);
        // Here "network" is a marker for the error kind, since the message text depends on the
        // transport; the other cases compare the full JSON.
        if (c.expected == "network") {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().error, "network") << c.name;
            EXPECT_EQ(result.error().status, 0) << c.name;
        } else {
            EXPECT_EQ(error_json(result), c.expected) << c.name;
        }
    }
}

TEST(TavrineSignIn, RequestSequencesAgainstTheService) {
    struct Case {
        std::string name;
        bool token_held;
        std::vector<nlohmann::json> controls; // [path, body] pairs sent before the request
        std::vector<std::string> expected_paths;
        std::string expected;
    };
    // A request without a token first fetches a challenge and opens a session. A 401 on a held
    // token leads to one new session and one repeat, and a second 401 is returned as it is. With
    // times set to 2 both tries meet the fault. Other refusals, such as 403 and 429, come back
    // after one request, with their waits intact.
    std::vector<Case> cases = {
        {"no token: challenge, session, request", false, {}, {"/v1/auth/challenge", "/v1/auth/session", "/v1/account"}, "ok"},
        {"good token: one request", true, {}, {"/v1/account"}, "ok"},
        {"refused token then accepted", true, {{"/control/revoke-tokens", nlohmann::json::object()}},
         {"/v1/account", "/v1/auth/challenge", "/v1/auth/session", "/v1/account"}, "ok"},
        {"401 twice: no third session", true,
         {{"/control/fault", {{"path", "/v1/account"}, {"status", 401}, {"body", R"({"error":"unauthorized"})"}, {"times", 2}}}},
         {"/v1/account", "/v1/auth/challenge", "/v1/auth/session", "/v1/account"},
         R"({"status":401,"error":"unauthorized","message":"","retryIn":null,"attemptsLeft":null})"},
        {"403 returned at once", true,
         {{"/control/fault", {{"path", "/v1/account"}, {"status", 403}, {"body", R"({"error":"banned","attempts_left":0})"}}}},
         {"/v1/account"}, R"({"status":403,"error":"banned","message":"","retryIn":null,"attemptsLeft":0})"},
        {"429 returned at once", true,
         {{"/control/fault", {{"path", "/v1/account"}, {"status", 429}, {"body", R"({"error":"too_many_requests","retry_in":12,"attempts_left":3})"}}}},
         {"/v1/account"}, R"({"status":429,"error":"too_many_requests","message":"","retryIn":12,"attemptsLeft":3})"},
    };
    for (const auto& c : cases) {
        SignedInSetup setup;
        // The set-up has already signed in, so the case without a token must drop it first.
        if (!c.token_held) forget_token(setup.client);
        for (const auto& control : c.controls) setup.standin.control(control[0].get<std::string>(), control[1]);
        // Kept to show later that a single request leaves the token alone.
        auto before = held_token(setup.client);
        auto result = post_signed_in(setup.client, setup.loader, "/v1/account", Value::object());
        // "ok" is a marker too: the account itself is checked by its name.
        if (c.expected == "ok") {
            ASSERT_TRUE(result) << c.name << ": " << result.error().to_json().dump();
            EXPECT_EQ((*result)["gamertag"], "Alice") << c.name;
        } else {
            EXPECT_EQ(error_json(result), c.expected) << c.name;
        }
        auto log = setup.standin.log();
        EXPECT_EQ(setup.standin.logged_paths(), c.expected_paths) << c.name;
        // The last request carries the token held at its end (a new session's token when one was opened).
        EXPECT_EQ(log.back()["token"], *held_token(setup.client)) << c.name;
        // One path means that no session was opened, so nothing may have replaced the token, not
        // even a refusal.
        if (c.expected_paths.size() == 1) {
            EXPECT_EQ(held_token(setup.client), before) << c.name;
        }
        // Session bodies: the signed challenge, the client string and the player's name.
        for (const auto& entry : log) {
            if (entry["path"] != "/v1/auth/session") continue;
            {
                EXPECT_EQ(entry["body"]["gamertag"], "Alice");
                EXPECT_TRUE(entry["body"]["client"].get<std::string>().starts_with("orvan-launcher/"));
                // An exact count, so a field added to the session body has to be reflected here.
                EXPECT_EQ(entry["body"].size(), 5u);
                // The session request travels without a token, even when an old one had been held
                // until then.
                EXPECT_TRUE(entry["token"].is_null());
            }
        }
    }
}

TEST(TavrineRequestCore, RequestsOneAfterAnotherShareOneConnection) {
    SignedInSetup setup;
    for (int i = 0; i < 20; ++i) {
        auto result = post_signed_in(setup.client, setup.loader, "/v1/account", Value::object());
        ASSERT_TRUE(result) << result.error().to_json().dump();
    }
    // A refusal keeps the connection as well.
    setup.standin.control("/control/fault", {{"path", "/v1/account"}, {"status", 429}, {"body", R"({"error":"slow"})"}});
    // The refusal is read to its end like any answer, otherwise the connection could not serve the
    // next request.
    EXPECT_FALSE(post_signed_in(setup.client, setup.loader, "/v1/account", Value::object()));
    EXPECT_TRUE(post_signed_in(setup.client, setup.loader, "/v1/account", Value::object()));
    auto log = setup.standin.log();
    // 20 requests, the refused one and the one after it. No session paths are among them, because
    // the token from the set-up is still good.
    ASSERT_EQ(log.size(), 22u);
    std::set<int> ports;
    // The port is the client's side of the connection as the server saw it, so a second connection
    // would add another number to the set.
    for (const auto& entry : log) ports.insert(entry["port"].get<int>());
    EXPECT_EQ(ports.size(), 1u) << log.dump();
}

// Each base64 character carries 6 bits. 42 of them hold 252, which makes 31 bytes; 44 hold 264,
// which makes 33. 43 would be enough for 32 bytes, but the text lacks its closing "=" and is
// refused as well.
TEST(TavrineSignIn, ChallengeOfTheWrongSizeSendsNoSession) {
    // 31 bytes, 33 bytes, and 32 bytes without their padding.
    for (std::string challenge : {std::string(42, 'A') + "==", std::string(44, 'A'), std::string(43, 'A')}) {
        Standin standin;
        standin.control("/control/fault", {{"path", "/v1/auth/challenge"}, {"status", 200},
                                            {"body", nlohmann::json{{"challenge", challenge}}.dump()}});
        Tavrine client;
        init_tavrine_with(client, curl_client(), nullptr, standin.url());
        auto result = open_session(client, test_identity(), "Alice");
        ASSERT_FALSE(result);
        // The failure is found on this side, hence status 0, yet it is reported as "server"
        // because the service's answer was at fault.
        EXPECT_EQ(result.error().to_json().dump(),
                  R"({"status":0,"error":"server","message":"The challenge is not 32 bytes","retryIn":null,"attemptsLeft":null})");
        // Nothing is signed or sent for such a challenge: the log ends with the request that
        // fetched it.
        EXPECT_EQ(standin.logged_paths(), std::vector<std::string>{"/v1/auth/challenge"});
    }
}

TEST(TavrineSignIn, SessionAnswersAndTheHeldToken) {
    auto fake = std::make_shared<FakeClient>();
    Tavrine client;
    init_tavrine_with(client, fake, nullptr, "https://x.invalid");
    std::string challenge = base64_encode(std::string(32, '\x01'));
    auto challenge_answer = http::Response{200, nlohmann::json{{"challenge", challenge}}.dump(), true};
    // Opening a session takes two answers in this order: the challenge, then the session.
    fake->answers = {challenge_answer, http::Response{200, R"({"token":"t1"})", true}};
    auto view = open_session(client, test_identity(), "Bob");
    ASSERT_TRUE(view);
    // The answer holds only a token, so each field of the view has its default.
    EXPECT_EQ(view->serialize().dump(), R"({"gamertag":"","tag":0,"emailVerified":true,"verifyBy":null})");
    EXPECT_EQ(held_token(client), "t1");
    // Without a token the old one stays; the view is read with its defaults.
    fake->answers = {challenge_answer, http::Response{200, R"({"gamertag":"Bob","tag":12,"email_verified":false,"verify_by":"soon"})", true}};
    view = open_session(client, test_identity(), "Bob");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->serialize().dump(), R"({"gamertag":"Bob","tag":12,"emailVerified":false,"verifyBy":"soon"})");
    EXPECT_EQ(held_token(client), "t1");
    auto session_body = nlohmann::json::parse(*fake->sent.back().body);
    // The challenge goes back as the base64 text that was received.
    EXPECT_EQ(session_body["challenge"], challenge);
    // The signature covers the 32 decoded bytes, not their base64 text. Comparing it with a fresh
    // one works because signing the same bytes with the same key gives the same result.
    EXPECT_EQ(session_body["signature"], *test_identity().sign_challenge(std::string(32, '\x01')));
}

TEST(TavrineSignIn, UntrustedCertificateIsRefusedAsNetwork) {
    testing_support::TempDir dir;
    platform::Command openssl;
    openssl.program = "openssl";
    // The -nodes option leaves the key file unencrypted, so the server can load it without a
    // passphrase.
    openssl.args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", (dir.path() / "key.pem").string(), "-out", (dir.path() / "cert.pem").string()};
    auto made = platform::run_to_end(openssl);
    // The message has two sources: the program's own error output if it ran, otherwise the reason
    // why it could not be run.
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
    Standin standin(std::pair{dir.path() / "cert.pem", dir.path() / "key.pem"});
    Tavrine client;
    init_tavrine_with(client, curl_client(), nullptr, standin.url());
    auto result = post(client, "/v1/status", Value::object(), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, "network");
    EXPECT_EQ(result.error().status, 0);
    // The handshake fails before any HTTP is sent, so the server has no request to log.
    EXPECT_TRUE(standin.log().empty());
}

TEST(TavrineSignIn, ATokenThatCannotTravelAsABearerTokenCountsAsNone) {
    auto fake = std::make_shared<FakeClient>();
    Tavrine client;
    init_tavrine_with(client, fake, nullptr, "https://x.invalid");
    auto challenge_answer =
        http::Response{200, nlohmann::json{{"challenge", base64_encode(std::string(32, '\x01'))}}.dump(), true};
    // A bearer token is written into a header line, where a line break would begin another header
    // and a space or control character would spoil the value. An empty text is no token, and "=="
    // is padding with nothing before it.
    for (std::string token : {"abc\r\nX-Injected: yes", "abc\nX-Injected: yes", "a b", "tok\x01", "", "=="}) {
        // Five answers for three calls: two for each session and one for the final request. The
        // first session sets "t1", so there is an older token to keep.
        fake->answers = {challenge_answer, http::Response{200, R"({"token":"t1"})", true}, challenge_answer,
                         http::Response{200, nlohmann::json{{"token", token}, {"gamertag", "Bob"}}.dump(), true},
                         http::Response{200, "{}", true}};
        ASSERT_TRUE(open_session(client, test_identity(), "Bob"));
        auto view = open_session(client, test_identity(), "Bob");
        ASSERT_TRUE(view);
        // The session itself still succeeds: only the token is passed over, and the rest of the
        // answer is read as usual.
        EXPECT_EQ(view->gamertag, "Bob");
        EXPECT_EQ(held_token(client), "t1") << token;
        ASSERT_TRUE(post(client, "/v1/account", Value::object(), held_token(client)));
        // Looks at what was really sent, so the unusable token is shown to have reached neither
        // the store nor the wire.
        EXPECT_EQ(fake->sent.back().bearer, "t1") << token;
    }
}
