// The single handler of the pages' commands: the table of commands, argument reading and answers.
#pragma once

#include "app/app.hpp"

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lib {

using Json = nlohmann::ordered_json;

/// A command's outcome: the value that resolves the page's promise, or the one that rejects it.
using Answer = std::expected<Json, Json>;

/// A plain-sentence failure.
inline Answer fail(std::string text) { return std::unexpected(Json(std::move(text))); }

enum class ArgKind { Text, OptionalText, Boolean, OptionalBoolean, TextList, AnyJson, Settings };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

/// The arguments of one call after reading: each key of the command's table entry holds a value of its
/// kind (an absent or null optional argument holds null).
struct Args {
    std::string_view command;
    Json values = Json::object();

    std::string text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    const Json& json(std::string_view key) const;
};

using Body = Answer (*)(App&, const Args&);

enum class Mode { Sync, Async };

/// One entry of the command table.
struct Command {
    std::string_view name;
    Mode mode;
    std::vector<ArgSpec> args;
    Body body;
};

/// The 62 commands the pages may call, in table order.
const std::vector<Command>& command_table();

/// The command with exactly this name (byte for byte), or null.
const Command* find_command(std::string_view name);

/// Reads a call's arguments in table order; the first one that fails gives the refusal text.
/// `payload` is nothing when the call carried raw bytes instead of JSON.
std::expected<Args, std::string> read_args(const Command& command, const std::optional<Json>& payload);

/// A value that is already JSON text, for a command whose feature writes a large answer itself: encode_answer
/// passes the text on unchanged instead of writing it again. The text must be one valid JSON value.
Json raw_json(std::string_view text);

/// Writes an answer as JSON text: `ok` tells resolve from reject. A value that cannot be written becomes a
/// rejection carrying the JSON writer's message.
struct Reply {
    bool ok;
    std::string json;
};
Reply encode_answer(const Answer& answer);

/// One request as the host delivers it. `respond` is called exactly once for a handled request.
struct Request {
    std::string cmd;
    std::optional<Json> payload; ///< nothing: the call carried raw bytes
    std::function<void(Reply)> respond;
};

/// Dispatches a request: a sync command answers before this returns; an async one starts a task that
/// answers later. Answers false, without responding, for a name not in the table.
bool invoke_handler(App& app, Request request);

/// invoke_handler, rejecting an unknown name with "Command NAME not found" as the host does.
void dispatch(App& app, Request request);

/// Runs a command on the calling thread, sync and async ones alike, and answers its reply ("Command NAME
/// not found" for a name not in the table). Only for a caller that may block for as long as the command takes
/// and would otherwise just wait for the answer (the developer tool): the command does exactly what it does on
/// a worker, without the hand-over to the pool and back. Never for the window's main thread.
Reply answer_here(App& app, const std::string& cmd, const std::optional<Json>& payload);

} // namespace lib
