/*
 * Asks the installed runtime for its graphics cards and checks the player's configured card
 * against the answer. A listing runs the executable with a time limit, searches its standard
 * output for the one line that holds the list, and parses that line strictly into owned values.
 * Errors travel upwards as text, except in the search, which reduces an unreadable list to
 * "nothing found". The choice of a card is separate and needs no process: it works on a list
 * obtained earlier, or on none.
 */
#include "runtime/gpus.hpp"
#include "runtime/runtime.hpp"

#include "platform/tool_run.hpp"
#include "util/strict_json.hpp"
#include "platform/folders.hpp"

#include <fmt/format.h>
#include <limits>

namespace gpus {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

nlohmann::ordered_json to_json(const RuntimeGpuList& list) {
    Json devices = Json::array();
    for (const auto& gpu : list.devices)
        devices.push_back(
            {{"name", gpu.name}, {"uuid", gpu.uuid}, {"type", gpu.type}, {"vendorId", gpu.vendor_id}});
    // `automatic` starts as null and is overwritten if there is a value, so the key is present
    // either way, as read_gpu_list demands.
    Json json = {{"devices", std::move(devices)}, {"automatic", nullptr}};
    if (list.automatic) json["automatic"] = *list.automatic;
    return json;
}

namespace {

std::expected<std::string, std::string> text_field(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string", key));
    return it->get<std::string>();
}

std::expected<Gpu, std::string> read_gpu(const Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("a device is not an object"));
    Gpu gpu;
    // The texts are read in this order and the vendor number after them; the first problem is the
    // one reported. A card without `uuid` and `vendorId` is refused for its `uuid`.
    const std::pair<const char*, std::string*> texts[] = {
        {"name", &gpu.name}, {"uuid", &gpu.uuid}, {"type", &gpu.type}};
    for (auto [key, field] : texts) {
        auto text = text_field(value, key);
        if (!text) return std::unexpected(text.error());
        *field = std::move(*text);
    }
    auto vendor = value.find("vendorId");
    if (vendor == value.end()) return std::unexpected(std::string("missing field `vendorId`"));
    // The type is tested first, so -1 and 1.5 never reach the range test. 4294967296 is unsigned
    // but one above the 32-bit maximum; without this test the cast below would turn it into 0.
    if (!vendor->is_number_unsigned() ||
        vendor->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(std::string("`vendorId` is not an unsigned 32-bit number"));
    gpu.vendor_id = static_cast<std::uint32_t>(vendor->get<std::uint64_t>());
    return gpu;
}

// A fixed ASCII set, independent of the locale and usable for negative `char` values, which the C
// library's isspace does not allow.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    return text;
}

// Returns a view into the caller's text, so it is valid only as long as that text is.
std::string_view trim(std::string_view text) {
    text = trim_start(text);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string exit_text(const platform::ExitStatus& status) {
    return status.code ? fmt::format("Some({})", *status.code) : std::string("None");
}

} // namespace

std::expected<RuntimeGpuList, std::string> read_gpu_list(std::string_view line) {
    auto parsed = util::parse_strict_json(line);
    if (!parsed) return std::unexpected(parsed.error());
    // A reference into `parsed`; the iterators taken below depend on it too, so `parsed` has to
    // live until the list is filled.
    const Json& json = parsed->value;
    if (!json.is_object()) return std::unexpected(std::string("the card list is not an object"));
    auto devices = json.find("devices");
    if (devices == json.end()) return std::unexpected(std::string("missing field `devices`"));
    if (!devices->is_array()) return std::unexpected(std::string("`devices` is not an array"));
    auto automatic = json.find("automatic");
    if (automatic == json.end()) return std::unexpected(std::string("missing field `automatic`"));
    if (!automatic->is_null() && !automatic->is_string())
        return std::unexpected(std::string("`automatic` is neither a string nor null"));

    RuntimeGpuList list;
    for (const auto& device : *devices) {
        auto gpu = read_gpu(device);
        if (!gpu) return std::unexpected(gpu.error());
        list.devices.push_back(std::move(*gpu));
    }
    // Taken as it stands: a uuid here is not compared with those of the devices.
    if (automatic->is_string()) list.automatic = automatic->get<std::string>();
    return list;
}

std::optional<RuntimeGpuList> find_gpu_list(std::string_view output) {
    while (!output.empty()) {
        auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // The line is taken off the output before any test can skip it, so each round makes
        // progress. Without a newline the rest is the last line and the output becomes empty.
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The text must match exactly, so `{ "devices"` with a space is passed over, and so is a
        // list whose first key is another one, though read_gpu_list would accept both.
        if (!trim_start(line).starts_with("{\"devices\"")) continue;
        auto list = read_gpu_list(trim(line));
        // A line that begins like the list but does not parse ends the search; a good list further
        // down is not used.
        if (!list) return std::nullopt;
        return std::move(*list);
    }
    return std::nullopt;
}

std::expected<RuntimeGpuList, std::string> list_runtime_gpus(const fs::path& runtime_folder,
                                                             std::chrono::milliseconds limit) {
    const auto exe = runtime_folder / runtime::RUNTIME_EXE;
    std::error_code ec;
    // Checked before starting anything, so that a missing runtime gets its own message and not
    // that of a failed start.
    auto status = fs::status(exe, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status))
        return std::unexpected(std::string("the runtime is not installed"));

    auto run = platform::run_to_end(runtime::tool_command(runtime_folder, {"--list_gpus=true"}), limit);
    if (!run) return std::unexpected(fmt::format("cannot run {}: {}", platform::path_text(exe), run.error()));
    // Tested before the output is looked at: a list printed by a runtime that then hung is not
    // used. A limit of 300 ms appears in the message as 0.3 s.
    if (run->timed_out)
        return std::unexpected(fmt::format("the runtime did not list the graphics cards within {:g} s",
                                           std::chrono::duration<double>(limit).count()));
    // The exit code does not decide: a list that reads is accepted even from a run that ended with
    // 3, and the status only serves the message below. The list owns its strings, so it outlives
    // the converted text.
    if (auto list = find_gpu_list(platform::lossy_utf8(run->out))) return *list;
    return std::unexpected(
        fmt::format("the runtime did not list the graphics cards (exit {})", exit_text(run->status)));
}

std::expected<RuntimeGpuList, std::string> list_gpus_for_ui(const fs::path& runtime_folder) {
    return list_runtime_gpus(runtime_folder);
}

GpuChoice resolve_configured_gpu(const std::optional<std::string>& configured,
                                 const std::optional<RuntimeGpuList>& list) {
    if (!configured || configured->empty()) return {};
    // Without a list there is no evidence that the card has gone, so it is passed on and not
    // called missing. An existing list with no devices is different: it falls through to the last
    // line.
    if (!list) return {configured, false};
    for (const auto& gpu : list->devices)
        if (gpu.uuid == *configured) return {configured, false};
    // The vanished card is not passed to the runtime, and `missing` lets the caller tell this from
    // having no card configured.
    return {std::nullopt, true};
}

} // namespace gpus
