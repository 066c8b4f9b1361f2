// The online service's commands: thin adapters from the pages' arguments to the service client.
#include "app/commands.hpp"
#include "build/paths.hpp"

#include "online/links.hpp"
#include "settings/launcher_file.hpp"
#include "online/tavrine_session.hpp"
#include "platform/files.hpp"
#include "runtime/runtime_launch.hpp"
#include "settings/settings.hpp"
#include "online/tavrine_account.hpp"

namespace lib {

namespace {

using tavrine::TavrineError;
using tavrine::Value;

// A command that only succeeds or fails with a text.
Answer null_or_text(const std::expected<void, std::string>& result) {
    if (!result) return fail(result.error());
    return Json(nullptr);
}

// Puts the error's JSON object on the failing side, so a page gets fields to act on rather than a
// bare text, for example {"status":404,"error":"no_account",...}.
Answer rejected(const TavrineError& error) { return std::unexpected(Json(error.to_json())); }

// Serves client calls that answer with a typed view: T needs a serialize() whose result converts
// to Json.
template <class T> Answer serialized(const std::expected<T, TavrineError>& result) {
    if (!result) return rejected(result.error());
    return Json(result->serialize());
}

// The service's own answer, written back unchanged (its objects' keys stay in ascending order).
Answer passed_through(const std::expected<Value, TavrineError>& result) {
    if (!result) return rejected(result.error());
    return Json(*result);
}

// Unlike passed_through, hands the page only what read_code_answer takes from the answer, in that
// type's serialized form.
Answer code_answer(const std::expected<Value, TavrineError>& result) {
    if (!result) return rejected(result.error());
    return Json(tavrine::read_code_answer(*result).serialize());
}

// For requests where success is the whole message: the body of the answer is dropped and the page
// gets null.
Answer null_answer(const std::expected<Value, TavrineError>& result) {
    if (!result) return rejected(result.error());
    return Json(nullptr);
}

// Failures of joining a room use the launch errors' shape instead of the service's, for example
// {"kind":"startFailed","detail":"the game is not running"}.
Answer launch_error(runtime::LaunchError::Kind kind, std::string detail) {
    return std::unexpected(Json(runtime::serialize_launch_error(runtime::LaunchError::of(kind, std::move(detail)))));
}

} // namespace

// Without an identity nothing is sent, as signing in rests on its key. The gamertag is trimmed
// first, so "  Ann  " reaches the service as "Ann".
Answer cmd_tavrine_sign_in(App& app, const Args& args) {
    auto identity = load_identity_from_saves(app);
    if (!identity) return rejected(identity.error());
    return serialized(tavrine::open_session(app.states.tavrine, *identity, tavrine::trimmed(args.text("gamertag"))));
}

Answer cmd_tavrine_status(App& app, const Args& args) {
    return serialized(tavrine::service_status(app.states.tavrine, args.optional_text("titleId")));
}

// Hands over the identity itself instead of going through post_signed_in, so it does not depend on
// a session being open.
Answer cmd_tavrine_request_code(App& app, const Args& args) {
    auto identity = load_identity_from_saves(app);
    if (!identity) return rejected(identity.error());
    return serialized(tavrine::request_code(app.states.tavrine, *identity, args.text("purpose"), args.text("email"),
                                            args.optional_text("gamertag"), args.text("language")));
}

// Code, gamertag and language may each be absent or null: an account can be created with a null
// code when the service has e-mail codes turned off.
Answer cmd_tavrine_verify(App& app, const Args& args) {
    auto identity = load_identity_from_saves(app);
    if (!identity) return rejected(identity.error());
    return serialized(tavrine::verify(app.states.tavrine, *identity, args.text("purpose"), args.text("email"),
                                      args.optional_text("code"), args.optional_text("gamertag"),
                                      args.optional_text("language")));
}

Answer cmd_tavrine_account(App& app, const Args&) {
    return passed_through(post_signed_in(app, "/v1/account", Value::object()));
}

// Removes a device by its public key. When that device is this one, the held token is dropped as
// well, but only after the service has agreed.
Answer cmd_tavrine_remove_device(App& app, const Args& args) {
    auto identity = load_identity_from_saves(app);
    if (!identity) return rejected(identity.error());
    // Worked out before the request: if the own key cannot be derived, the command fails while the
    // device list is still unchanged, not after a removal that it would then report as an error.
    auto own_key = identity->public_key();
    if (!own_key) return rejected(TavrineError::make("identity", own_key.error()));
    std::string key = args.text("publicKey");
    auto result = post_signed_in(app, "/v1/account/devices/remove", Value{{"public_key", key}});
    if (!result) return rejected(result.error());
    // The comparison is exact. The own key in lower case or with a leading blank counts as another
    // device's key, and the token stays.
    if (key == *own_key) tavrine::forget_token(app.states.tavrine);
    return Json(nullptr);
}

Answer cmd_tavrine_verify_email_code(App& app, const Args& args) {
    return code_answer(post_signed_in(app, "/v1/account/verify-email/code", Value{{"language", args.text("language")}}));
}

Answer cmd_tavrine_verify_email(App& app, const Args& args) {
    // Blanks around a typed or pasted code are cut off here, so " 123456 " is sent as "123456".
    auto result = post_signed_in(app, "/v1/account/verify-email", Value{{"code", tavrine::trimmed(args.text("code"))}});
    if (!result) return rejected(result.error());
    return Json(true);
}

Answer cmd_tavrine_email_code(App& app, const Args& args) {
    return code_answer(post_signed_in(app, "/v1/account/email/code",
                                      Value{{"email", args.text("email")}, {"language", args.text("language")}}));
}

// Only the code is trimmed; the address goes out as the page gave it.
Answer cmd_tavrine_change_email(App& app, const Args& args) {
    return null_answer(post_signed_in(app, "/v1/account/email/verify",
                                      Value{{"email", args.text("email")}, {"code", tavrine::trimmed(args.text("code"))}}));
}

Answer cmd_tavrine_delete_code(App& app, const Args& args) {
    return code_answer(post_signed_in(app, "/v1/account/delete/code", Value{{"language", args.text("language")}}));
}

Answer cmd_tavrine_delete(App& app, const Args& args) {
    // Starts as an empty object, so that an absent or null code sends {} with no "code" key at
    // all, while " 123456 " sends {"code":"123456"}.
    Value body = Value::object();
    if (auto code = args.optional_text("code")) body["code"] = tavrine::trimmed(*code);
    auto result = post_signed_in(app, "/v1/account/delete", body);
    if (!result) return rejected(result.error());
    // Reached only when the service has deleted the account. After a refusal, such as a wrong
    // code, the token is kept and the user can try again.
    tavrine::forget_token(app.states.tavrine);
    return Json(nullptr);
}

Answer cmd_tavrine_web_link(App& app, const Args& args) {
    return passed_through(post_signed_in(app, "/v1/account/web-link",
                                         Value{{"code", args.text("code")}, {"language", args.text("language")}}));
}

// One request carries both decisions: "allow" is true to accept the link and false to turn it
// down.
Answer cmd_tavrine_web_link_answer(App& app, const Args& args) {
    return null_answer(post_signed_in(app, "/v1/account/web-link/answer",
                                      Value{{"code", args.text("code")}, {"allow", args.boolean("allow")}}));
}

Answer cmd_tavrine_export(App& app, const Args&) {
    // The export is fetched before the dialog opens, so a failed request never asks the user for a
    // place to save.
    auto answer = post_signed_in(app, "/v1/account/export", Value::object());
    if (!answer) return rejected(answer.error());
    DialogRequest request;
    request.kind = DialogKind::SaveFile;
    request.filter_name = "JSON";
    request.extensions = {"json"};
    request.proposed_name = "tavrine-account.json";
    auto chosen = app.host.dialog(request);
    // Closing the dialog without a choice is no error: the page gets false, and true once the file
    // is written.
    if (!chosen) return Json(false);
    // The export holds private data: written 0600 in one step, so a failure keeps any older file whole.
    auto written = platform::write_file_atomic(*chosen, tavrine::export_text(*answer), 0600);
    if (!written) return rejected(TavrineError::make("export", written.error().message()));
    return Json(true);
}

Answer cmd_tavrine_friends(App& app, const Args& args) {
    std::string path = args.text("path");
    // The page names the path itself, so it is checked before the signed-in request is made.
    // Without this the command would post to whatever endpoint the page named, the account's
    // deletion among them.
    if (!tavrine::is_friends_path(path))
        return rejected(TavrineError::make("bad_request", "not a friends request: " + path));
    return passed_through(post_signed_in(app, path, Value(args.json("body"))));
}

// Hands a room code to the running game through a text file in the saves folder. Failing to find
// that folder answers SavesUnavailable; every other failure here is a StartFailed with its reason.
Answer cmd_join_room(App& app, const Args& args) {
    using Kind = runtime::LaunchError::Kind;
    std::string code = args.text("code");
    // The shape is checked before the game's state, so a bad code is reported as such even while
    // no game runs. "aB3-xyz9" with 8 characters and "ROOM-0123456789A" with 16 pass; 7 or 17
    // characters, an underscore or a space do not.
    if (!runtime::is_room_code(code)) return launch_error(Kind::StartFailed, "not a room code: " + code);
    if (!app.states.game_process->load()) return launch_error(Kind::StartFailed, "the game is not running");
    auto paths = settings::settings_paths();
    if (!paths) return launch_error(Kind::SavesUnavailable, paths.error());
    // The folder has to be the one the settings put into effect, since the request file is left
    // there for the game to find.
    auto saves = settings::effective_saves_folder(*paths);
    if (!saves) return launch_error(Kind::SavesUnavailable, saves.error());
    auto file = *saves / "tavrine-join-request.txt";
    // One join at a time across processes; the game sees the old code or the new one, never a part. The
    // lock file stays in the per-user folder: in the saves folder it would travel with every move.
    auto data = paths::data_dir();
    if (!data) return launch_error(Kind::StartFailed, data.error());
    std::error_code ec;
    std::filesystem::create_directories(*data, ec); // a failure shows in taking the lock
    // Kept in a named variable so that it stays in scope until the request file is written; a
    // temporary would be gone before the write.
    auto lock = platform::lock_file(platform::lock_path_for(*data / "tavrine-join-request"));
    if (!lock) return launch_error(Kind::StartFailed, lock.error().message());
    // The file holds the code alone, without a line end, and replaces an earlier request.
    auto written = platform::write_file_atomic(file, code);
    if (!written) return launch_error(Kind::StartFailed, written.error().message());
    return Json(nullptr);
}

Answer cmd_open_tavrine_site(App& app, const Args&) { return null_or_text(open_tavrine_site(app.host)); }

Answer cmd_open_tavrine_blog(App& app, const Args& args) {
    return null_or_text(open_tavrine_blog(app.host, args.text("language")));
}

Answer cmd_open_tavrine_discord(App& app, const Args&) { return null_or_text(open_tavrine_discord(app.host)); }

Answer cmd_open_notice_link(App& app, const Args& args) {
    return null_or_text(open_notice_link(app.host, args.text("url")));
}

// Reading the server choice gives no result to check, so its serialized form is the answer
// directly; only setting it can fail.
Answer cmd_tavrine_server(App& app, const Args&) { return tavrine_server(app.states.tavrine).serialize(); }

Answer cmd_tavrine_server_set(App& app, const Args& args) {
    return null_or_text(tavrine_server_set(app.states.tavrine, args.text("choice")));
}

Answer cmd_tavrine_events_start(App& app, const Args&) {
    // fetch_add gives the value before the addition, so the 1 is added again to get this channel's
    // own number: a counter at 4 becomes 5, and the channel runs as generation 5. Each start and
    // stop moves the counter on, which leaves the numbers of earlier channels out of date.
    std::uint64_t generation = app.states.tavrine_events.fetch_add(1) + 1;
    // The number is captured by value because this function returns while the channel still runs.
    // The application is captured by reference and must outlive it.
    spawn(app, [&app, generation] { tavrine::run_events_channel(app, generation); });
    return Json(nullptr);
}

// Only moves the counter past the running channel's number and returns at once; it does not wait
// for the channel to end.
Answer cmd_tavrine_events_stop(App& app, const Args&) {
    app.states.tavrine_events.fetch_add(1);
    return Json(nullptr);
}

} // namespace lib
