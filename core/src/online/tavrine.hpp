// The online service client: its shared state, the request core, sign-in by signed challenge and the
// signed-in request. Every request to the service goes through `post`.
#pragma once

#include "platform/http_client.hpp"
#include "online/identity.hpp"
#include "online/tavrine_records.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lib {
struct App;
}

namespace tavrine {

/// JSON values the client builds or passes through: objects keep their keys sorted.
using Value = nlohmann::json;

/// The failure of every online-service command. `status` is 0 for local failures and when no answer came.
/// The launcher's own kinds: "network", "server", "identity", "settings", "export", "bad_request",
/// "events"; any other `error` is the service's own code.
struct TavrineError {
    std::uint16_t status = 0;
    std::string error;
    std::string message;
    std::optional<std::uint64_t> retry_in;
    std::optional<std::uint64_t> attempts_left;

    /// A local failure: status 0, no waits.
    static TavrineError make(std::string kind, std::string message);
    /// {status, error, message, retryIn, attemptsLeft}, absent values as null.
    nlohmann::ordered_json to_json() const;
};

/// The client of the online service, one per process.
struct Tavrine {
    std::string client;
    /// For requests: 15 s for the whole exchange. Absent when it could not be built.
    std::shared_ptr<http::Client> api_client;
    /// For the events stream: 15 s to connect, 60 s without data ends a read, no overall limit.
    std::shared_ptr<http::Client> events_client;
    mutable std::mutex base_mutex;
    std::string base;
    mutable std::mutex token_mutex;
    /// The session token; only in memory, never logged or shown.
    std::optional<std::string> token;
};

/// Fills the client: the client string, both libcurl clients and the base address (TAVRINE_API_URL when
/// set and valid UTF-8, taken as it is; else the built-in address). Never fails.
void init_tavrine(Tavrine& client);

/// Fills the client with given HTTP clients and base address (tests).
void init_tavrine_with(Tavrine& client, std::shared_ptr<http::Client> api, std::shared_ptr<http::Client> events,
                       std::string base);

/// A copy of the current base address.
std::string base_url(const Tavrine& client);

/// A copy of the held session token.
std::optional<std::string> held_token(const Tavrine& client);

/// Clears the held session token.
void forget_token(Tavrine& client);

/// Reads an answer body leniently through the bounded parse: the JSON value, or null when the text is not
/// JSON or nests deeper than util::max_json_depth.
Value read_answer_json(std::string_view text);


/// The error for a refused answer (any status but 200) from its parsed body.
TavrineError refusal_error(int status, const Value& body);

/// The request core: POST of `body` to the base address followed by `path`, with the token as bearer when
/// one is given. The parsed body of a 200 answer (null when not JSON or not read whole), else the error.
std::expected<Value, TavrineError> post(const Tavrine& client, std::string_view path, const Value& body,
                                        const std::optional<std::string>& token);

/// The signed challenge body {public_key, challenge, signature, client} for this identity.
std::expected<Value, TavrineError> signed_challenge(const Tavrine& client, const Identity& identity);

/// Keeps the token of a session answer (when it is a string that http::is_bearer_token accepts; the held
/// token stays otherwise) and reads its account view. Never fails.
AccountView store_session(Tavrine& client, const Value& answer);

/// Opens a session: a signed challenge, then /v1/auth/session with the gamertag; stores the token.
std::expected<AccountView, TavrineError> open_session(Tavrine& client, const Identity& identity,
                                                      const std::string& gamertag);

/// What a signed-in request needs before it is sent: the identity and the player's name.
struct Credentials {
    Identity identity;
    std::string player_name;
};
using CredentialsLoader = std::function<std::expected<Credentials, TavrineError>()>;

/// The signed-in request: loads the credentials, sends with the held token (opening a session when none is
/// held), and after a 401 opens one new session and sends once more; that second answer is final.
std::expected<Value, TavrineError> post_signed_in(Tavrine& client, const CredentialsLoader& load,
                                                  std::string_view path, const Value& body);

/// The events-channel task: relays the service's events until the generation number of TavrineEvents
/// no longer equals `generation` (tavrine_events.cpp).
void run_events_channel(lib::App& app, std::uint64_t generation);

} // namespace tavrine
