/*
 * Builds the bodies of the account requests, sends them through post and reads the answers into
 * records, passing errors on unchanged. Asking for a code and reading the status need no
 * signature, while verification extends a signed challenge and leaves its session token in the
 * shared client. The path check and the export text work without the network.
 */
#include "online/tavrine_account.hpp"
#include "build/versions.hpp"

#include "util/text.hpp"


#include <algorithm>
#include <array>

namespace tavrine {

namespace {
// The size must equal the number of entries: with fewer, the rest would be empty views and an
// empty path would match.
constexpr std::array<std::string_view, 15> FRIENDS_PATHS = {
    "/v1/friends",          "/v1/reports",           "/v1/invitations",         "/v1/friends/room",
    "/v1/friends/block",    "/v1/friends/accept",    "/v1/friends/cancel",      "/v1/friends/remove",
    "/v1/friends/request",  "/v1/friends/decline",   "/v1/friends/unblock",     "/v1/invitations/room",
    "/v1/friends/favourite", "/v1/invitations/decline", "/v1/friends/availability"};
} // namespace

// The trimmed view points into the argument, so it is copied into a string of its own before
// returning.
std::string trimmed(const std::string& text) { return std::string(util::trim_unicode_space(text)); }

std::expected<CodeAnswer, TavrineError> request_code(const Tavrine& client, const Identity& identity,
                                                     const std::string& purpose, const std::string& email,
                                                     const std::optional<std::string>& gamertag,
                                                     const std::string& language) {
    Value body = {{"purpose", purpose}, {"email", email}, {"language", language}, {"machine_id", device_id(identity)}};
    // Without a gamertag the key is left out, not sent as null. Purpose and email go as given;
    // only the gamertag is trimmed.
    if (gamertag) body["gamertag"] = trimmed(*gamertag);
    auto answer = post(client, "/v1/account/code", body, std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    return read_code_answer(*answer);
}

std::expected<AccountView, TavrineError> verify(Tavrine& client, const Identity& identity, const std::string& purpose,
                                                const std::string& email, const std::optional<std::string>& code,
                                                const std::optional<std::string>& gamertag,
                                                const std::optional<std::string>& language) {
    // The challenge comes first, and a failure there means the verify request is not sent. The
    // fields added below lie outside the signature.
    auto body = signed_challenge(client, identity);
    if (!body) return std::unexpected(body.error());
    (*body)["purpose"] = purpose;
    (*body)["email"] = email;
    if (code) (*body)["code"] = trimmed(*code);
    if (gamertag) (*body)["gamertag"] = trimmed(*gamertag);
    (*body)["language"] = language.value_or("en");
    (*body)["title_id"] = versions::GAME_TITLE_ID;
    (*body)["platform"] = PLATFORM;
    (*body)["machine_id"] = device_id(identity);
    auto answer = post(client, "/v1/account/verify", *body, std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    // Once a usable token is stored here, the next post_signed_in can send with it directly
    // instead of opening a session.
    return store_session(client, *answer);
}

std::expected<ServiceStatus, TavrineError> service_status(const Tavrine& client, const std::optional<std::string>& title_id) {
    // Starts as an explicit object because a default Value is null and would be sent as null when
    // there is no title id.
    Value body = Value::object();
    if (title_id) body["title_id"] = *title_id;
    auto answer = post(client, "/v1/status", body, std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    return read_service_status(*answer);
}

// Compares whole paths, so "/v1/friends/" with a final slash or a path with a query does not
// match.
bool is_friends_path(std::string_view path) { return std::ranges::find(FRIENDS_PATHS, path) != FRIENDS_PATHS.end(); }

// For {"b":1,"a":2} the member a is written first. Invalid UTF-8 is replaced, so such text does
// not make the export throw.
std::string export_text(const Value& answer) {
    // nlohmann::json keeps object members sorted by key; its indented form is the file's form.
    return answer.dump(2, ' ', false, Value::error_handler_t::replace);
}

} // namespace tavrine
