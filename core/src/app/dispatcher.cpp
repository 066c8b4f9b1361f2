/*
 * Turns a page's request into a command call and its reply. The command is looked up by name, its
 * payload is checked against the argument list in its table row, the body runs on the calling
 * thread or on a worker, and the answer is encoded as JSON text. Bodies get their arguments
 * through Args, which read_args fills only with checked values, so its getters do no type checks
 * of their own. Refusals and exceptions become failed replies.
 */
#include "app/dispatcher.hpp"

#include "util/strict_json.hpp"
#include "settings/settings.hpp"

#include <cmath>
#include <fmt/format.h>

namespace lib {

namespace {

// Checks one present value against its kind; answers the reason of a refusal.
std::optional<std::string> check_value(ArgKind kind, const Json& value) {
    switch (kind) {
    case ArgKind::Text:
        if (!value.is_string()) return util::invalid_type(value, "a string");
        return std::nullopt;
    case ArgKind::OptionalText:
        if (!value.is_null() && !value.is_string()) return util::invalid_type(value, "a string");
        return std::nullopt;
    case ArgKind::Boolean:
        if (!value.is_boolean()) return util::invalid_type(value, "a boolean");
        return std::nullopt;
    case ArgKind::OptionalBoolean:
        if (!value.is_null() && !value.is_boolean()) return util::invalid_type(value, "a boolean");
        return std::nullopt;
    case ArgKind::TextList:
        if (!value.is_array()) return util::invalid_type(value, "a sequence");
        for (const auto& item : value)
            if (!item.is_string()) return util::invalid_type(item, "a string");
        return std::nullopt;
    case ArgKind::AnyJson:
        // Kept as given and copied, compared and printed later: refuse what would exhaust the stack there.
        if (util::nested_deeper_than(value, util::max_json_depth)) return util::too_deep_text();
        return std::nullopt;
    case ArgKind::Settings:
        if (auto checked = settings::check_settings_value(value); !checked) return checked.error();
        return std::nullopt;
    }
    // A new ArgKind needs its own case above; without one its values would end here and pass
    // unchecked.
    return std::nullopt;
}

bool is_optional(ArgKind kind) { return kind == ArgKind::OptionalText || kind == ArgKind::OptionalBoolean; }

std::string refusal(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Gives Args::json something lasting to refer to when the key is absent.
const Json NULL_JSON = nullptr;

} // namespace


// at() throws for a key the command's row does not declare; run_command turns that into a failed
// reply.
std::string Args::text(std::string_view key) const { return values.at(std::string(key)).get<std::string>(); }

std::optional<std::string> Args::optional_text(std::string_view key) const {
    const auto& v = values.at(std::string(key));
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
}

bool Args::boolean(std::string_view key) const { return values.at(std::string(key)).get<bool>(); }

std::optional<bool> Args::optional_boolean(std::string_view key) const {
    const auto& v = values.at(std::string(key));
    if (v.is_null()) return std::nullopt;
    return v.get<bool>();
}

std::vector<std::string> Args::texts(std::string_view key) const {
    return values.at(std::string(key)).get<std::vector<std::string>>();
}

// Unlike the other getters, an absent key gives null here instead of throwing. The reference
// points into this Args and must not outlive it.
const Json& Args::json(std::string_view key) const {
    auto it = values.find(std::string(key));
    return it == values.end() ? NULL_JSON : *it;
}

const Command* find_command(std::string_view name) {
    for (const auto& command : command_table())
        if (command.name.size() == name.size() && command.name == name) return &command;
    return nullptr;
}

std::expected<Args, std::string> read_args(const Command& command, const std::optional<Json>& payload) {
    Args args{command.name, Json::object()};
    for (const auto& spec : command.args) {
        // Sits inside the loop on purpose: a command without arguments runs even when there is no
        // payload.
        if (!payload)
            return std::unexpected(refusal(spec.key, command.name,
                                           fmt::format("command {} expected a value for key {} but the IPC call "
                                                       "used a bytes payload",
                                                       command.name, spec.key)));
        const Json* found = nullptr;
        // A payload that is not an object, such as an array, leaves found null, so a required key
        // is reported as missing.
        if (payload->is_object()) {
            auto it = payload->find(std::string(spec.key));
            if (it != payload->end()) found = &*it;
        }
        if (!found) {
            if (is_optional(spec.kind)) {
                // Null is stored rather than nothing, because the optional getters use at() and
                // would throw on an absent key.
                args.values[std::string(spec.key)] = nullptr;
                continue;
            }
            return std::unexpected(refusal(
                spec.key, command.name, fmt::format("command {} missing required key {}", command.name, spec.key)));
        }
        if (auto reason = check_value(spec.kind, *found)) return std::unexpected(refusal(spec.key, command.name, *reason));
        args.values[std::string(spec.key)] = *found;
    }
    return args;
}

namespace {
// The subtype that marks a binary value as JSON text made by raw_json ("J").
constexpr std::uint64_t RAW_JSON_SUBTYPE = 0x4A;
} // namespace

// Both copies below go byte type to byte type through pointers, so they are plain memory copies rather than a
// loop converting char to uint8_t one at a time: an answer can be megabytes of icons.
Json raw_json(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // The text must already be complete JSON: encode_answer knows it by this subtype and sends it
    // on unparsed.
    return Json::binary(Json::binary_t::container_type(bytes, bytes + text.size()), RAW_JSON_SUBTYPE);
}

Reply encode_answer(const Answer& answer) {
    const Json& value = answer ? *answer : answer.error();
    if (value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == RAW_JSON_SUBTYPE) {
        const auto& bytes = value.get_binary();
        return {answer.has_value(), std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    }
    // dump throws on a string that is not valid UTF-8. The reply then counts as failed even if the
    // command succeeded, and the error text is written with bad bytes replaced, so it cannot fail
    // the same way.
    try {
        return {answer.has_value(), value.dump()};
    } catch (const Json::exception& e) {
        return {false, Json(std::string(e.what())).dump(-1, ' ', false, Json::error_handler_t::replace)};
    }
}

namespace {

Reply run_command(App& app, const Command& command, const std::optional<Json>& payload) {
    // An exception that escaped on a worker would be swallowed by spawn and the page would never
    // get a reply.
    try {
        auto args = read_args(command, payload);
        if (!args) return encode_answer(std::unexpected(Json(args.error())));
        return encode_answer(command.body(app, *args));
    } catch (const std::exception& e) {
        return encode_answer(std::unexpected(Json(std::string(e.what()))));
    } catch (...) {
        return encode_answer(std::unexpected(Json("the command failed unexpectedly")));
    }
}

} // namespace

// False means the name is unknown and nothing was sent; the caller must then reply itself.
bool invoke_handler(App& app, Request request) {
    const Command* command = find_command(request.cmd);
    if (!command) return false;
    if (command->mode == Mode::Sync) {
        request.respond(run_command(app, *command, request.payload));
        return true;
    }
    // The task may run after this call has returned, so it owns the payload and the responder. The
    // command pointer stays good because the table is static, and app because its destructor joins
    // the workers.
    spawn(app, [&app, command, payload = std::move(request.payload), respond = std::move(request.respond)] {
        respond(run_command(app, *command, payload));
    });
    return true;
}

namespace {
Reply unknown_command(const std::string& name) {
    // The name comes from the page and may hold invalid UTF-8, so bad bytes are replaced instead
    // of making dump throw.
    return {false, Json("Command " + name + " not found").dump(-1, ' ', false, Json::error_handler_t::replace)};
}
} // namespace

void dispatch(App& app, Request request) {
    // Name and responder are copied first, since the request is moved away below and both are
    // needed if the command is unknown.
    std::string name = request.cmd;
    auto respond = request.respond;
    if (!invoke_handler(app, std::move(request))) respond(unknown_command(name));
}

// Ignores the command's mode: Async bodies also run on the calling thread, and the reply is
// returned instead of sent.
Reply answer_here(App& app, const std::string& cmd, const std::optional<Json>& payload) {
    const Command* command = find_command(cmd);
    if (!command) return unknown_command(cmd);
    return run_command(app, *command, payload);
}


} // namespace lib
