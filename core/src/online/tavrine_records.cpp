/*
 * Turns the service's parsed JSON answers into plain records, and those records into JSON for the
 * interface. The readers share small helpers that look up a key and accept only the expected kind,
 * so a wrong answer yields defaults and not an error. The two directions use different key names:
 * snake_case is read, camelCase is written, in a fixed order that ordered_json keeps.
 */
#include "online/tavrine_records.hpp"

#include <algorithm>

namespace tavrine {

namespace {

using Json = nlohmann::json;

// Accepts any JSON value, so callers need not check that the answer is an object. The pointer
// leads into that value and is valid only while it lives.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// Treats an empty text as absent, so "motd":"" is later written as null.
std::optional<std::string> non_empty_text(const Json& object, const char* key) {
    auto value = text(object, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// Nothing is converted: the text "false" or the number 0 gives the fallback.
bool boolean(const Json& object, const char* key, bool fallback) {
    const Json* v = member(object, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::uint64_t number(const Json& object, const char* key, std::uint64_t fallback) {
    const Json* v = member(object, key);
    if (!v) return fallback;
    return whole_number(*v).value_or(fallback);
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace

std::optional<std::uint64_t> whole_number(const Json& value) {
    // Must come before the signed check, which also accepts unsigned values: one above the signed
    // 64-bit maximum would turn negative there and be lost.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        // Reached by integers stored as signed, such as -3, or a 5 set from an int in code.
        if (v >= 0) return static_cast<std::uint64_t>(v);
        return std::nullopt;
    }
    return std::nullopt;
}

nlohmann::ordered_json AccountView::serialize() const {
    return {{"gamertag", gamertag}, {"tag", tag}, {"emailVerified", email_verified}, {"verifyBy", optional_text(verify_by)}};
}

nlohmann::ordered_json CodeAnswer::serialize() const {
    nlohmann::ordered_json out = {{"expiresIn", expires_in}, {"resendIn", resend_in}, {"codeNeeded", code_needed}};
    if (dev_code) out["devCode"] = *dev_code;
    return out;
}

nlohmann::ordered_json GameStatus::serialize() const {
    return {{"online", online},
            {"maintenance", maintenance},
            {"maintenanceUntil", optional_text(maintenance_until)},
            {"motd", optional_text(motd)},
            {"minLauncher", optional_text(min_launcher)}};
}

nlohmann::ordered_json Warning::serialize() const { return {{"action", action}, {"scope", scope}, {"at", at}}; }

nlohmann::ordered_json ServiceStatus::serialize() const {
    // Made an array explicitly, so that an empty list is written as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& w : warnings) list.push_back(w.serialize());
    return {{"emailCodes", email_codes},
            {"maintenance", maintenance},
            {"maintenanceUntil", optional_text(maintenance_until)},
            {"motd", optional_text(motd)},
            {"game", game ? game->serialize() : nlohmann::ordered_json(nullptr)},
            {"warnings", list}};
}

AccountView read_account_view(const Json& answer) {
    AccountView view;
    view.gamertag = text(answer, "gamertag").value_or("");
    view.tag = number(answer, "tag", 0);
    // An answer that does not mention verification counts as verified.
    view.email_verified = boolean(answer, "email_verified", true);
    // Unlike the maintenance times below, an empty text is kept here.
    view.verify_by = text(answer, "verify_by");
    return view;
}

CodeAnswer read_code_answer(const Json& answer) {
    CodeAnswer code;
    code.expires_in = number(answer, "expires_in", 600);
    code.resend_in = number(answer, "resend_in", 60);
    code.code_needed = boolean(answer, "code_needed", true);
    auto dev = text(answer, "dev_code");
    // The code must arrive as text, which preserves a leading zero: "012345" is kept, the number
    // 123456 is not.
    if (dev && dev->size() == 6 && std::ranges::all_of(*dev, [](char c) { return c >= '0' && c <= '9'; }))
        code.dev_code = dev;
    return code;
}

// One absent, empty or non-text part discards the whole warning.
std::optional<Warning> read_warning(const Json& value) {
    auto action = non_empty_text(value, "action");
    auto scope = non_empty_text(value, "scope");
    auto at = non_empty_text(value, "at");
    if (!action || !scope || !at) return std::nullopt;
    return Warning{*action, *scope, *at};
}

ServiceStatus read_service_status(const Json& answer) {
    ServiceStatus status;
    status.email_codes = boolean(answer, "email_codes", true);
    status.maintenance = boolean(answer, "maintenance", false);
    status.maintenance_until = non_empty_text(answer, "maintenance_until");
    status.motd = non_empty_text(answer, "motd");
    // An empty object still gives a game status made of defaults, while a text or an array gives
    // none.
    if (const Json* game = member(answer, "game"); game && game->is_object()) {
        GameStatus g;
        g.online = boolean(*game, "online", true);
        g.maintenance = boolean(*game, "maintenance", false);
        g.maintenance_until = non_empty_text(*game, "maintenance_until");
        g.motd = non_empty_text(*game, "motd");
        g.min_launcher = non_empty_text(*game, "min_launcher");
        status.game = g;
    }
    // An unusable element is skipped by itself; the others keep their order.
    if (const Json* list = member(answer, "warnings"); list && list->is_array())
        for (const auto& element : *list)
            if (auto w = read_warning(element)) status.warnings.push_back(*w);
    return status;
}

} // namespace tavrine
