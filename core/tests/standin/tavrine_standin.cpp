// A stand-in for the online service, for the tests and benchmarks: it listens on 127.0.0.1 only and does the
// service's work for real, with its own state in memory.
//
// Usage: test-tavrine-standin [--port N] [--tls CERT KEY]
//   Prints "port N" on its first line once it listens (N chosen by the system when --port is 0 or absent),
//   then serves until it is killed or POST /control/stop arrives.
//
// The service (/v1, JSON bodies; refusals are {"error", "message"} with "retry_in"/"attempts_left" where
// they apply):
//   auth/challenge, auth/session              single-use 32-byte challenges tied to the key; the signature of
//                                             "tavrine-signin1" + challenge is checked with OpenSSL's Ed25519
//                                             (the launcher signs with libsodium); unknown device: no_account
//   account/code, account/verify              codes per e-mail: dev_code in the answer while dev codes are on,
//                                             {"code_needed": false} while codes are off, email_taken,
//                                             too_many_requests (retry_in) inside the resend wait, bad_code with
//                                             falling attempts_left, code_expired, no_account
//   status                                    the status set by /control/status, else a plain one
//   account, account/devices/remove, account/verify-email(/code), account/email/code, account/email/verify,
//   account/delete(/code), account/web-link(/answer), account/export
//   friends                                   {me: {availability}, friends: [{id, name "Gamertag#tag", favourite,
//                                             presence {status, party, busy, last_seen}}], incoming, outgoing,
//                                             blocked: [{id, name}], invitations: [{id, from: {id, name}}]}
//   friends/{request,accept,decline,cancel,remove,block,unblock,favourite,availability,room},
//   invitations, invitations/{room,decline}, reports   with no_such_player, cannot_add_self, already_friends,
//                                             blocked, list_full, room_not_found, invite_only, not_in_room
//                                             (team_full and match_starting through /control/fault)
//   events (GET)                              server-sent events of the signed-in account: friend_request {id,
//                                             name}, invitation {id, from}, invitation_gone {id}, presence {id,
//                                             presence}, driven by the above
// Test controls (outside /v1):
//   GET  /control/log                         every /v1 request so far: [{method, path, body, token, port}],
//                                             `port` being the client's port (one port: one connection)
//   POST /control/log/clear
//   POST /control/fault {path, status, body, delay_ms, trickle_ms, cut, times}
//        the next `times` (1) requests to `path` answer `status` with the raw `body`, after `delay_ms` before
//        the head; `trickle_ms` sends the body one byte at a time with that pause; `cut` ends the connection
//        after the head without the body. For /v1/events a 200 fault streams `body` and then ends.
//   POST /control/settings {dev_codes, email_codes, code_lifetime, resend_wait, friends_limit}
//   POST /control/room {gamertag, code, joinable}  opens (or with no code closes) that player's room; closing
//                                             ends the invitations into it (invitation_gone) and friends see the
//                                             presence change
//   GET  /control/reports                     the reports received
//   POST /control/status {…}                  the next /v1/status answers (a JSON value)
//   POST /control/revoke-tokens               every session token is refused with 401 from now on
//   POST /control/web-link {code, browser, place} a browser waiting to sign in with that code
//   POST /control/event {gamertag, event, data} or {gamertag, raw} sends to that player's open streams
//   POST /control/close-streams               ends every open events stream
//   GET  /control/accounts                    the accounts: [{id, gamertag, tag, email, devices, friends}]
//   GET  /control/streams                     the number of open events streams
//   POST /control/stop
#include <httplib.h> // built with OpenSSL support (its pkg-config flags)

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

using json = nlohmann::json;

namespace {

// The buffer is one byte larger than the text because EVP_EncodeBlock also writes a closing NUL,
// and the resize then drops it. For 32 bytes: (32 + 2) / 3 = 11 groups, so 45 bytes are reserved,
// n is 44, and the result is 44 characters.
std::string base64_encode(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Strict decoder: nothing comes back for empty text, a length that is not a multiple of 4, foreign
// characters, or text that is not the exact encoding of its bytes. Callers use the text itself as
// a map key, so two spellings of the same bytes must not both pass.
std::optional<std::string> base64_decode(const std::string& text) {
    if (text.empty() || text.size() % 4) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so its result is a multiple of 3. A
    // 44-character text ending in one "=" gives n = 33, and taking off the pad leaves the real 32
    // bytes.
    std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    // Encoding again catches what the decoder lets through, such as surrounding whitespace or
    // stray bits before the padding: "Zh==" decodes to the same byte as "Zg==", encodes back to
    // "Zg==", and is refused.
    if (base64_encode(out) != text) return std::nullopt;
    return out;
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
    return out;
}

// Turns 24 random bytes into 48 lowercase hex digits, high half first, so 0x3f becomes "3f". The
// loop variable has to be unsigned: a negative char shifted right would index before the start of
// the digits.
std::string random_token() {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : random_bytes(24)) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Ed25519 does its own hashing, so the digest argument stays null and the message is checked in a
// single call rather than in updates. A key of the wrong length gives no EVP_PKEY and counts as a
// failed check.
bool verify_ed25519(const std::string& public_key, const std::string& message, const std::string& signature) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size());
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Both calls are compared with 1 because OpenSSL can also report an error with a negative
    // value, which would pass as true in a plain boolean test.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

using Clock = std::chrono::steady_clock;

// One issued code, filed in Service::codes under "purpose:email". Its times come from the steady
// clock, so a change of the system time neither expires a code nor lengthens the resend wait.
struct Code {
    std::string code;
    std::string purpose;
    Clock::time_point issued;
    Clock::time_point expires;
    int attempts_left = 3;
};

// A player's whole state. Relations are held as account ids, not pointers, and an id may outlive
// the account it names, so readers look each one up and skip those that are gone.
struct Account {
    int id = 0;
    std::string gamertag;
    int tag = 0;
    std::string email;
    bool email_verified = true;
    // Set when an account is created without a code, and cleared once the e-mail is confirmed
    // through verify-email. While it is set, session and account answers carry it.
    std::optional<std::string> verify_by;
    std::vector<std::string> devices; // public keys, in the order they were linked
    // Kept symmetrical: make_friends inserts on both sides, and removing, blocking or deleting
    // takes the id off both. Favourites and blocked, by contrast, belong to this account alone.
    std::set<int> friends;
    std::set<int> favourites;
    // The one record of a pending request. The asker's outgoing list has no field of its own:
    // friends_view finds it by searching the other accounts' incoming sets.
    std::set<int> incoming; // requests from these accounts
    std::set<int> blocked;
    std::string availability = "online";
    // The code of the room the player is in; no value means no room. room_joinable has a meaning
    // only while this is set.
    std::optional<std::string> room;
    bool room_joinable = true;
};

// The room code is copied when the invitation is made, so it can later be compared with the
// inviter's current room to tell whether the invitation still leads anywhere.
struct Invitation {
    int id;
    int from;
    int to;
    std::string room;
};

struct Fault {
    std::string path;
    int status = 500;
    std::string body;
    int delay_ms = 0;
    int trickle_ms = 0;
    bool cut = false;
    int times = 1;
};

// One open events connection. Its content provider and Service::streams share ownership, so the
// entry can leave the list while the provider still uses it. It holds the account's id because the
// account can be deleted while the connection is open.
struct Stream {
    int account;
    // Blocks already formatted for the wire, oldest first. Senders append under the service mutex,
    // and the connection's provider takes them off and writes them.
    std::deque<std::string> pending;
    bool closed = false;
};

// An error answer as a value: checks return it and the handler passes it to refuse, so the
// checking code needs no access to the response.
struct Refusal {
    int status;
    json body;
};

// The state behind the endpoints and the controls. Its methods take no lock and expect the caller
// to hold the mutex; as the mutex is not recursive, locking inside a method would deadlock. The
// handlers get it from serve_v1, the controls from their wrapper or their own guard, and an events
// stream locks it in its provider.
class Service {
public:
    std::mutex mutex;
    // Shared by the open streams and notified when blocks are queued or a stream opens or closes.
    // A waiter therefore also wakes for other accounts' events and must test its own stream.
    std::condition_variable streams_changed;

    // Settings
    bool dev_codes = true;
    // While this is off, asking for a code stores nothing, and a check without a code passes. A
    // code that is sent anyway is still checked.
    bool email_codes = true;
    int code_lifetime = 600;
    int resend_wait = 60;
    // When set, it replaces the whole built-in status answer and is not merged with it.
    std::optional<json> status_answer;

    std::map<std::string, std::string> challenges; // challenge text -> public key
    // The middle step of signing in: a token leads to a device key and the key to an account.
    // Dropping a key here makes the tokens issued for it useless even before they are erased.
    std::map<std::string, int> devices;            // public key -> account
    std::map<std::string, std::string> sessions;   // token -> public key
    // Written by serve_v1 just before a signed-in handler runs. The mutex is held until that
    // handler returns, so one field serves concurrent requests without mixing them up.
    std::string request_key;                        // the signed-in request's device key, while it is answered
    // A std::map because handlers keep Account pointers and references while other accounts may be
    // inserted, and map nodes do not move. Such a pointer dies only when its own account is
    // erased.
    std::map<int, Account> accounts;
    std::map<std::string, Code> codes; // "purpose:email" -> code
    std::map<std::string, json> web_links;
    std::vector<Invitation> invitations;
    std::vector<Fault> faults;
    json log = json::array();
    std::vector<std::shared_ptr<Stream>> streams;
    json reports = json::array();
    std::size_t friends_limit = 100;
    // One counter for accounts and invitations alike. It starts at 1 and only goes up, so an id is
    // not reused after a deletion, and the -1 of int_of matches nothing.
    int next_id = 1;

    // The first fault queued for the path wins, so several faults for one path play out in the
    // order they were added. With times 2, the first request lowers it to 1 and the second to 0,
    // which removes it. A count of 0 or less still serves one request.
    std::optional<Fault> take_fault(const std::string& path) {
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->path != path) continue;
            // Copied before the count is lowered, since the erase below would leave nothing to
            // return.
            Fault fault = *it;
            if (--it->times <= 0) faults.erase(it);
            return fault;
        }
        return std::nullopt;
    }

    // Follows token, device key and account in turn. A break at any step gives null, which the
    // callers answer with 401, so revoked tokens, removed devices and deleted accounts look alike
    // to the client.
    Account* account_of_token(const std::string& token) {
        auto session = sessions.find(token);
        if (session == sessions.end()) return nullptr;
        auto device = devices.find(session->second);
        if (device == devices.end()) return nullptr;
        auto account = accounts.find(device->second);
        return account == accounts.end() ? nullptr : &account->second;
    }

    Account* account_by_email(const std::string& email) {
        for (auto& [id, account] : accounts)
            if (account.email == email) return &account;
        return nullptr;
    }

    Account* account_by_id(int id) {
        auto it = accounts.find(id);
        return it == accounts.end() ? nullptr : &it->second;
    }

    // Builds one server-sent event: an event line, a data line and the blank line that ends it.
    // dump() without indentation writes a single line and escapes newlines inside strings, so the
    // data cannot break the framing.
    void send_event(int account, const std::string& event, const json& data) {
        std::string block = "event: " + event + "\ndata: " + data.dump() + "\n\n";
        send_raw(account, block);
    }

    // Queues the block on each open stream of the account and wakes the waiting providers. With no
    // stream open the block is dropped; nothing is kept for a later connection.
    void send_raw(int account, const std::string& block) {
        for (auto& stream : streams)
            if (stream->account == account && !stream->closed) stream->pending.push_back(block);
        streams_changed.notify_all();
    }

    // Each call makes a further token and leaves the key's earlier ones valid. A token works only
    // if the key is also in the devices map, so a new device has to be entered there as well.
    json session_answer(const Account& account, const std::string& public_key) {
        std::string token = random_token();
        sessions[token] = public_key;
        json answer = {{"token", token}, {"gamertag", account.gamertag}, {"tag", account.tag},
                       {"email_verified", account.email_verified}};
        if (account.verify_by) answer["verify_by"] = *account.verify_by;
        return answer;
    }

    // Issues a code for purpose and e-mail, or refuses inside the resend wait.
    std::variant<json, Refusal> issue_code(const std::string& purpose, const std::string& email) {
        if (!email_codes) return json{{"code_needed", false}};
        auto now = Clock::now();
        std::string key = purpose + ":" + email;
        if (auto it = codes.find(key); it != codes.end()) {
            // Whole seconds, rounded down, so retry_in is at least 1. With a wait of 60 and a code
            // issued 12.9 seconds ago, waited is 12 and retry_in 48. A code that was used, failed
            // too often or was found expired has been erased, so it imposes no wait.
            auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.issued).count();
            if (waited < resend_wait)
                return Refusal{429, {{"error", "too_many_requests"}, {"message", "Wait before asking again."},
                                     {"retry_in", resend_wait - waited}}};
        }
        Code code;
        std::string digits;
        // Each random byte gives one digit through its remainder by 10, so 137 becomes '7'. The
        // code stays a string throughout, which keeps leading zeros such as in "004217".
        for (unsigned char c : random_bytes(6)) digits += static_cast<char>('0' + c % 10);
        code.code = digits;
        code.purpose = purpose;
        code.issued = now;
        code.expires = now + std::chrono::seconds(code_lifetime);
        // Overwrites the previous code for this purpose and e-mail: only the latest one works, and
        // its attempts start again at 3.
        codes[key] = code;
        json answer = {{"expires_in", code_lifetime}, {"resend_in", resend_wait}, {"code_needed", true}};
        if (dev_codes) answer["dev_code"] = digits;
        return answer;
    }

    // Checks a code; nothing when it is right (and it is then used up).
    std::optional<Refusal> check_code(const std::string& purpose, const std::string& email, const json& code) {
        // The order of the checks decides the refusal: a missing code, then none issued, then
        // expired, then wrong. Callers pass a JSON null for an absent field, so anything that is
        // not a string counts as no code.
        if (!email_codes && !code.is_string()) return std::nullopt;
        std::string key = purpose + ":" + email;
        auto it = codes.find(key);
        if (!code.is_string()) return Refusal{400, {{"error", "code_required"}, {"message", "A code is needed."}}};
        if (it == codes.end()) return Refusal{400, {{"error", "bad_code"}, {"message", "No code was sent."}, {"attempts_left", 0}}};
        // Tested before the code is compared, so even the right code is refused once it is late.
        // The entry is erased here, so a second try gets bad_code instead of code_expired.
        if (Clock::now() > it->second.expires) {
            codes.erase(it);
            return Refusal{400, {{"error", "code_expired"}, {"message", "The code has expired."}}};
        }
        if (code.get<std::string>() != it->second.code) {
            // Three wrong tries answer 2, 1 and 0, and the third erases the code. After that the
            // right code no longer helps, as the lookup finds nothing and answers bad_code with 0
            // left.
            int left = --it->second.attempts_left;
            if (left <= 0) codes.erase(it);
            return Refusal{400, {{"error", "bad_code"}, {"message", "The code is wrong."}, {"attempts_left", std::max(left, 0)}}};
        }
        codes.erase(it);
        return std::nullopt;
    }

    // Checks a signed challenge body; the public key on success.
    std::variant<std::string, Refusal> check_signed(const json& body) {
        // A missing or non-text field reads as an empty string, which then fails the challenge
        // lookup, the decoding or the client test, so no separate check of the body's shape is
        // needed.
        auto text = [&](const char* key) { return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string(); };
        std::string public_key = text("public_key");
        std::string challenge = text("challenge");
        auto it = challenges.find(challenge);
        // The key must be the very text the challenge was issued for. A challenge named with
        // another key is refused here without being spent, so it stays usable for its owner.
        if (it == challenges.end() || it->second != public_key)
            return Refusal{401, {{"error", "bad_challenge"}, {"message", "Unknown or used challenge."}}};
        challenges.erase(it); // single use, also when the signature is wrong
        auto key = base64_decode(public_key);
        auto signature = base64_decode(text("signature"));
        auto challenge_bytes = base64_decode(challenge);
        // The signature covers the fixed prefix followed by the decoded challenge bytes, not their
        // base64 text. The three decoded values are tested first because the call dereferences
        // them.
        if (!key || !signature || !challenge_bytes || !verify_ed25519(*key, "tavrine-signin1" + *challenge_bytes, *signature))
            return Refusal{401, {{"error", "bad_signature"}, {"message", "The signature does not match."}}};
        // Checked last, when the challenge is already gone: after this refusal too, the client
        // needs a new challenge.
        if (!text("client").starts_with("orvan-launcher/"))
            return Refusal{400, {{"error", "bad_request"}, {"message", "Unknown client."}}};
        return public_key;
    }
};

Service service;
// A plain pointer to the server that main owns, set before any route is defined, so that the stop
// control can reach it from its own thread.
httplib::Server* running_server = nullptr;

std::string text_of(const json& body, const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

// Returns -1 when the field is absent or not an integer. Handlers can hand that straight to a
// lookup, which then fails as it would for an unknown id.
int int_of(const json& body, const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_number_integer() ? body[key].get<int>() : -1;
}

std::string name_of(const Account& account) { return account.gamertag + "#" + std::to_string(account.tag); }

/// How other players see an account in lists and events: {id, name "Gamertag#tag"}.
json player_view(const Account& account) { return {{"id", account.id}, {"name", name_of(account)}}; }

void answer_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& res, const Refusal& refusal) { answer_json(res, refusal.status, refusal.body); }

// Plays out a fault without touching the service's state. Callers release the mutex first, because
// the pauses here would otherwise stall the other requests and streams. A cut takes precedence
// over trickle_ms, and the delay applies to both.
void apply_fault(httplib::Response& res, const Fault& fault) {
    if (fault.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
    res.status = fault.status;
    if (fault.cut) {
        // A provider that returns false on its first call makes the library give up after the head
        // is out, so the client sees a response that began and never finished.
        res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (fault.trickle_ms > 0) {
        // The provider runs after this function has returned and the caller's fault is gone, so it
        // shares ownership of its own copy of the body.
        auto body = std::make_shared<std::string>(fault.body);
        int pause = fault.trickle_ms;
        // Called again and again with the number of bytes sent so far. For a 3-byte body the
        // offsets 0, 1 and 2 each pause and send one byte, and offset 3 ends the answer, so the
        // body takes three pauses.
        res.set_chunked_content_provider("application/json", [body, pause](size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            sink.write(body->data() + offset, 1);
            return true;
        });
        return;
    }
    res.set_content(fault.body, "application/json");
}

// Every signed-in path: the account of the bearer token, or a 401.
using SignedIn = std::function<void(Account&, const json&, httplib::Response&)>;

// Exactly one of the two functions is set, and signed_in says which. serve_v1 relies on that,
// since calling an empty std::function throws.
struct Route {
    bool signed_in;
    std::function<void(const json&, httplib::Response&)> anonymous;
    SignedIn with_account;
};

// Filled by the define functions before the server listens and only read after that. Defining a
// path twice replaces the first handler.
std::map<std::string, Route>& routes() {
    static std::map<std::string, Route> table;
    return table;
}

void anonymous(const std::string& path, std::function<void(const json&, httplib::Response&)> handler) {
    routes()[path] = Route{false, std::move(handler), nullptr};
}

void signed_in(const std::string& path, SignedIn handler) { routes()[path] = Route{true, nullptr, std::move(handler)}; }

// The scheme is matched exactly, capital letter and single space included. Anything else gives an
// empty string, which is not a session token and so ends in 401 on signed-in paths.
std::string bearer_of(const httplib::Request& req) {
    std::string header = req.get_header_value("Authorization");
    return header.starts_with("Bearer ") ? header.substr(7) : std::string();
}

// Signing in takes two requests: the first hands out a challenge bound to the key, the second
// brings it back signed and gets a token. Creating an account or linking a device uses the same
// challenge, but through account/verify.
void define_auth() {
    anonymous("/v1/auth/challenge", [](const json& body, httplib::Response& res) {
        auto key = base64_decode(text_of(body, "public_key"));
        // Both the encoding and the length are checked, so a challenge is only issued for a key of
        // the 32 bytes Ed25519 needs.
        if (!key || key->size() != 32) return refuse(res, {400, {{"error", "bad_request"}, {"message", "Not a public key."}}});
        std::string challenge = base64_encode(random_bytes(32));
        // The key is stored as the text that was sent, because check_signed later compares texts,
        // not decoded bytes.
        service.challenges[challenge] = text_of(body, "public_key");
        answer_json(res, 200, {{"challenge", challenge}});
    });
    anonymous("/v1/auth/session", [](const json& body, httplib::Response& res) {
        auto checked = service.check_signed(body);
        if (auto* refusal = std::get_if<Refusal>(&checked)) return refuse(res, *refusal);
        std::string key = std::get<std::string>(checked);
        auto device = service.devices.find(key);
        // Reached only after a good signature, so the answer no_account tells the client that the
        // key is proven but not linked. The challenge is spent by then, and linking the device
        // takes a new one.
        Account* account = device == service.devices.end() ? nullptr : service.account_by_id(device->second);
        if (!account) return refuse(res, {404, {{"error", "no_account"}, {"message", "This device has no account."}}});
        answer_json(res, 200, service.session_answer(*account, key));
    });
}

void define_codes() {
    anonymous("/v1/account/code", [](const json& body, httplib::Response& res) {
        std::string purpose = text_of(body, "purpose");
        std::string email = text_of(body, "email");
        if (text_of(body, "machine_id").size() != 44 || email.find('@') == std::string::npos)
            return refuse(res, {400, {{"error", "bad_request"}, {"message", "Missing e-mail or device."}}});
        // Both account checks come before issue_code, so a refused request neither stores a code
        // nor starts a resend wait.
        if (purpose == "create" && service.account_by_email(email))
            return refuse(res, {409, {{"error", "email_taken"}, {"message", "That e-mail has an account."}}});
        if (purpose == "signin" && !service.account_by_email(email))
            return refuse(res, {404, {{"error", "no_account"}, {"message", "No account has that e-mail."}}});
        auto issued = service.issue_code(purpose, email);
        if (auto* refusal = std::get_if<Refusal>(&issued)) return refuse(res, *refusal);
        answer_json(res, 200, std::get<json>(issued));
    });
    anonymous("/v1/account/verify", [](const json& body, httplib::Response& res) {
        // The signed part comes first and spends the challenge whatever happens next. A client
        // that sends a wrong code therefore needs a fresh challenge, not just another code, for
        // its next try.
        auto checked = service.check_signed(body);
        if (auto* refusal = std::get_if<Refusal>(&checked)) return refuse(res, *refusal);
        std::string key = std::get<std::string>(checked);
        std::string purpose = text_of(body, "purpose");
        std::string email = text_of(body, "email");
        if (text_of(body, "platform") != "Linux" || text_of(body, "title_id") != "3E7B19C4" ||
            text_of(body, "machine_id").size() != 44)
            return refuse(res, {400, {{"error", "bad_request"}, {"message", "Missing fields."}}});
        json code = body.contains("code") ? body["code"] : json();
        if (auto refusal = service.check_code(purpose, email, code)) return refuse(res, *refusal);
        Account* account = service.account_by_email(email);
        if (purpose == "create") {
            // The e-mail is checked again although asking for the code already did: another
            // account may have taken it in between, or this request may not have asked for a code
            // at all.
            if (account) return refuse(res, {409, {{"error", "email_taken"}, {"message", "That e-mail has an account."}}});
            Account fresh;
            fresh.id = service.next_id++;
            fresh.gamertag = text_of(body, "gamertag");
            // The byte is widened and multiplied before the remainder is taken: a byte of 200
            // gives 6200 and the tag 7200. The largest byte, 255, gives 7905, so tags run from
            // 1000 to 8905 and have four digits.
            fresh.tag = 1000 + static_cast<unsigned char>(random_bytes(1)[0]) * 31 % 9000;
            fresh.email = email;
            // With codes on, check_code has already insisted on a string, so the account starts
            // verified. Without one, which passes only while codes are off, it starts unverified
            // and gets a date to confirm by.
            fresh.email_verified = code.is_string();
            if (!fresh.email_verified) fresh.verify_by = "2030-01-01T00:00:00Z";
            // Points at the copy inside the map, not at the local variable, so the device added
            // below ends up in the stored account.
            account = &(service.accounts[fresh.id] = fresh);
        } else if (!account) {
            return refuse(res, {404, {{"error", "no_account"}, {"message", "No account has that e-mail."}}});
        }
        // Signing in again from a linked device must not list it twice, as the account view shows
        // one entry per key. The map entry below is needed as well, or the new token would lead to
        // no account.
        if (std::ranges::find(account->devices, key) == account->devices.end()) account->devices.push_back(key);
        service.devices[key] = account->id;
        answer_json(res, 200, service.session_answer(*account, key));
    });
    anonymous("/v1/status", [](const json& body, httplib::Response& res) {
        if (service.status_answer) return answer_json(res, 200, *service.status_answer);
        json status = {{"email_codes", service.email_codes}, {"maintenance", false}, {"warnings", json::array()}};
        if (body.contains("title_id")) status["game"] = {{"online", true}, {"min_launcher", "0.1.0"}};
        answer_json(res, 200, status);
    });
}

void define_account() {
    signed_in("/v1/account", [](Account& a, const json&, httplib::Response& res) {
        json devices = json::array();
        for (const auto& key : a.devices) {
            devices.push_back({{"public_key", key}, {"title_id", "3E7B19C4"}, {"platform", "Linux"},
                               {"created_at", "2026-12-01T10:00:00Z"}, {"last_seen_at", "2026-12-17T07:00:00Z"},
                               {"current", key == service.request_key}});
        }
        json view = {{"gamertag", a.gamertag}, {"tag", a.tag}, {"email", a.email}, {"email_verified", a.email_verified},
                     {"devices", devices}};
        if (a.verify_by) view["verify_by"] = *a.verify_by;
        answer_json(res, 200, view);
    });
    // Removes the key from the account's list, the devices map and the sessions together. A device
    // may remove itself: this request is still answered, but its token is refused from the next
    // one on.
    signed_in("/v1/account/devices/remove", [](Account& a, const json& body, httplib::Response& res) {
        std::string key = text_of(body, "public_key");
        auto it = std::ranges::find(a.devices, key);
        if (it == a.devices.end()) return refuse(res, {404, {{"error", "not_found"}, {"message", "No such device."}}});
        a.devices.erase(it);
        service.devices.erase(key);
        std::erase_if(service.sessions, [&](const auto& s) { return s.second == key; });
        answer_json(res, 200, json::object());
    });
    signed_in("/v1/account/verify-email/code", [](Account& a, const json&, httplib::Response& res) {
        auto issued = service.issue_code("verify-email", a.email);
        if (auto* refusal = std::get_if<Refusal>(&issued)) return refuse(res, *refusal);
        answer_json(res, 200, std::get<json>(issued));
    });
    signed_in("/v1/account/verify-email", [](Account& a, const json& body, httplib::Response& res) {
        // An absent code becomes null, which check_code refuses with code_required while codes are
        // on and accepts while they are off.
        if (auto refusal = service.check_code("verify-email", a.email, body.value("code", json()))) return refuse(res, *refusal);
        a.email_verified = true;
        a.verify_by.reset();
        answer_json(res, 200, json::object());
    });
    signed_in("/v1/account/email/code", [](Account&, const json& body, httplib::Response& res) {
        std::string email = text_of(body, "email");
        if (service.account_by_email(email)) return refuse(res, {409, {{"error", "email_taken"}, {"message", "That e-mail has an account."}}});
        // Filed under the new address, not the account's current one. The verify step looks it up
        // by the address it is given, so a code sent to one address cannot confirm another.
        auto issued = service.issue_code("email", email);
        if (auto* refusal = std::get_if<Refusal>(&issued)) return refuse(res, *refusal);
        answer_json(res, 200, std::get<json>(issued));
    });
    signed_in("/v1/account/email/verify", [](Account& a, const json& body, httplib::Response& res) {
        std::string email = text_of(body, "email");
        if (auto refusal = service.check_code("email", email, body.value("code", json()))) return refuse(res, *refusal);
        a.email = email;
        a.email_verified = true;
        answer_json(res, 200, json::object());
    });
    signed_in("/v1/account/delete/code", [](Account& a, const json&, httplib::Response& res) {
        auto issued = service.issue_code("delete", a.email);
        if (auto* refusal = std::get_if<Refusal>(&issued)) return refuse(res, *refusal);
        answer_json(res, 200, std::get<json>(issued));
    });
    // Takes the account out of every map that leads to it, and out of the other players' friends
    // and requests. Ids left over in their favourites or blocks, or in invitations, are skipped by
    // friends_view because the account is no longer found.
    signed_in("/v1/account/delete", [](Account& a, const json& body, httplib::Response& res) {
        if (auto refusal = service.check_code("delete", a.email, body.value("code", json()))) return refuse(res, *refusal);
        // Copied because `a` refers to the entry that is erased below. After that erase nothing
        // here may touch `a`, which is why it comes last before the answer.
        int id = a.id;
        for (const auto& key : a.devices) {
            service.devices.erase(key);
            std::erase_if(service.sessions, [&](const auto& s) { return s.second == key; });
        }
        for (auto& [other_id, other] : service.accounts) {
            other.friends.erase(id);
            other.incoming.erase(id);
        }
        service.accounts.erase(id);
        answer_json(res, 200, json::object());
    });
    // Only looks: the entry stays until web-link/answer takes it, so the launcher can show the
    // browser's details before the player decides.
    signed_in("/v1/account/web-link", [](Account&, const json& body, httplib::Response& res) {
        auto it = service.web_links.find(text_of(body, "code"));
        if (it == service.web_links.end()) return refuse(res, {404, {{"error", "bad_code"}, {"message", "No browser waits with that code."}}});
        answer_json(res, 200, it->second);
    });
    signed_in("/v1/account/web-link/answer", [](Account&, const json& body, httplib::Response& res) {
        auto it = service.web_links.find(text_of(body, "code"));
        if (it == service.web_links.end() || !body.contains("allow") || !body["allow"].is_boolean())
            return refuse(res, {404, {{"error", "bad_code"}, {"message", "No browser waits with that code."}}});
        // Allowing and denying both use up the code. A missing or non-boolean "allow" was refused
        // above and leaves the browser waiting.
        service.web_links.erase(it);
        answer_json(res, 200, json::object());
    });
    signed_in("/v1/account/export", [](Account& a, const json&, httplib::Response& res) {
        // Written by hand so that the keys stand out of order, as a real service may send them.
        json devices = json::array();
        for (const auto& key : a.devices) devices.push_back(key);
        std::string text = "{\"zone\":\"Europe/Zürich\",\"account\":{\"tag\":" + std::to_string(a.tag) +
                           ",\"gamertag\":" + json(a.gamertag).dump() + ",\"email\":" + json(a.email).dump() +
                           ",\"devices\":" + devices.dump() + "},\"friends\":[],\"settings\":{},\"note\":\"Grüße ✓ \\u2603\"," +
                           "\"b\":{\"y\":1,\"x\":[{\"d\":true,\"c\":null}]}}";
        res.status = 200;
        res.set_content(text, "application/json");
    });
}

// A player's presence as their friends see it: offline while invisible or without an open events stream;
// playing while in a room ("joinable" unless the room is invite only); busy follows the availability.
json presence_of(const Account& a) {
    // A player may have several streams, and one open one is enough. A player in a room counts as
    // playing even with no stream, while "invisible" is tested first and hides both.
    bool connected = std::ranges::any_of(service.streams, [&](const auto& s) { return s->account == a.id && !s->closed; });
    if (a.availability == "invisible" || (!connected && !a.room)) return {{"status", "offline"}, {"last_seen", "2026-01-01T12:00:00Z"}};
    json presence = {{"status", a.room ? "playing" : "online"}, {"busy", a.availability == "busy"}};
    if (a.room) presence["party"] = a.room_joinable ? "joinable" : "invite_only";
    return presence;
}

// The presence is worked out at the moment of the call, so the change has to be in place first:
// the availability stored, the room set, or the stream added or removed. Called earlier, it would
// tell friends the old state.
void tell_friends_presence(const Account& a) {
    for (int id : a.friends) service.send_event(id, "presence", {{"id", a.id}, {"presence", presence_of(a)}});
}

json friends_view(Account& a) {
    json friends = json::array(), incoming = json::array(), outgoing = json::array(), blocked = json::array(),
         invitations = json::array();
    for (int id : a.friends)
        if (Account* f = service.account_by_id(id))
            friends.push_back({{"id", id}, {"name", name_of(*f)}, {"favourite", a.favourites.contains(id)}, {"presence", presence_of(*f)}});
    for (int id : a.incoming)
        if (Account* f = service.account_by_id(id)) incoming.push_back(player_view(*f));
    // An outgoing request exists only as this account's id in the other player's incoming set,
    // hence the search through all accounts.
    for (auto& [id, other] : service.accounts)
        if (other.incoming.contains(a.id)) outgoing.push_back(player_view(other));
    for (int id : a.blocked)
        if (Account* f = service.account_by_id(id)) blocked.push_back(player_view(*f));
    for (const auto& inv : service.invitations)
        if (inv.to == a.id)
            if (Account* f = service.account_by_id(inv.from)) invitations.push_back({{"id", inv.id}, {"from", player_view(*f)}});
    return {{"me", {{"availability", a.availability}}}, {"friends", friends}, {"incoming", incoming}, {"outgoing", outgoing},
            {"blocked", blocked}, {"invitations", invitations}};
}

// Drops the request in both directions, whichever side asked, so that two friends are never also
// listed as pending with each other.
void make_friends(Account& a, Account& b) {
    a.incoming.erase(b.id);
    b.incoming.erase(a.id);
    a.friends.insert(b.id);
    b.friends.insert(a.id);
}

void define_friends() {
    signed_in("/v1/friends", [](Account& a, const json&, httplib::Response& res) { answer_json(res, 200, friends_view(a)); });
    signed_in("/v1/friends/request", [](Account& a, const json& body, httplib::Response& res) {
        std::string name = text_of(body, "name");
        Account* target = nullptr;
        for (auto& [id, other] : service.accounts)
            if (name_of(other) == name) target = &other;
        if (!target) return refuse(res, {404, {{"error", "no_such_player"}, {"message", "No player has that name."}}});
        if (target->id == a.id) return refuse(res, {400, {{"error", "cannot_add_self"}, {"message", "That is you."}}});
        if (a.friends.contains(target->id)) return refuse(res, {409, {{"error", "already_friends"}, {"message", "Already friends."}}});
        // A block on either side stops the request, and the answer is the same for both, so it
        // does not show who blocked whom.
        if (target->blocked.contains(a.id) || a.blocked.contains(target->id))
            return refuse(res, {403, {{"error", "blocked"}, {"message", "Blocked."}}});
        // Both lists must have space, and this is tested before the crossed-request case below,
        // because that case adds a friend to each side at once.
        if (a.friends.size() >= service.friends_limit || target->friends.size() >= service.friends_limit)
            return refuse(res, {409, {{"error", "list_full"}, {"message", "The friends list is full."}}});
        if (a.incoming.contains(target->id)) { // they asked first: friends at once
            make_friends(a, *target);
            // Only the other player needs an event here, since the caller learns of the friendship
            // from the answer.
            service.send_event(target->id, "presence", {{"id", a.id}, {"presence", presence_of(a)}});
            return answer_json(res, 200, {{"result", "friends"}});
        }
        if (target->incoming.contains(a.id)) return refuse(res, {409, {{"error", "already_requested"}, {"message", "Already asked."}}});
        target->incoming.insert(a.id);
        service.send_event(target->id, "friend_request", player_view(a));
        answer_json(res, 200, {{"result", "requested"}});
    });
    // Yields the body's id only if it is in the given set, so one test covers a missing id, an
    // unknown one and one that is not related to this account. The handlers copy this lambda
    // because they outlive define_friends.
    auto by_id = [](const std::set<int>& set, const json& body) -> std::optional<int> {
        int id = int_of(body, "id");
        if (!set.contains(id)) return std::nullopt;
        return id;
    };
    signed_in("/v1/friends/accept", [by_id](Account& a, const json& body, httplib::Response& res) {
        auto id = by_id(a.incoming, body);
        Account* other = id ? service.account_by_id(*id) : nullptr;
        if (!other) return refuse(res, {404, {{"error", "not_found"}, {"message", "No such request."}}});
        // Refused before anything changes, so the request stays pending and can be accepted once
        // the list has space again.
        if (a.friends.size() >= service.friends_limit) return refuse(res, {409, {{"error", "list_full"}, {"message", "The friends list is full."}}});
        make_friends(a, *other);
        service.send_event(*id, "presence", {{"id", a.id}, {"presence", presence_of(a)}});
        answer_json(res, 200, json::object());
    });
    signed_in("/v1/friends/decline", [by_id](Account& a, const json& body, httplib::Response& res) {
        auto id = by_id(a.incoming, body);
        if (!id) return refuse(res, {404, {{"error", "not_found"}, {"message", "No such request."}}});
        a.incoming.erase(*id);
        answer_json(res, 200, json::object());
    });
    signed_in("/v1/friends/cancel", [](Account& a, const json& body, httplib::Response& res) {
        Account* other = service.account_by_id(int_of(body, "id"));
        // erase returns how many elements it removed, so this one test both withdraws the request
        // and finds out whether there was one.
        if (!other || !other->incoming.erase(a.id)) return refuse(res, {404, {{"error", "not_found"}, {"message", "No such request."}}});
        answer_json(res, 200, json::object());
    });
    signed_in("/v1/friends/remove", [by_id](Account& a, const json& body, httplib::Response& res) {
        auto id = by_id(a.friends, body);
        if (!id) return refuse(res, {404, {{"error", "not_found"}, {"message", "Not a friend."}}});
        a.friends.erase(*id);
        a.favourites.erase(*id);
        if (Account* other = service.account_by_id(*id)) other->friends.erase(a.id);
        answer_json(res, 200, json::object());
    });
    // Works on any existing player, friend or not. The friendship and the requests in both
    // directions go, while the block itself is recorded on the caller's side alone; unblocking
    // later does not bring the friendship back.
    signed_in("/v1/friends/block", [](Account& a, const json& body, httplib::Response& res) {
        int id = int_of(body, "id");
        Account* other = service.account_by_id(id);
        if (!other || id == a.id) return refuse(res, {404, {{"error", "not_found"}, {"message", "No such player."}}});
        a.blocked.insert(id);
        a.friends.erase(id);
        a.favourites.erase(id);
        a.incoming.erase(id);
        other->friends.erase(a.id);
        other->incoming.erase(a.id);
        answer_json(res, 200, json::object());
    });
    signed_in("/v1/friends/unblock", [by_id](Account& a, const json& body, httplib::Response& res) {
        auto id = by_id(a.blocked, body);
        if (!id) return refuse(res, {404, {{"error", "not_found"}, {"message", "Not blocked."}}});
        a.blocked.erase(*id);
        answer_json(res, 200, json::object());
    });
    signed_in("/v1/friends/favourite", [by_id](Account& a, const json& body, httplib::Response& res) {
        auto id = by_id(a.friends, body);
        if (!id || !body.contains("favourite") || !body["favourite"].is_boolean())
            return refuse(res, {404, {{"error", "not_found"}, {"message", "Not a friend."}}});
        if (body["favourite"].get<bool>()) a.favourites.insert(*id);
        else a.favourites.erase(*id);
        answer_json(res, 200, json::object());
    });
    signed_in("/v1/friends/availability", [](Account& a, const json& body, httplib::Response& res) {
        std::string availability = text_of(body, "availability");
        if (availability != "online" && availability != "busy" && availability != "invisible")
            return refuse(res, {400, {{"error", "bad_request"}, {"message", "Unknown availability."}}});
        a.availability = availability;
        tell_friends_presence(a);
        answer_json(res, 200, json::object());
    });
    signed_in("/v1/friends/room", [by_id](Account& a, const json& body, httplib::Response& res) {
        auto id = by_id(a.friends, body);
        Account* other = id ? service.account_by_id(*id) : nullptr;
        // Without a friend or an open room the answer is the same, and only a friend whose room is
        // really open gets the more telling invite_only.
        if (!other || !other->room) return refuse(res, {404, {{"error", "room_not_found"}, {"message", "No open room."}}});
        if (!other->room_joinable) return refuse(res, {403, {{"error", "invite_only"}, {"message", "The room is invite only."}}});
        answer_json(res, 200, {{"code", *other->room}});
    });
    signed_in("/v1/invitations", [](Account& a, const json& body, httplib::Response& res) {
        int id = int_of(body, "friend");
        if (!a.friends.contains(id)) return refuse(res, {404, {{"error", "not_found"}, {"message", "Not a friend."}}});
        if (!a.room) return refuse(res, {409, {{"error", "not_in_room"}, {"message", "You are not in a room."}}});
        // Takes the inviter's present room code with it. Inviting the same friend twice makes two
        // invitations with different ids.
        Invitation inv{service.next_id++, a.id, id, *a.room};
        service.invitations.push_back(inv);
        service.send_event(id, "invitation", {{"id", inv.id}, {"from", player_view(a)}});
        answer_json(res, 200, {{"id", inv.id}});
    });
    signed_in("/v1/invitations/room", [](Account& a, const json& body, httplib::Response& res) {
        for (const auto& inv : service.invitations) {
            if (inv.id != int_of(body, "id") || inv.to != a.id) continue;
            Account* from = service.account_by_id(inv.from);
            // An optional without a value never equals a string, so this covers a closed room as
            // well as a changed one: an invitation into "A1" fails once the inviter is in "B2".
            // Ids are unique, so the search can stop here.
            if (!from || from->room != inv.room) break;
            return answer_json(res, 200, {{"code", inv.room}});
        }
        refuse(res, {404, {{"error", "room_not_found"}, {"message", "The room has closed."}}});
    });
    signed_in("/v1/invitations/decline", [](Account& a, const json& body, httplib::Response& res) {
        int id = int_of(body, "id");
        auto it = std::ranges::find_if(service.invitations, [&](const Invitation& inv) { return inv.id == id && inv.to == a.id; });
        if (it == service.invitations.end()) return refuse(res, {404, {{"error", "not_found"}, {"message", "No such invitation."}}});
        service.invitations.erase(it);
        answer_json(res, 200, json::object());
    });
    signed_in("/v1/reports", [](Account& a, const json& body, httplib::Response& res) {
        static const std::set<std::string> reasons = {"cheating", "harassment", "gamertag", "impersonation", "other"};
        if (text_of(body, "gamertag").empty() || !reasons.contains(text_of(body, "reason")))
            return refuse(res, {400, {{"error", "bad_request"}, {"message", "Say who and why."}}});
        service.reports.push_back({{"from", name_of(a)}, {"gamertag", text_of(body, "gamertag")}, {"reason", text_of(body, "reason")},
                                   {"text", body.value("text", json())}});
        answer_json(res, 200, json::object());
    });
}

void serve_v1(const httplib::Request& req, httplib::Response& res) {
    // Parsed without exceptions and before the lock is taken. A bad body comes back as a discarded
    // value, which is logged as raw text and refused further down.
    json body = json::parse(req.body, nullptr, false);
    std::string token = bearer_of(req);
    std::unique_lock lock(service.mutex);
    // Logged before faults, routing and sign-in, so requests that are refused or answered by a
    // fault show up in the log too.
    service.log.push_back({{"method", req.method}, {"path", req.path}, {"body", body.is_discarded() ? json(req.body) : body},
                           {"token", token.empty() ? json() : json(token)}, {"port", req.remote_port}});
    // Faults come before the path and token checks, so they also work on paths with no route and
    // for requests without a token.
    if (auto fault = service.take_fault(req.path)) {
        lock.unlock();
        return apply_fault(res, *fault);
    }
    auto route = routes().find(req.path);
    if (route == routes().end()) return refuse(res, {404, {{"error", "not_found"}, {"message", "No such path."}}});
    if (body.is_discarded()) return refuse(res, {400, {{"error", "bad_request"}, {"message", "Not JSON."}}});
    // The lock stays held through either kind of handler, so a handler sees and changes the state
    // as one step, and must neither lock the mutex nor wait.
    if (!route->second.signed_in) return route->second.anonymous(body, res);
    Account* account = service.account_of_token(token);
    if (!account) return refuse(res, {401, {{"error", "unauthorized"}, {"message", "Sign in again."}}});
    // The token is known to exist here, as the account was found through it. Before that check,
    // operator[] would have added an empty session.
    service.request_key = service.sessions[token];
    route->second.with_account(*account, body, res);
}

void serve_events(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(service.mutex);
    std::string token = bearer_of(req);
    service.log.push_back({{"method", "GET"}, {"path", req.path}, {"body", nullptr}, {"token", token.empty() ? json() : json(token)},
                           {"port", req.remote_port}});
    std::optional<Fault> fault = service.take_fault(req.path);
    // A fault with another status replaces the stream altogether. A 200 fault goes on through the
    // normal sign-in, so it still needs a valid token.
    if (fault && fault->status != 200) {
        lock.unlock();
        return apply_fault(res, *fault);
    }
    Account* account = service.account_of_token(token);
    if (!account) return refuse(res, {401, {{"error", "unauthorized"}, {"message", "Sign in again."}}});
    auto stream = std::make_shared<Stream>();
    stream->account = account->id;
    if (fault) stream->pending.push_back(fault->body);
    bool end_after_fault = fault.has_value();
    // The stream has to be in the list before friends are told, because presence_of searches that
    // list and would otherwise report this player offline.
    service.streams.push_back(stream);
    tell_friends_presence(*account);
    service.streams_changed.notify_all();
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    // The library calls this repeatedly on a worker thread once serve_events has returned and its
    // lock is gone, so it locks for itself and holds its own reference to the stream. Each call
    // waits for blocks, writes them and then decides whether the stream is over.
    res.set_chunked_content_provider("text/event-stream", [stream, end_after_fault](size_t, httplib::DataSink& sink) {
        std::unique_lock lock(service.mutex);
        // The wait is limited to half a second so that the is_writable test below runs even when
        // nothing is sent; without it, a client that went away would stay counted as connected
        // until its next event.
        service.streams_changed.wait_for(lock, std::chrono::milliseconds(500),
                                         [&] { return !stream->pending.empty() || stream->closed; });
        while (!stream->pending.empty()) {
            std::string block = std::move(stream->pending.front());
            stream->pending.pop_front();
            // The block has been moved out of the queue, so it can be written unlocked and a slow
            // client does not hold up the service. Blocks queued meanwhile are picked up by the
            // loop, which tests the queue again under the lock.
            lock.unlock();
            bool written = sink.write(block.data(), block.size());
            lock.lock();
            if (!written) stream->closed = true;
        }
        if (end_after_fault) stream->closed = true;
        // The test follows the loop, so a stream closed by a control still delivers what was
        // queued before it ends.
        if (stream->closed || !sink.is_writable()) {
            stream->closed = true;
            // Removed before friends are told, so that they get the new state. The account is
            // looked up again by id because it may have been deleted while the stream was open.
            std::erase(service.streams, stream);
            if (Account* account = service.account_by_id(stream->account)) tell_friends_presence(*account);
            service.streams_changed.notify_all();
            lock.unlock();
            sink.done();
        }
        return true;
    });
}

void define_controls(httplib::Server& server) {
    // Wraps a control as a POST route: an empty body counts as {}, and the handler runs with the
    // mutex held, so it must not lock it. The handler is copied into the route, since it is called
    // long after this function has returned.
    auto control = [&server](const std::string& path, std::function<json(const json&)> handler) {
        server.Post(path, [handler](const httplib::Request& req, httplib::Response& res) {
            json body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
            if (body.is_discarded()) return answer_json(res, 400, {{"error", "not JSON"}});
            std::lock_guard lock(service.mutex);
            answer_json(res, 200, handler(body));
        });
    };
    server.Get("/control/log", [](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(service.mutex);
        answer_json(res, 200, service.log);
    });
    server.Get("/control/accounts", [](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(service.mutex);
        json list = json::array();
        for (auto& [id, a] : service.accounts)
            list.push_back({{"id", id}, {"gamertag", a.gamertag}, {"tag", a.tag}, {"email", a.email}, {"devices", a.devices},
                            {"friends", a.friends}, {"email_verified", a.email_verified}});
        answer_json(res, 200, list);
    });
    server.Get("/control/reports", [](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(service.mutex);
        answer_json(res, 200, service.reports);
    });
    server.Get("/control/streams", [](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(service.mutex);
        answer_json(res, 200, service.streams.size());
    });
    control("/control/log/clear", [](const json&) {
        service.log = json::array();
        return json::object();
    });
    control("/control/fault", [](const json& b) {
        Fault f;
        f.path = text_of(b, "path");
        f.status = b.value("status", 500);
        f.body = b.value("body", std::string());
        f.delay_ms = b.value("delay_ms", 0);
        f.trickle_ms = b.value("trickle_ms", 0);
        f.cut = b.value("cut", false);
        f.times = b.value("times", 1);
        // Appended at the end, so faults for the same path are used in the order they were posted.
        service.faults.push_back(f);
        return json::object();
    });
    control("/control/settings", [](const json& b) {
        // Each setting falls back to its present value, so a body changes only what it names. A
        // new resend_wait applies at once to codes already issued, while code_lifetime affects
        // only later ones, as the expiry is fixed at issue.
        service.dev_codes = b.value("dev_codes", service.dev_codes);
        service.email_codes = b.value("email_codes", service.email_codes);
        service.code_lifetime = b.value("code_lifetime", service.code_lifetime);
        service.resend_wait = b.value("resend_wait", service.resend_wait);
        service.friends_limit = b.value("friends_limit", service.friends_limit);
        return json::object();
    });
    control("/control/room", [](const json& b) {
        for (auto& [id, a] : service.accounts) {
            // Matched by gamertag without the tag, so players who share a gamertag are changed
            // together.
            if (a.gamertag != text_of(b, "gamertag")) continue;
            if (b.contains("code") && b["code"].is_string()) a.room = b["code"].get<std::string>();
            else a.room.reset();
            a.room_joinable = b.value("joinable", true);
            // Only closing the room drops its invitations. Moving to another code keeps them
            // listed, but invitations/room then refuses them because the codes differ.
            if (!a.room) std::erase_if(service.invitations, [&](const Invitation& inv) {
                    if (inv.from != id) return false;
                    service.send_event(inv.to, "invitation_gone", {{"id", inv.id}});
                    return true;
                });
            tell_friends_presence(a);
        }
        return json::object();
    });
    control("/control/status", [](const json& b) {
        // Any JSON value is accepted and stays in force until it is replaced. An empty body
        // arrives as {} and makes that the answer, rather than restoring the built-in one.
        service.status_answer = b;
        return json::object();
    });
    control("/control/revoke-tokens", [](const json&) {
        // Devices and accounts stay, so a launcher that gets the 401 can sign in again with a new
        // challenge and needs no code.
        service.sessions.clear();
        return json::object();
    });
    control("/control/web-link", [](const json& b) {
        service.web_links[text_of(b, "code")] = {{"browser", b.value("browser", "Firefox on Linux")}, {"place", b.value("place", "Lyon, France")}};
        return json::object();
    });
    control("/control/event", [](const json& b) {
        for (auto& [id, a] : service.accounts) {
            if (a.gamertag != text_of(b, "gamertag")) continue;
            // Raw text is queued as it is, so the caller supplies the event's line breaks and
            // closing blank line, or leaves them out to send a broken stream.
            if (b.contains("raw")) service.send_raw(id, text_of(b, "raw"));
            else service.send_event(id, text_of(b, "event"), b.value("data", json()));
        }
        return json::object();
    });
    control("/control/close-streams", [](const json&) {
        // Only marks the streams: each provider wakes, sends what is still queued and takes itself
        // off the list. The count from /control/streams can therefore take a moment to fall.
        for (auto& stream : service.streams) stream->closed = true;
        service.streams_changed.notify_all();
        return json::object();
    });
    server.Post("/control/stop", [](const httplib::Request&, httplib::Response& res) {
        answer_json(res, 200, json::object());
        // Open event streams and kept-alive connections would hold a graceful stop; end once the answer is out.
        std::thread([] {
            running_server->stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Ends the process without running static destructors, as worker threads may still be
            // using the service and its mutex.
            std::_Exit(0);
        }).detach();
    });
}

} // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string cert, key;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The bound on i makes sure the values are there, so a trailing --port without a number,
        // or --tls with a single file, falls through to the usage message.
        if (arg == "--port" && i + 1 < argc) port = std::stoi(argv[++i]);
        else if (arg == "--tls" && i + 2 < argc) {
            cert = argv[++i];
            key = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--tls CERT KEY]\n", argv[0]);
            return 2;
        }
    }
    std::unique_ptr<httplib::Server> server;
    if (cert.empty()) server = std::make_unique<httplib::Server>();
    else server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    running_server = server.get();
    // A connection keeps its worker for as long as it is open, idle or streaming, so the pool has
    // to be large enough for the events streams and kept-alive connections of several launchers at
    // once. With too few, new requests would wait behind open streams.
    server->new_task_queue = [] { return new httplib::ThreadPool(48); };
    server->set_tcp_nodelay(true); // answers go out at once, not after the peer's delayed acknowledgement
    // A service keeps a client's connection for many requests; cpp-httplib's default closes it after five.
    server->set_keep_alive_max_count(1000000);
    define_auth();
    define_codes();
    define_account();
    define_friends();
    define_controls(*server);
    // One pattern takes all the POST paths below /v1/, and serve_v1 finds the handler in the route
    // table. The table has to be filled by now, as it is read without being changed once requests
    // arrive.
    server->Post(R"(/v1/.*)", serve_v1);
    server->Get("/v1/events", serve_events);
    // Binding is separate from listening so that the port is known, and can be printed, before the
    // call that blocks. With port 0 the system picks one and bind_to_any_port returns it.
    int bound = port == 0 ? server->bind_to_any_port("127.0.0.1") : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound < 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("port %d\n", bound);
    // Output to a pipe is held back until the buffer fills, and the next call blocks until the
    // server stops. Without the flush, a test waiting for the port line would wait forever.
    std::fflush(stdout);
    server->listen_after_bind();
    return 0;
}
