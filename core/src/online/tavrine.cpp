/*
 * Sends JSON requests to the service and turns each outcome into either a parsed value or a
 * TavrineError. A signed-in call loads credentials, tries the held token, and if needed runs the
 * challenge and session exchange before sending again. The base address and the token are shared
 * between threads, each under its own mutex, and are copied out so that no lock is held during a
 * network exchange. The client string and the two HTTP client pointers have no lock, so
 * initialisation must finish before other threads use the client.
 */
#include "online/tavrine.hpp"

#include "app_identity.hpp"
#include "util/strict_json.hpp"
#include "platform/env.hpp"
#include "platform/folders.hpp"
#include "tavrine_addresses.hpp"

namespace tavrine {

namespace {

constexpr const char* KEY_NOT_VALID = "The identity's key is not valid";

// Accepts whatever JSON came back: a value that is not an object, a missing key and a member of
// another type all give nullopt, so callers need no checks of their own.
std::optional<std::string> string_member(const Value& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void store_token(Tavrine& client, std::string token) {
    std::lock_guard lock(client.token_mutex);
    client.token = std::move(token);
}

} // namespace

TavrineError TavrineError::make(std::string kind, std::string message) {
    // Aggregate initialisation goes by position, so these values must follow the order in which
    // the header declares the fields.
    return TavrineError{0, std::move(kind), std::move(message), std::nullopt, std::nullopt};
}

nlohmann::ordered_json TavrineError::to_json() const {
    // Both branches need one common type, and an explicit null keeps the key present for readers
    // of the JSON.
    auto optional = [](const std::optional<std::uint64_t>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    return {{"status", status}, {"error", error}, {"message", message}, {"retryIn", optional(retry_in)},
            {"attemptsLeft", optional(attempts_left)}};
}

void init_tavrine_with(Tavrine& client, std::shared_ptr<http::Client> api, std::shared_ptr<http::Client> events,
                       std::string base) {
    client.client = std::string(lib::PACKAGE_NAME) + "/" + lib::APP_VERSION;
    client.api_client = std::move(api);
    client.events_client = std::move(events);
    std::lock_guard lock(client.base_mutex);
    client.base = std::move(base);
}

void init_tavrine(Tavrine& client) {
    http::Limits requests;
    requests.total = std::chrono::seconds(15);
    http::Limits events;
    events.idle_read = std::chrono::seconds(60);
    auto from_env = platform::get_env("TAVRINE_API_URL");
    // post joins base and path as plain text, so the base should not end in a slash: the paths
    // already start with one.
    std::string base = from_env && platform::is_valid_utf8(*from_env) ? *from_env : std::string(BUILT_IN_API);
    init_tavrine_with(client, http::make_curl_client(requests), http::make_curl_client(events), std::move(base));
}

std::string base_url(const Tavrine& client) {
    std::lock_guard lock(client.base_mutex);
    return client.base;
}

std::optional<std::string> held_token(const Tavrine& client) {
    std::lock_guard lock(client.token_mutex);
    return client.token;
}

void forget_token(Tavrine& client) {
    std::lock_guard lock(client.token_mutex);
    client.token.reset();
}

Value read_answer_json(std::string_view text) {
    auto value = util::parse_bounded_json(text);
    // A failed parse becomes null instead of an error, so post can still judge the answer by its
    // status.
    return value ? Value(*value) : Value(nullptr);
}

TavrineError refusal_error(int status, const Value& body) {
    TavrineError error;
    error.status = static_cast<std::uint16_t>(status);
    // Three cases: {"error":"busy"} gives "busy", {"error":5} gives an empty text, and a body
    // without the key, or one that is not an object, gives "server".
    if (body.is_object() && body.contains("error")) {
        const Value& code = body["error"];
        error.error = code.is_string() ? code.get<std::string>() : std::string();
    } else {
        error.error = "server";
    }
    error.message = string_member(body, "message").value_or("");
    if (body.is_object()) {
        if (auto it = body.find("retry_in"); it != body.end()) error.retry_in = whole_number(*it);
        if (auto it = body.find("attempts_left"); it != body.end()) error.attempts_left = whole_number(*it);
    }
    return error;
}

std::expected<Value, TavrineError> post(const Tavrine& client, std::string_view path, const Value& body,
                                        const std::optional<std::string>& token) {
    if (!client.api_client) return std::unexpected(TavrineError::make("network", "No HTTPS client"));
    http::Request request;
    request.url = base_url(client) + std::string(path);
    // The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw, and
    // nothing here catches.
    request.body = body.dump(-1, ' ', false, Value::error_handler_t::replace);
    request.bearer = token;
    auto answer = client.api_client->send(request);
    // No answer arrived, so the status stays 0 and post_signed_in cannot mistake this for a 401.
    if (!answer) return std::unexpected(TavrineError::make("network", answer.error()));
    // A body cut short is not parsed at all; the status still decides between success and refusal.
    Value parsed = answer->body_complete ? read_answer_json(answer->body) : Value(nullptr);
    if (answer->status == 200) return parsed;
    return std::unexpected(refusal_error(answer->status, parsed));
}

std::expected<Value, TavrineError> signed_challenge(const Tavrine& client, const Identity& identity) {
    auto public_key = identity.public_key();
    if (!public_key) return std::unexpected(TavrineError::make("identity", KEY_NOT_VALID));
    auto answer = post(client, "/v1/auth/challenge", Value{{"public_key", *public_key}}, std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    std::string challenge = string_member(*answer, "challenge").value_or("");
    auto bytes = base64_decode(challenge);
    if (!bytes || bytes->size() != 32)
        return std::unexpected(TavrineError::make("server", "The challenge is not 32 bytes"));
    // The signature covers the 32 decoded bytes, while the body below returns the challenge in the
    // base64 text it came in.
    auto signature = identity.sign_challenge(*bytes);
    if (!signature) return std::unexpected(TavrineError::make("identity", KEY_NOT_VALID));
    return Value{{"public_key", *public_key}, {"challenge", challenge}, {"signature", *signature}, {"client", client.client}};
}

AccountView store_session(Tavrine& client, const Value& answer) {
    // A token that could not travel as a bearer token (a line break in it would add header lines of the
    // service's choosing to every later request) counts as no token.
    if (auto token = string_member(answer, "token"); token && http::is_bearer_token(*token))
        store_token(client, std::move(*token));
    return read_account_view(answer);
}

std::expected<AccountView, TavrineError> open_session(Tavrine& client, const Identity& identity,
                                                      const std::string& gamertag) {
    // The signature covers only the challenge bytes, so the gamertag can be added to the finished
    // body without signing again.
    auto body = signed_challenge(client, identity);
    if (!body) return std::unexpected(body.error());
    (*body)["gamertag"] = gamertag;
    auto answer = post(client, "/v1/auth/session", *body, std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    return store_session(client, *answer);
}

std::expected<Value, TavrineError> post_signed_in(Tavrine& client, const CredentialsLoader& load,
                                                  std::string_view path, const Value& body) {
    // Credentials are loaded even when a token is held, so a load failure ends the call before
    // anything is sent.
    auto credentials = load();
    if (!credentials) return std::unexpected(credentials.error());
    if (auto token = held_token(client)) {
        auto first = post(client, path, body, token);
        // Only a 401 goes on to a new session. Success, a network failure (status 0) and other
        // refusals such as 500 return at once, so the request is not repeated after them.
        if (first || first.error().status != 401) return first;
    }
    auto session = open_session(client, credentials->identity, credentials->player_name);
    if (!session) return std::unexpected(session.error());
    // The token is read again because open_session may have replaced the one tried above. With no
    // token held, a successful call takes three exchanges (challenge, session, request); after a
    // 401 it takes four.
    return post(client, path, body, held_token(client));
}

} // namespace tavrine
